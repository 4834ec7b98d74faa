/*
 * Carries a result code with an optional text, held on the heap only when there is one, so that a
 * status without text allocates nothing.
 */
#include "Status.h"

#include <ostream>
#include <utility>

namespace VeskSetting {

Status::Status(int code, std::string_view text) : code_(code) {
  if (!text.empty()) text_ = std::make_unique<std::string>(text);
}

Status Status::storeFailure(int code, std::string_view location, std::string_view reason) {
  std::string text = "settings store \"";
  text.append(location).append("\": ").append(reason);
  Status status(code);
  status.text_ = std::make_unique<std::string>(std::move(text));
  return status;
}

Status::Status(const Status& other)
    : code_(other.code_),
      text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}

// The text is copied before the code is set: if the allocation throws, both keep their old values.
Status& Status::operator=(const Status& other) {
  if (this != &other) {
    text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
    code_ = other.code_;
  }
  return *this;
}

// The static empty string lets the returned reference outlive the call when there is no text.
const std::string& Status::text() const noexcept {
  static const std::string kNone;
  return text_ ? *text_ : kNone;
}

// Adding "b" to the text "a" gives "a; b"; the code does not change.
void Status::add(std::string_view more) {
  if (more.empty()) return;
  if (!text_) {
    text_ = std::make_unique<std::string>(more);
    return;
  }
  text_->append("; ").append(more);
}

std::ostream& operator<<(std::ostream& out, const Status& status) {
  out << status.code();
  if (!status.text().empty()) out << " (" << status.text() << ")";
  return out;
}

}  // namespace VeskSetting
