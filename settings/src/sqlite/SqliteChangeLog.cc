#include "SqliteChangeLog.h"

#include <string>

#include "ChangeAuthor.h"
#include "HistoryRecords.h"
#include "SqliteSchema.h"
#include "SqliteStatement.h"
#include "SqliteTree.h"

namespace VeskSetting {
namespace sqlite {
namespace {

// The kinds of the log's rows: those of Change::Kind, and the removal of a parameter by the
// removal of its group.
constexpr int kUnsetBelowRemovedGroup = 3;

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

// The newest and the oldest row's numbers, 0 for an empty log; each an index lookup of its own.
[[nodiscard]] Status extentIn(Connection& connection, sqlite3_int64& newest,
                              sqlite3_int64& oldest) {
  auto& log = connection.logStatements();
  Status code = readyLogStatement(connection, log.newest,
                                  "SELECT (SELECT coalesce(max(seq), 0) FROM setting_change), "
                                  "(SELECT coalesce(min(seq), 0) FROM setting_change)");
  if (code != kStoreOk) return code;
  Query query(log.newest);
  const int rc = query.step();
  if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read the change log");
  newest = query.integer(0);
  oldest = query.integer(1);
  return kStoreOk;
}

// Starts the change set of connection's transaction: its position, time, author and the
// retention it is recorded under.
[[nodiscard]] Status startChangeSet(Connection& connection) {
  auto& log = connection.logStatements();
  Status code = readyLogStatement(
      connection, log.start,
      "SELECT (SELECT coalesce(max(seq), 0) + 1 FROM setting_change), max_age_ms, max_changes, "
      "max_bytes, max_value_bytes FROM setting_retention WHERE id = 0");
  if (code != kStoreOk) return code;
  Connection::ChangeSet& changeSet = connection.changeSet();
  {
    Query query(log.start);
    const int rc = query.step();
    if (rc == SQLITE_DONE) return connection.fail(SQLITE_CORRUPT, "the retention is missing");
    if (rc != SQLITE_ROW) return connection.fail(rc, "cannot start a change set");
    changeSet.position = query.integer(0);
    changeSet.retention.maxAgeMs = query.integer(1);
    changeSet.retention.maxChanges = static_cast<std::size_t>(query.integer(2));
    changeSet.retention.maxBytes = static_cast<std::uint64_t>(query.integer(3));
    changeSet.retention.maxValueBytes = static_cast<std::size_t>(query.integer(4));
  }
  changeSet.timeMs = history::nowMs();
  changeSet.author = currentAuthor();
  changeSet.started = true;
  return kStoreOk;
}

int stateCode(RecordedValue::State state) { return static_cast<int>(state); }

}  // namespace

// The schema version the file says it has, 0 when that cannot be read.
sqlite3_int64 versionOf(Connection& connection) {
  Statement statement;
  if (statement.prepare(connection.handle(), "PRAGMA user_version") != SQLITE_OK) return 0;
  Query query(statement);
  return query.step() == SQLITE_ROW ? query.integer(0) : 0;
}

Status readyLogStatement(Connection& connection, Statement& statement, std::string_view sql) {
  if (statement.get() != nullptr) return kStoreOk;
  const int rc = statement.prepare(connection.handle(), sql);
  if (rc == SQLITE_OK) return kStoreOk;
  const std::string_view message = sqlite3_errmsg(connection.handle());
  const bool missing = message.find("no such table") != std::string_view::npos ||
                       message.find("no such column") != std::string_view::npos;
  if (!missing || versionOf(connection) >= kSchemaVersion) {
    Status code = connection.fail(rc, "the change log does not hold the columns of its schema");
    if (code == kStoreFailed) code.setCode(kStoreCorrupt);
    return code;
  }
  // SQLite's reason is kept in the text; the answer is that the file is of an older version.
  Status code = connection.fail(rc,
                                "the file predates the history (schema version 1 or 2); a "
                                "store that opens it for writing upgrades it");
  code.setCode(kStoreSchemaMismatch);
  return code;
}

Status logChange(Connection& connection, Change::Kind kind, std::string_view path,
                 const std::string_view* before, const std::string_view* after,
                 bool belowRemovedGroup) {
  Connection::ChangeSet& changeSet = connection.changeSet();
  if (!changeSet.started) {
    Status code = startChangeSet(connection);
    if (code != kStoreOk) return code;
  }
  auto& log = connection.logStatements();
  Status code = readyLogStatement(
      connection, log.append,
      "INSERT INTO setting_change(kind, path, value, position, time_ms, user, uid, host, pid, "
      "program, acting_for, before_state, before_value, before_length, after_state, "
      "after_length, total) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
      "?15, ?16, ?17 + coalesce((SELECT total FROM setting_change ORDER BY seq DESC LIMIT 1), "
      "0))");
  if (code != kStoreOk) return code;
  const std::size_t bound = changeSet.retention.maxValueBytes;
  const RecordedValue was = before ? history::recorded(*before, bound) : RecordedValue();
  const RecordedValue is = after ? history::recorded(*after, bound) : RecordedValue();
  const Author& author = changeSet.author;
  {
    Query query(log.append);
    const int rc =
        query
            .bind(1, static_cast<sqlite3_int64>(belowRemovedGroup ? kUnsetBelowRemovedGroup
                                                                  : kindCode(kind)))
            .bind(2, path)
            .bind(3, is.bytes)
            .bind(4, changeSet.position)
            .bind(5, static_cast<sqlite3_int64>(changeSet.timeMs))
            .bind(6, author.user)
            .bind(7, static_cast<sqlite3_int64>(author.uid))
            .bind(8, author.host)
            .bind(9, static_cast<sqlite3_int64>(author.pid))
            .bind(10, author.program)
            .bind(11, author.actingFor)
            .bind(12, static_cast<sqlite3_int64>(stateCode(was.state)))
            .bind(13, was.bytes)
            .bind(14, static_cast<sqlite3_int64>(was.length))
            .bind(15, static_cast<sqlite3_int64>(stateCode(is.state)))
            .bind(16, static_cast<sqlite3_int64>(is.length))
            .bind(17, static_cast<sqlite3_int64>(path.size() + was.bytes.size() + is.bytes.size()))
            .step();
    if (rc != SQLITE_DONE) return connection.fail(rc, "cannot write the change log");
  }
  ++changeSet.rows;
  return kStoreOk;
}

Status trimChanges(Connection& connection, sqlite3_int64 maxRows, sqlite3_int64& removed) {
  removed = 0;
  Connection::ChangeSet& changeSet = connection.changeSet();
  if (!changeSet.started) {
    Status code = startChangeSet(connection);
    if (code != kStoreOk) return code;
  }
  auto& log = connection.logStatements();
  constexpr const char* kRowColumns =
      "SELECT seq, position, time_ms, CASE WHEN position = 0 THEN 0 ELSE total - (length(path) + "
      "length(before_value) + length(value)) END FROM setting_change ORDER BY seq ";
  Status code = readyLogStatement(connection, log.oldestRow, std::string(kRowColumns) + "LIMIT 1");
  if (code == kStoreOk) {
    code = readyLogStatement(connection, log.newestRow, std::string(kRowColumns) + "DESC LIMIT 1");
  }
  // The rows of a change set are consecutive: it ends where a row of another position begins.
  if (code == kStoreOk) {
    code = readyLogStatement(connection, log.trimSet,
                             "DELETE FROM setting_change WHERE seq < coalesce((SELECT seq FROM "
                             "setting_change WHERE seq > ?1 AND position != ?2 ORDER BY seq "
                             "LIMIT 1), ?1 + 1)");
  }
  if (code != kStoreOk) return code;
  struct Row {
    sqlite3_int64 seq = 0, position = 0, timeMs = 0, totalBefore = 0;
  };
  const auto read = [&](Statement& statement, Row& row, bool& found) {
    Query query(statement);
    const int rc = query.step();
    found = rc == SQLITE_ROW;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return connection.fail(rc, "cannot read the log");
    if (found) row = {query.integer(0), query.integer(1), query.integer(2), query.integer(3)};
    return Status(kStoreOk);
  };
  Row newest;
  bool found = false;
  code = read(log.newestRow, newest, found);
  if (code != kStoreOk || !found) return code;
  const HistoryRetention& retention = changeSet.retention;
  const std::int64_t oldestKept = changeSet.timeMs - retention.maxAgeMs;
  sqlite3_int64 newestTotal = 0;
  {
    // The bytes the log holds up to its newest row: that row's total.
    Statement& statement = log.newestTotal;
    code = readyLogStatement(connection, statement,
                             "SELECT total FROM setting_change ORDER BY seq DESC LIMIT 1");
    if (code != kStoreOk) return code;
    Query query(statement);
    const int rc = query.step();
    if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read the change log");
    newestTotal = query.integer(0);
  }
  while (maxRows == 0 || removed < maxRows) {
    Row oldest;
    code = read(log.oldestRow, oldest, found);
    if (code != kStoreOk || !found) return code;
    // The newest change set is the one of the newest row; a row of version 2 (position 0) is a
    // change set of its own.
    const bool isNewest =
        newest.position != 0 ? oldest.position == newest.position : oldest.seq == newest.seq;
    const auto heldRows = static_cast<std::uint64_t>(newest.seq - oldest.seq + 1);
    const auto heldBytes = static_cast<std::uint64_t>(newestTotal - oldest.totalBefore);
    const bool over = heldRows > retention.maxChanges || heldBytes > retention.maxBytes ||
                      oldest.timeMs < oldestKept;
    if (isNewest || !over) return kStoreOk;
    Query query(log.trimSet);
    // A row of version 2 goes alone: position -1 matches no row after it.
    const int rc = query.bind(1, oldest.seq)
                       .bind(2, oldest.position == 0 ? sqlite3_int64{-1} : oldest.position)
                       .step();
    if (rc != SQLITE_DONE) return connection.fail(rc, "cannot trim the change log");
    removed += connection.changes();
  }
  return kStoreOk;
}

Status newestChange(Connection& connection, sqlite3_int64& newest) {
  Status code = connection.execute(connection.statements().begin, "cannot read the change log");
  if (code != kStoreOk) return code;
  EndRead end(connection);
  sqlite3_int64 oldest = 0;
  return extentIn(connection, newest, oldest);
}

Status readChanges(Connection& connection, sqlite3_int64 after, LogRead& read) {
  Status code = connection.execute(connection.statements().begin, "cannot read the change log");
  if (code != kStoreOk) return code;
  EndRead end(connection);
  sqlite3_int64 oldest = 0;
  code = extentIn(connection, read.newest, oldest);
  if (code != kStoreOk || read.newest == after) return code;
  // Rows are numbered without gaps and trimmed from the oldest, so rows after `after` are gone
  // when the oldest left is beyond the next one; a log that restarted below `after` (the file was
  // replaced) has lost them too.
  if (read.newest < after || oldest > after + 1) {
    read.missed = true;
    return kStoreOk;
  }
  auto& log = connection.logStatements();
  // A file of version 2, read as it is, has no digests.
  code = readyLogStatement(
      connection, log.after,
      "SELECT kind, path, value, after_state FROM setting_change WHERE seq > ?1 AND kind != 3 "
      "ORDER BY seq");
  if (code == kStoreSchemaMismatch) {
    code = readyLogStatement(
        connection, log.after,
        "SELECT kind, path, value, 1 FROM setting_change WHERE seq > ?1 ORDER BY seq");
  }
  if (code != kStoreOk) return code;
  Query query(log.after);
  query.bind(1, after);
  int rc;
  while ((rc = query.step()) == SQLITE_ROW) {
    auto change = std::make_shared<Change>();
    change->kind = kindOf(query.integer(0));
    change->path.assign(query.blob(1));
    if (query.integer(3) == static_cast<int>(RecordedValue::State::kDigest)) {
      // The log holds the digest of a big value: the parameter, read in the same transaction,
      // holds it still, or a later row tells what became of it and a resync stands for both.
      const std::string digest(query.blob(2));
      code = readValueOfPath(connection, change->path, change->value);
      if (code == kStoreNoSuchGroup || code == kStoreNoSuchParam ||
          (code == kStoreOk && history::sha256Hex(change->value) != digest)) {
        read.changes.clear();
        read.missed = true;
        return kStoreOk;
      }
      if (code != kStoreOk) return code;
    } else {
      change->value.assign(query.blob(2));
    }
    read.changes.push_back(std::move(change));
  }
  return rc == SQLITE_DONE ? kStoreOk : connection.fail(rc, "cannot read the change log");
}

}  // namespace sqlite
}  // namespace VeskSetting
