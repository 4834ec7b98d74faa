// Status: what a call of a settings backend came to, as one value that the call hands back: a
// store code (StoreCode.h) and, for a failure, its text. The library's backends and a backend
// written outside it (installed with Setting::useBackend) answer every call with one; the store's
// facade (Setting.h) alone turns it into the int code its callers get and the calling thread's
// Setting::lastError() text.
//
// Small and cheap to return: a success, or a code that carries no text (kStoreNoSuchGroup,
// kStoreNoSuchParam, most kStoreBadPath), holds no text and allocates nothing. A Status is a plain
// value: a thread may use its own ones freely; one shared between threads is read-only.

#ifndef VESK_SETTING_STATUS_H_
#define VESK_SETTING_STATUS_H_

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "StoreCode.h"
#include "vesk_setting_export.h"

namespace VeskSetting {

class VESK_SETTING_EXPORT Status {
 public:
  // kStoreOk.
  Status() noexcept = default;

  // A code without text: kStoreOk, or a code that needs none. Implicit, so that a function that
  // answers a Status answers such a code as it is (`return kStoreNoSuchParam;`).
  Status(int code) noexcept : code_(code) {}  // NOLINT(google-explicit-constructor)

  // A code with its text, as it is.
  Status(int code, std::string_view text);

  // A failure of the store at location, worded as the library words every such failure:
  // `settings store "LOCATION": REASON`.
  static Status storeFailure(int code, std::string_view location, std::string_view reason);

  Status(const Status& other);
  Status& operator=(const Status& other);
  Status(Status&& other) noexcept = default;
  Status& operator=(Status&& other) noexcept = default;
  ~Status() = default;

  bool ok() const noexcept { return code_ == kStoreOk; }
  int code() const noexcept { return code_; }

  // The text; empty when the status carries none.
  const std::string& text() const noexcept;

  // Adds more to the text, after what is there already (joined with "; ").
  void add(std::string_view more);

  // The same text with another code.
  void setCode(int code) noexcept { code_ = code; }

  // Compare the code alone, so that `status == kStoreOk` reads as it says.
  friend bool operator==(const Status& status, int code) noexcept { return status.code_ == code; }
  friend bool operator!=(const Status& status, int code) noexcept { return status.code_ != code; }
  friend bool operator==(int code, const Status& status) noexcept { return status.code_ == code; }
  friend bool operator!=(int code, const Status& status) noexcept { return status.code_ != code; }

 private:
  int code_ = kStoreOk;
  std::unique_ptr<std::string> text_;  // null when the status carries no text
};

// Writes the code and, when there is one, the text: `1 (settings store "x": ...)`.
VESK_SETTING_EXPORT std::ostream& operator<<(std::ostream& out, const Status& status);

}  // namespace VeskSetting

#endif  // VESK_SETTING_STATUS_H_
