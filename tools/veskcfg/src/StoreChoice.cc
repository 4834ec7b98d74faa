#include "StoreChoice.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Setting.h"

namespace veskcfg {
namespace {

// The value of an environment variable, or empty.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string homeFolder() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  const passwd* user = getpwuid(getuid());
  return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

// Creates each missing folder of path, readable by its owner only. 0, or the errno of the failure.
int makeFolders(const std::filesystem::path& path) {
  std::filesystem::path built;
  for (const auto& part : path) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace

std::string defaultStoreFile() {
  const std::string data = environment("XDG_DATA_HOME");
  if (!data.empty() && data.front() == '/') return data + "/vesk/settings.db";
  const std::string home = homeFolder();
  if (home.empty()) return "";
  return home + "/.local/share/vesk/settings.db";
}

StoreChoice chooseStore(const std::string& option) {
  if (!option.empty()) return {option, false};
  const std::string fromEnvironment = environment("VESK_SETTINGS_DB");
  if (!fromEnvironment.empty()) return {fromEnvironment, false};
  return {defaultStoreFile(), true};
}

int openStore(Veskcommon::SystemConfiguratorImpl& configurator, const StoreChoice& choice,
              bool forWriting, Failure& failure) {
  // The code the configurator gives for a store that cannot be opened.
  const int cannotOpen = configurator.transformRetCode(VeskSetting::kStoreCannotOpen);
  failure.subject = choice.location;
  if (choice.location.empty()) {
    failure.code = cannotOpen;
    failure.detail = "no store named, and no home folder for the default one";
    return failure.code;
  }
  if (choice.isDefault && forWriting) {
    const int made = makeFolders(std::filesystem::path(choice.location).parent_path());
    if (made != 0) {
      failure.code = cannotOpen;
      failure.detail = std::string("cannot create its folder: ") + std::strerror(made);
      return failure.code;
    }
  }
  const int code = configurator.transformRetCode(
      VeskSetting::Setting::open(choice.location, forWriting ? VeskSetting::Access::kReadWrite
                                                             : VeskSetting::Access::kReadOnly));
  if (code != 0) {
    failure.code = code;
    failure.subject.clear();
    failure.detail = VeskSetting::Setting::lastError();
  }
  return code;
}

}  // namespace veskcfg
