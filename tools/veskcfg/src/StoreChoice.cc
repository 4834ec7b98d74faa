#include "StoreChoice.h"

#include <cstdlib>
#include <filesystem>

#include "Setting.h"

namespace veskcfg {

std::string chooseStoreFile(const std::string& option) {
  if (!option.empty()) return option;
  const char* fromEnvironment = std::getenv("VESK_SETTINGS_DB");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return "vesk-settings.db";
}

int openStore(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& file,
              bool createIfMissing, Failure& failure) {
  // A location of another kind (etcd://...) names a store that exists without a file here.
  const bool isFile = file.find("://") == std::string::npos;
  std::error_code ignored;
  if (isFile && !createIfMissing && !std::filesystem::exists(file, ignored)) {
    // The code the configurator gives for a store that cannot be opened.
    failure.code = configurator.transformRetCode(VeskSetting::kStoreCannotOpen);
    failure.subject = file;
    failure.detail = "no such file";
    return failure.code;
  }
  const int code = configurator.transformRetCode(VeskSetting::Setting::open(file));
  if (code != 0) {
    failure.code = code;
    failure.detail = VeskSetting::Setting::lastError();
  }
  return code;
}

}  // namespace veskcfg
