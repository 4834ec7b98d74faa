#include "BackupCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "GroupTree.h"
#include "JsonDocument.h"
#include "Setting.h"
#include "SqliteBackup.h"
#include "StoreChoice.h"
#include "TreeState.h"

namespace veskcfg {
namespace {

using VeskSetting::Setting;

constexpr std::chrono::milliseconds kBusyWait{5000};

// Writes bytes to a new file beside path, synchronised, and moves it to path (replacing a file
// there only when replace), then synchronises the folder: empty, or the reason it failed, the
// new file then removed.
std::string writeWholeFile(const std::string& path, const std::string& bytes, bool replace) {
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".backup-XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  const int descriptor = ::mkstemp(name.data());
  if (descriptor < 0) return std::string("cannot create the backup: ") + std::strerror(errno);
  const std::string made = name.data();
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size() && error == 0) {
    const ssize_t wrote = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (wrote < 0 && errno != EINTR) error = errno;
    if (wrote > 0) written += static_cast<std::size_t>(wrote);
  }
  if (error == 0 && ::fsync(descriptor) != 0) error = errno;
  if (::close(descriptor) != 0 && error == 0) error = errno;
  if (error == 0) {
    const int moved =
        replace ? ::rename(made.c_str(), path.c_str()) : ::link(made.c_str(), path.c_str());
    if (moved != 0) error = errno;
  }
  if (error != 0 || !replace) ::unlink(made.c_str());
  if (error == 0) {
    // The move is durable once the folder is.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0) error = errno;
    if (descriptor >= 0) ::close(descriptor);
  }
  return error == 0 ? "" : std::string("cannot write the backup: ") + std::strerror(error);
}

int backupDocument(CommandContext& context, const std::string& file) {
  const int status = context.open(false);
  if (status != kExitOk) return status;
  std::vector<GroupEntry> entries;
  Failure failure;
  if (readGroupEntries(context.configurator, "/vesk/", entries, failure) != 0) {
    return context.fail(failure);
  }
  const std::string error = writeWholeFile(file, jsonText(exportDocument(entries), true) + "\n",
                                           context.invocation.force);
  if (!error.empty()) return context.refuse(kExitFailed, "backup \"" + file + "\": " + error);
  context.err << "wrote the store as a JSON document to " << file << "\n";
  return kExitOk;
}

int backupDatabase(CommandContext& context, const std::string& location, const std::string& file) {
  // Opening it first refuses what is no settings database, as every command does.
  int status = context.open(false);
  if (status != kExitOk) return status;
  Setting::useBackend(nullptr);
  const VeskSetting::Status copied =
      VeskSetting::backupSqliteFile(location, file, context.invocation.force, kBusyWait);
  const int code = context.configurator.transformRetCode(copied.code());
  if (code != 0) {
    Failure failure;
    failure.code = code;
    failure.subject = file;
    failure.detail = copied.text();
    return context.fail(failure);
  }
  context.err << "wrote a copy of " << location << " to " << file << "\n";
  return kExitOk;
}

}  // namespace

int runBackup(CommandContext& context) {
  const std::string& file = context.invocation.file;
  struct stat existing {};
  // The copy is moved into place by a rename, which would put it where a device, a pipe or a
  // folder was instead of writing into it: only a file (or a link, itself replaced) gives way.
  if (::lstat(file.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
      !S_ISLNK(existing.st_mode)) {
    return context.refuse(kExitFailed,
                          "backup: \"" + file + "\" is not a regular file; name a file to write");
  }
  if (!context.invocation.force && ::stat(file.c_str(), &existing) == 0) {
    return context.refuse(kExitUsage, "backup: \"" + file + "\" exists; add --force to replace it");
  }
  const StoreChoice choice = chooseStore(context.invocation.store);
  if (Setting::isFileLocation(choice.location)) {
    return backupDatabase(context, choice.location, file);
  }
  return backupDocument(context, file);
}

}  // namespace veskcfg
