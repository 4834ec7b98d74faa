/*
 * Turns a failing SQLite result into the library's own Status. storeCodeFor picks the store code,
 * and reportFailure adds the text: what was attempted, SQLite's message and, for failures in which
 * the system plays a part, the system's error.
 */
#include "SqliteErrors.h"

#include <new>
#include <system_error>

#include "SettingTypes.h"

namespace VeskSetting {
namespace sqlite {

int storeCodeFor(int sqliteResult) {
  // The low byte of an extended result code is its primary code: SQLITE_IOERR_READ is 266, and 266
  // & 0xff is 10, SQLITE_IOERR.
  switch (sqliteResult & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kStoreBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return kStoreCorrupt;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_PROTOCOL:
      return kStoreIoError;
    case SQLITE_CANTOPEN:
      return kStoreCannotOpen;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kStoreAccessDenied;
    default:
      return kStoreFailed;
  }
}

Status reportFailure(sqlite3* db, int sqliteResult, const std::string& path,
                     std::string_view what) {
  if ((sqliteResult & 0xff) == SQLITE_NOMEM) throw std::bad_alloc();
  std::string message;
  message.append(what).append(": ");
  // The connection's message describes its latest failure; a failure that never reached the
  // connection (a value too large to bind) is described by its code alone.
  const bool connectionKnows = db != nullptr && sqlite3_extended_errcode(db) == sqliteResult;
  message.append(connectionKnows ? sqlite3_errmsg(db) : sqlite3_errstr(sqliteResult));
  const int systemError = db != nullptr ? sqlite3_system_errno(db) : 0;
  const int primary = sqliteResult & 0xff;
  // SQLite's system error number belongs to the latest file failure, which may be older than this
  // one, so it is quoted only for codes that a file operation can cause.
  if (systemError != 0 && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN ||
                           primary == SQLITE_FULL || primary == SQLITE_READONLY)) {
    message.append(" (").append(std::generic_category().message(systemError)).append(")");
  }
  return Status::storeFailure(storeCodeFor(sqliteResult), path, message);
}

}  // namespace sqlite
}  // namespace VeskSetting
