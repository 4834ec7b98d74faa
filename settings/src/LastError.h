// The calling thread's error text, read back through Setting::lastError(), and the one place that
// writes it: the store's facade hands each Status a backend answers to answerOf, which keeps the
// rule of SettingBackend.h's Errors paragraph. Backends never write it. Internal to the settings
// library.

#ifndef VESK_SETTING_LAST_ERROR_H_
#define VESK_SETTING_LAST_ERROR_H_

#include <string>

#include "Status.h"

namespace VeskSetting {

// Records a failed status's text as the calling thread's text when its code is one that leaves a
// text (a failure of the store, or a kStoreBadPath that carries the limit it passed); a failure
// code whose status carries no text, from a backend that gave none, is recorded as the code's
// number. Answers the status's code.
[[nodiscard]] int answerOfFailure(const Status& status);

// The int code that the facade answers for status, with the text recorded as answerOfFailure
// does. Costs a success nothing beyond the test.
[[nodiscard]] inline int answerOf(const Status& status) {
  return status.ok() ? kStoreOk : answerOfFailure(status);
}

// The calling thread's last error text; empty until a failure was recorded on this thread.
const std::string& lastErrorText();

}  // namespace VeskSetting

#endif  // VESK_SETTING_LAST_ERROR_H_
