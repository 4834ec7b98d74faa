// Where a settings store lives, as a location string, and the backend that serves it: the one
// place of the library that knows the concrete backends of a location (the store's facade knows
// none but the memory store it starts with). Internal to the settings library.

#ifndef VESK_SETTING_BACKEND_LOCATION_H_
#define VESK_SETTING_BACKEND_LOCATION_H_

#include <memory>
#include <string>

#include "SettingBackend.h"
#include "SettingTypes.h"

namespace VeskSetting {

// Opens the store at location: "SCHEME://..." names a store of that scheme, anything else the
// path of a SQLite database file. kStoreOk with out set, or a store code with out left as it was
// and the reason in the status (kStoreCannotOpen for a scheme this library lacks). With
// Access::kReadOnly, a file is opened read-only by its own backend and a store of a scheme is
// wrapped in a ReadOnlyBackend.
[[nodiscard]] Status openBackend(const std::string& location, Access access,
                                 std::shared_ptr<SettingBackend>& out);

// Opens the SQLite database file at path, as openBackend does a location without a scheme.
[[nodiscard]] Status openFileBackend(const std::string& path, Access access,
                                     std::shared_ptr<SettingBackend>& out);

// Whether location is the path of a database file: it has no "SCHEME://" prefix.
bool isFileLocation(const std::string& location);

}  // namespace VeskSetting

#endif  // VESK_SETTING_BACKEND_LOCATION_H_
