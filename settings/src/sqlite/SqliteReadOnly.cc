// Read-only connections. SQLite reads a file in write-ahead mode through the log and its
// shared-memory index (the "-wal" and "-shm" files beside it), and creates both when they are
// missing, even on a read-only connection, and leaves them behind. They are missing exactly when
// no process has the file open: the last connection to close folds the log into the file and
// removes them. So a read-only connection opens in one of two ways:
//  - the index exists (a writer has the file open): through the log, like any reader, so that it
//    sees every commit of that writer; SQLite creates nothing then;
//  - it does not: the file alone holds every commit, and is read as it is, without the log and
//    without locks, so that nothing is created. Such a connection serves one call (or one
//    snapshot) only, so that a later call looks again for a writer; and as a writer that comes
//    meanwhile may rewrite the file under it, it compares the file's identity, size and times
//    after its reads with those before, and a read that finds them changed is not trusted.
// Neither way writes to the file or changes the journal mode.

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <new>
#include <system_error>
#include <thread>

#include "SettingTypes.h"
#include "SqliteConnection.h"
#include "SqliteErrors.h"
#include "SqliteSchema.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {
namespace {

// path as the file part of an SQLite URI: every byte but the unreserved ones and "/" escaped.
std::string uriOf(const std::string& path, bool withoutLog) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || c == '/' || c == '-' || c == '_' ||
                       c == '.' || c == '~';
    if (plain) {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[byte >> 4]);
      uri.push_back(kHex[byte & 15]);
    }
  }
  uri.append("?mode=ro");
  if (withoutLog) uri.append("&immutable=1");
  return uri;
}

long long nanoseconds(const struct timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

}  // namespace

bool Connection::FileMark::operator==(const FileMark& other) const {
  return kept == other.kept && device == other.device && inode == other.inode &&
         size == other.size && modified == other.modified && changed == other.changed;
}

Connection::FileMark Connection::markOf(const std::string& path) {
  FileMark mark;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return mark;
  mark.kept = true;
  mark.device = info.st_dev;
  mark.inode = info.st_ino;
  mark.size = info.st_size;
  mark.modified = nanoseconds(info.st_mtim);
  mark.changed = nanoseconds(info.st_ctim);
  return mark;
}

bool Connection::fileUnchanged() const { return !fileMark_.kept || markOf(path_) == fileMark_; }

Status Connection::openReadOnly(const std::string& path, std::chrono::milliseconds busyTimeout,
                                std::unique_ptr<Connection>& out) {
  const auto deadline = std::chrono::steady_clock::now() + busyTimeout;
  for (;;) {
    bool rewritten = false;
    Status status = openReadOnlyOnce(path, busyTimeout, out, rewritten);
    if (!rewritten || std::chrono::steady_clock::now() >= deadline) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Status Connection::openReadOnlyOnce(const std::string& path, std::chrono::milliseconds busyTimeout,
                                    std::unique_ptr<Connection>& out, bool& rewritten) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    return Status::storeFailure(kStoreCannotOpen, path,
                                error == ENOENT
                                    ? std::string("no such file")
                                    : "cannot open: " + std::generic_category().message(error));
  }
  struct stat index;
  const bool withoutLog = ::stat((path + "-shm").c_str(), &index) != 0;
  const FileMark mark = withoutLog ? markOf(path) : FileMark();
  sqlite3* opened = nullptr;
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(uriOf(path, withoutLog).c_str(), &opened, flags, nullptr);
  if (opened == nullptr) throw std::bad_alloc();
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> handle(opened);
  std::unique_ptr<Connection> connection(new Connection(handle.get(), path, busyTimeout));
  handle.release();  // the connection closes it from here on
  if (rc != SQLITE_OK) {
    // SQLite's reason is kept in the text; whatever it is, the file cannot be opened.
    Status code = reportFailure(opened, rc, path, "cannot open");
    code.setCode(kStoreCannotOpen);
    return code;
  }
  sqlite3_extended_result_codes(opened, 1);
  const auto milliseconds = busyTimeout.count();
  sqlite3_busy_timeout(opened, milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds));
  Status code = prepareReadOnly(opened, path, connection->empty_);
  if (code == kStoreOk) code = connection->prepareStatements();
  connection->fileMark_ = mark;
  // A failure found while a writer rewrote the file is no more trusted than a success.
  if (!connection->fileUnchanged()) {
    rewritten = true;
    code = Status::storeFailure(kStoreBusy, path,
                                "a writer rewrote the file while it was being opened");
  }
  if (code == kStoreOk) out = std::move(connection);
  return code;
}

}  // namespace sqlite
}  // namespace VeskSetting
