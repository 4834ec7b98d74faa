// The settings library's error channel: the text of the last failure on the calling thread, read
// back through Setting::lastError(). Internal to the settings library.

#ifndef VESK_SETTING_LAST_ERROR_H_
#define VESK_SETTING_LAST_ERROR_H_

#include <string>

namespace VeskSetting {

// Replaces the calling thread's last error text.
void setLastError(std::string message);

// The calling thread's last error text; empty until a failure was recorded on this thread.
const std::string& lastErrorText();

}  // namespace VeskSetting

#endif  // VESK_SETTING_LAST_ERROR_H_
