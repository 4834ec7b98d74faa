// The options of an etcd store named by a location, "etcd://HOST:PORT[,HOST:PORT...]" or the
// endpoint list alone, and by the VESK_ETCD_* environment variables that EtcdBackend.h lists.

#ifndef VESK_SETTING_ETCD_LOCATION_H_
#define VESK_SETTING_ETCD_LOCATION_H_

#include <string>

#include "EtcdFailure.h"
#include "EtcdOptions.h"

namespace VeskSetting {
namespace etcd {

inline constexpr const char* kLocationScheme = "etcd://";

// kStoreOk with the options in out; kStoreCannotOpen, with the reason in its detail, when the
// location or a variable is malformed or a file it names cannot be read (the password file is
// opened, not read).
Status optionsFromLocation(const std::string& location, EtcdOptions& out);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_LOCATION_H_
