#include "StoreChoice.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "Setting.h"
#include "SqliteBackend.h"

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

namespace {

// Whether nothing exists at path (its folder may be missing too).
bool isMissing(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) != 0 && errno == ENOENT;
}

// Why a new file at path cannot be created, when its folder exists and refuses it; else empty.
std::string whyNotCreatable(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK | X_OK) == 0 || errno == ENOENT) return "";
  return std::string("cannot create the file in ") + folder.string() + ": " + std::strerror(errno);
}

// Opens the file at path with the given busy timeout, as Setting::open does with the default.
VeskSetting::Status openFileWithTimeout(const std::string& path, bool readOnly,
                                        long busyTimeoutMs) {
  VeskSetting::SqliteOptions options;
  options.busyTimeout = std::chrono::milliseconds(busyTimeoutMs);
  options.readOnly = readOnly;
  std::shared_ptr<VeskSetting::SqliteBackend> opened;
  VeskSetting::Status status = VeskSetting::SqliteBackend::open(path, opened, options);
  if (status.ok()) VeskSetting::Setting::useBackend(std::move(opened));
  return status;
}

}  // namespace

int openStore(Veskcommon::SystemConfiguratorImpl& configurator, const StoreChoice& choice,
              OpenFor purpose, long busyTimeoutMs, Failure& failure, bool& missing) {
  // The code the configurator gives for a store that cannot be opened.
  const int cannotOpen = configurator.transformRetCode(VeskSetting::kStoreCannotOpen);
  failure.subject = choice.location;
  missing = false;
  if (choice.location.empty()) {
    failure.code = cannotOpen;
    failure.detail = "no store named, and no home folder for the default one";
    return failure.code;
  }
  const bool isFile = VeskSetting::Setting::isFileLocation(choice.location);
  const bool forWriting = purpose == OpenFor::kWriting;
  if (isFile && purpose == OpenFor::kReading && isMissing(choice.location)) {
    // As a missing configuration file reads: empty. A fresh in-memory store holds the root alone.
    missing = true;
    VeskSetting::Setting::useBackend(nullptr);
    return 0;
  }
  if (choice.isDefault && forWriting) {
    const int made = makeFolders(std::filesystem::path(choice.location).parent_path());
    if (made != 0) {
      failure.code = cannotOpen;
      failure.detail = std::string("cannot create its folder: ") + std::strerror(made);
      return failure.code;
    }
  }
  if (isFile && forWriting && isMissing(choice.location)) {
    const std::string why = whyNotCreatable(choice.location);
    if (!why.empty()) {
      failure.code = cannotOpen;
      failure.detail = why;
      return failure.code;
    }
  }
  VeskSetting::Status opened;
  if (isFile && busyTimeoutMs >= 0) {
    opened = openFileWithTimeout(choice.location, !forWriting, busyTimeoutMs);
  } else {
    const int storeCode =
        VeskSetting::Setting::open(choice.location, forWriting ? VeskSetting::Access::kReadWrite
                                                               : VeskSetting::Access::kReadOnly);
    opened = VeskSetting::Status(storeCode, VeskSetting::Setting::lastError());
  }
  const int code = configurator.transformRetCode(opened.code());
  if (code != 0) {
    failure.code = code;
    failure.subject.clear();
    failure.detail = opened.text();
  }
  return code;
}

}  // namespace veskcfg
