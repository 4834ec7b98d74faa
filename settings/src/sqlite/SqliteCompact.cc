#include "SqliteCompact.h"

#include "SettingTypes.h"
#include "SqliteStatement.h"

namespace VeskSetting {
namespace sqlite {
namespace {

// The file's size as SQLite counts it: its pages.
[[nodiscard]] Status fileBytes(Connection& connection, std::int64_t& bytes) {
  Statement statement;
  int rc = statement.prepare(connection.handle(),
                             "SELECT page_count * page_size FROM pragma_page_count(), "
                             "pragma_page_size()");
  if (rc != SQLITE_OK) return connection.fail(rc, "cannot read the file's size");
  Query query(statement);
  rc = query.step();
  if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read the file's size");
  bytes = query.integer(0);
  return kStoreOk;
}

}  // namespace

Status vacuum(Connection& connection, SqliteBackend::CompactReport& report) {
  Status code = fileBytes(connection, report.bytesBefore);
  if (code != kStoreOk) return code;
  int rc = sqlite3_exec(connection.handle(), "VACUUM", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return connection.fail(rc, "cannot compact the file");
  // A reader that holds old pages keeps the log from being emptied; the next checkpoint does it.
  rc = sqlite3_exec(connection.handle(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr,
                    nullptr);
  if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) {
    return connection.fail(rc, "cannot fold the write-ahead log into the file");
  }
  return fileBytes(connection, report.bytesAfter);
}

}  // namespace sqlite
}  // namespace VeskSetting
