#include <memory>

#include "EtcdBackend.h"
#include "EtcdFailure.h"
#include "EtcdLocation.h"
#include "LastError.h"
#include "Setting.h"

namespace VeskSetting {

int openEtcdBackend(const std::string& endpoints, std::shared_ptr<SettingBackend>& out) {
  EtcdOptions options;
  const int code = etcd::optionsFromLocation(endpoints, options);
  if (code != kStoreOk) {
    setLastError("settings store \"" + endpoints + "\": " + etcd::failureText());
    return code;
  }
  out = std::make_shared<EtcdBackend>(options);
  return kStoreOk;
}

}  // namespace VeskSetting
