#include "SqliteBackup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "SqliteErrors.h"
#include "Status.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace {

// An SQLite connection, closed when the object ends.
class Database {
 public:
  ~Database() { sqlite3_close_v2(db_); }
  int open(const std::string& path, int flags) {
    return sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A file made beside the target, removed when the object ends unless it was put in place.
class NewFile {
 public:
  ~NewFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Makes it: 0, or the errno of the failure.
  int make(const std::string& target) {
    std::vector<char> name(target.begin(), target.end());
    const char suffix[] = ".backup-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int descriptor = ::mkstemp(name.data());
    if (descriptor < 0) return errno;
    ::close(descriptor);
    path_ = name.data();
    return 0;
  }
  const std::string& path() const { return path_; }
  void kept() { path_.clear(); }

 private:
  std::string path_;
};

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Status systemFailure(int code, const std::string& path, const char* what, int error) {
  return Status::storeFailure(code, path, std::string(what) + ": " + std::strerror(error));
}

// Synchronises the file or folder at path to the disk: 0, or the errno of the failure.
int synchronise(const std::string& path, int flags) {
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
  if (descriptor < 0) return errno;
  const int result = ::fsync(descriptor) == 0 ? 0 : errno;
  ::close(descriptor);
  return result;
}

// Copies every page of source into destination in one step, that is in one read transaction of
// the source, waiting while the source stays locked up to timeout.
Status copyPages(sqlite3* source, sqlite3* destination, const std::string& sourcePath,
                 std::chrono::milliseconds timeout) {
  sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
  if (backup == nullptr) {
    return sqlite::reportFailure(destination, sqlite3_extended_errcode(destination), sourcePath,
                                 "cannot start the backup");
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int result;
  while (true) {
    result = sqlite3_backup_step(backup, -1);
    const bool locked = result == SQLITE_BUSY || result == SQLITE_LOCKED;
    if (!locked || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sqlite3_backup_finish(backup);
  if (result == SQLITE_DONE) return kStoreOk;
  return sqlite::reportFailure(source, result, sourcePath, "cannot copy the database");
}

}  // namespace

Status backupSqliteFile(const std::string& sourcePath, const std::string& targetPath, bool replace,
                        std::chrono::milliseconds busyTimeout) {
  struct stat source {};
  struct stat target {};
  if (::stat(sourcePath.c_str(), &source) != 0) {
    return systemFailure(kStoreCannotOpen, sourcePath, "cannot open", errno);
  }
  if (::stat(targetPath.c_str(), &target) == 0 && source.st_dev == target.st_dev &&
      source.st_ino == target.st_ino) {
    return Status::storeFailure(kStoreBadPath, targetPath,
                                "a backup cannot replace the store itself");
  }
  Database from;
  int result = from.open(sourcePath, SQLITE_OPEN_READONLY);
  if (result != SQLITE_OK) {
    return sqlite::reportFailure(from.get(), result, sourcePath, "cannot open");
  }
  sqlite3_busy_timeout(from.get(), static_cast<int>(busyTimeout.count()));
  NewFile made;
  const int madeError = made.make(targetPath);
  if (madeError != 0) {
    return systemFailure(kStoreCannotOpen, targetPath, "cannot create the backup", madeError);
  }
  {
    Database to;
    result = to.open(made.path(), SQLITE_OPEN_READWRITE);
    if (result != SQLITE_OK) {
      return sqlite::reportFailure(to.get(), result, made.path(), "cannot open the backup");
    }
    Status code = copyPages(from.get(), to.get(), sourcePath, busyTimeout);
    if (code != kStoreOk) return code;
    // One file of its own: no write-ahead log for the copy, and every page on the disk.
    result = sqlite3_exec(to.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
      return sqlite::reportFailure(to.get(), result, made.path(), "cannot finish the backup");
    }
  }
  if (const int error = synchronise(made.path(), O_RDONLY); error != 0) {
    return systemFailure(kStoreIoError, made.path(), "cannot synchronise the backup", error);
  }
  if (replace) {
    if (::rename(made.path().c_str(), targetPath.c_str()) != 0) {
      return systemFailure(kStoreCannotOpen, targetPath, "cannot put the backup in place", errno);
    }
  } else {
    // link refuses a target that exists, whenever it came to be.
    if (::link(made.path().c_str(), targetPath.c_str()) != 0) {
      return systemFailure(kStoreCannotOpen, targetPath, "cannot put the backup in place", errno);
    }
    ::unlink(made.path().c_str());
  }
  made.kept();
  if (const int error = synchronise(folderOf(targetPath), O_RDONLY | O_DIRECTORY); error != 0) {
    return systemFailure(kStoreIoError, targetPath, "cannot synchronise its folder", error);
  }
  return kStoreOk;
}

}  // namespace VeskSetting
