// The settings library's error channel: the text of the last failure on the calling thread, read
// back through Setting::lastError(). Every failure that leaves a text goes through recordFailure,
// the one place that words a failure of a named store; helpers that find a failure hand their
// detail back as a value for it. Which codes leave a text is SettingBackend.h's to say. Internal
// to the settings library.

#ifndef VESK_SETTING_LAST_ERROR_H_
#define VESK_SETTING_LAST_ERROR_H_

#include <string>
#include <string_view>

namespace VeskSetting {

// Records a failure of the store at location as the calling thread's text,
// `settings store "LOCATION": DETAIL`; answers code.
[[nodiscard]] int recordFailure(int code, std::string_view location, std::string_view detail);

// Records a failure that concerns no store's location (a call that a backend lacks, a path beyond
// the limits, a store opened read-only, a text recorded earlier and repeated): detail as it is.
[[nodiscard]] int recordFailure(int code, std::string_view detail);

// The calling thread's last error text; empty until a failure was recorded on this thread.
const std::string& lastErrorText();

}  // namespace VeskSetting

#endif  // VESK_SETTING_LAST_ERROR_H_
