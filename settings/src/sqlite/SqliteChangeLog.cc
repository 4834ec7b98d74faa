#include "SqliteChangeLog.h"

#include <string>

#include "SqliteStatement.h"

namespace VeskSetting {
namespace sqlite {
namespace {

// The statement, prepared when it is first used on the connection. A file without the log's
// table is one of the version before it (kStoreSchemaMismatch); one whose table lacks its
// columns is damaged (kStoreCorrupt).
[[nodiscard]] int ready(Connection& connection, Statement& statement, std::string_view sql) {
  if (statement.get() != nullptr) return kStoreOk;
  const int rc = statement.prepare(connection.handle(), sql);
  if (rc == SQLITE_OK) return kStoreOk;
  const std::string_view message = sqlite3_errmsg(connection.handle());
  if (message.find("no such table") == std::string_view::npos) {
    const int code = connection.fail(rc, "the change log does not hold the columns of its schema");
    return code == kStoreFailed ? kStoreCorrupt : code;
  }
  // SQLite's reason is kept in the text; the answer is that the file is of an older version.
  static_cast<void>(connection.fail(rc,
                                    "the file predates change notification (schema version 1); a "
                                    "store that opens it for writing upgrades it"));
  return kStoreSchemaMismatch;
}

int kindCode(Change::Kind kind) { return static_cast<int>(kind); }

Change::Kind kindOf(sqlite3_int64 code) {
  switch (code) {
    case 0:
      return Change::Kind::kSet;
    case 1:
      return Change::Kind::kUnset;
    case 2:
      return Change::Kind::kRemoved;
    default:
      return Change::Kind::kResync;
  }
}

// Ends the read transaction of a read that answers.
class EndRead {
 public:
  explicit EndRead(Connection& connection) : connection_(connection) {}
  ~EndRead() { connection_.rollback(); }

 private:
  Connection& connection_;
};

[[nodiscard]] int newestIn(Connection& connection, sqlite3_int64& newest) {
  auto& log = connection.logStatements();
  int code = ready(connection, log.newest, "SELECT coalesce(max(seq), 0) FROM setting_change");
  if (code != kStoreOk) return code;
  Query query(log.newest);
  const int rc = query.step();
  if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read the change log");
  newest = query.integer(0);
  return kStoreOk;
}

}  // namespace

int logChange(Connection& connection, Change::Kind kind, std::string_view path,
              std::string_view value) {
  auto& log = connection.logStatements();
  int code = ready(connection, log.append,
                   "INSERT INTO setting_change(kind, path, value) VALUES(?1, ?2, ?3)");
  if (code == kStoreOk) {
    code = ready(connection, log.trim, "DELETE FROM setting_change WHERE seq <= ?1");
  }
  if (code != kStoreOk) return code;
  {
    Query query(log.append);
    const int rc = query.bind(1, static_cast<sqlite3_int64>(kindCode(kind)))
                       .bind(2, path)
                       .bind(3, value)
                       .step();
    if (rc != SQLITE_DONE) return connection.fail(rc, "cannot write the change log");
  }
  // Rows up to the newest but kChangeLogRows go, found as a range of the log's key.
  const sqlite3_int64 appended = sqlite3_last_insert_rowid(connection.handle());
  if (appended % kChangeLogTrimEvery != 0) return kStoreOk;
  Query query(log.trim);
  const int rc = query.bind(1, appended - kChangeLogRows).step();
  return rc == SQLITE_DONE ? kStoreOk : connection.fail(rc, "cannot trim the change log");
}

int newestChange(Connection& connection, sqlite3_int64& newest) {
  int code = connection.execute(connection.statements().begin, "cannot read the change log");
  if (code != kStoreOk) return code;
  EndRead end(connection);
  return newestIn(connection, newest);
}

int readChanges(Connection& connection, sqlite3_int64 after, LogRead& read) {
  int code = connection.execute(connection.statements().begin, "cannot read the change log");
  if (code != kStoreOk) return code;
  EndRead end(connection);
  code = newestIn(connection, read.newest);
  if (code != kStoreOk || read.newest == after) return code;
  // Rows up to newest - kChangeLogRows are trimmed; a log that restarted below `after` (the file
  // was replaced) has lost them too.
  if (read.newest < after || after < read.newest - kChangeLogRows) {
    read.missed = true;
    return kStoreOk;
  }
  auto& log = connection.logStatements();
  code = ready(connection, log.after,
               "SELECT kind, path, value FROM setting_change WHERE seq > ?1 ORDER BY seq");
  if (code != kStoreOk) return code;
  Query query(log.after);
  query.bind(1, after);
  int rc;
  while ((rc = query.step()) == SQLITE_ROW) {
    auto change = std::make_shared<Change>();
    change->kind = kindOf(query.integer(0));
    change->path.assign(query.blob(1));
    change->value.assign(query.blob(2));
    read.changes.push_back(std::move(change));
  }
  return rc == SQLITE_DONE ? kStoreOk : connection.fail(rc, "cannot read the change log");
}

}  // namespace sqlite
}  // namespace VeskSetting
