/*
 * Reads and maintains the recorded changes in setting_change and the single row of
 * setting_retention. The rows of one change set share its position, and seq - position numbers
 * them within it; rows from version 2 have position 0 and are left out of history reads. Each SQL
 * function readies a statement kept in connection.logStatements(), runs it through a Query and
 * turns an unexpected result into connection.fail. The condition check, the time stamp and the
 * position lookup work from connection.changeSet(), the change set of the transaction in progress.
 */
#include "SqliteHistory.h"

#include <limits>
#include <string>

#include "HistoryRecords.h"
#include "SqliteChangeLog.h"
#include "SqliteStatement.h"
#include "SqliteTree.h"

namespace VeskSetting {
namespace sqlite {
namespace {

// A position as SQLite holds it: positions are seq numbers, which never pass INT64_MAX.
sqlite3_int64 stored(Position position) {
  // A larger Position would turn negative in the cast, and as an upper bound it would then match
  // no row; clamped, it stays above every seq.
  constexpr auto kMost = static_cast<Position>(std::numeric_limits<sqlite3_int64>::max());
  return static_cast<sqlite3_int64>(position > kMost ? kMost : position);
}

// State 1 is a whole value and 2 a digest; any other code leaves the RecordedValue as constructed,
// its bytes and length columns unread. The length comes from its own column, not from the size of
// the bytes.
RecordedValue valueOf(const Query& query, int stateColumn, int bytesColumn, int lengthColumn) {
  RecordedValue value;
  switch (query.integer(stateColumn)) {
    case 1:
      value.state = RecordedValue::State::kWhole;
      break;
    case 2:
      value.state = RecordedValue::State::kDigest;
      break;
    default:
      return value;
  }
  value.bytes.assign(query.blob(bytesColumn));
  value.length = static_cast<std::uint64_t>(query.integer(lengthColumn));
  return value;
}

// Code 2 is the one that the path conditions of kSelection and checkCondition let match from a
// group above the one asked for. An unlisted code reads as kSet.
HistoryEntry::Kind entryKind(sqlite3_int64 code) {
  if (code == 1 || code == 3) return HistoryEntry::Kind::kUnset;  // 3: removed with its group
  if (code == 2) return HistoryEntry::Kind::kRemoved;
  return HistoryEntry::Kind::kSet;
}

// The selection of a history read: rows of the history (position > 0) in the range of positions
// (a change set at position p has its rows at seq >= p, which bounds the walk of the table's
// key), of the times and the user, at or below the group, or removing a group above it.
constexpr char kSelection[] =
    "SELECT seq - position, position, time_ms, kind, path, before_state, before_value, "
    "before_length, after_state, value, after_length, user, uid, host, pid, program, acting_for "
    "FROM setting_change WHERE seq >= ?1 AND position >= ?1 AND position > 0 AND position <= ?2 "
    "AND time_ms >= ?3 AND time_ms <= ?4 AND (length(?5) = 0 OR user = ?5) AND "
    "(substr(path, 1, length(?6)) = ?6 OR (kind = 2 AND substr(?6, 1, length(path)) = path)) ";

}  // namespace

// Entries are appended as rows arrive, so a failure midway leaves those already read in out.
Status readHistory(Connection& connection, const HistoryQuery& request,
                   std::vector<HistoryEntry>& out) {
  auto& log = connection.logStatements();
  Statement& statement = request.newestFirst ? log.historyNewestFirst : log.historyOldestFirst;
  // Each order has a statement of its own, because ORDER BY is part of the SQL text and cannot be
  // bound as a parameter.
  Status code = readyLogStatement(
      connection, statement,
      std::string(kSelection) +
          (request.newestFirst ? "ORDER BY seq DESC LIMIT ?7" : "ORDER BY seq LIMIT ?7"));
  if (code != kStoreOk) return code;
  Query query(statement);
  // ?1 bounds both seq and position, so a change set is taken whole or not at all: with since =
  // 11, rows 11 and 12 of the set at position 10 pass the seq bound but fail the position bound. A
  // limit of 0 is bound as -1, which SQLite takes as no limit.
  query.bind(1, stored(request.since))
      .bind(2, stored(request.until))
      .bind(3, static_cast<sqlite3_int64>(request.sinceTimeMs))
      .bind(4, static_cast<sqlite3_int64>(request.untilTimeMs))
      .bind(5, request.user)
      .bind(6, request.groupPath)
      .bind(7, request.limit == 0 ? sqlite3_int64{-1} : static_cast<sqlite3_int64>(request.limit));
  int rc;
  while ((rc = query.step()) == SQLITE_ROW) {
    HistoryEntry& entry = out.emplace_back();
    // The row with seq 12 in the change set at position 10 has index 2.
    entry.index = static_cast<std::uint32_t>(query.integer(0));
    entry.position = static_cast<Position>(query.integer(1));
    entry.timeMs = query.integer(2);
    entry.kind = entryKind(query.integer(3));
    entry.path.assign(query.blob(4));
    entry.before = valueOf(query, 5, 6, 7);
    entry.after = valueOf(query, 8, 9, 10);
    entry.author.user.assign(query.blob(11));
    entry.author.uid = query.integer(12);
    entry.author.host.assign(query.blob(13));
    entry.author.pid = query.integer(14);
    entry.author.program.assign(query.blob(15));
    entry.author.actingFor.assign(query.blob(16));
  }
  return rc == SQLITE_DONE ? kStoreOk : connection.fail(rc, "cannot read the history");
}

// The oldest state that can be rebuilt is the one before the oldest change set of the history:
// trimming takes out whole change sets, and the rows of version 2 before them hold no values
// before. A log of no history rows names the state at its newest row, which nothing follows.
Status readHistoryBounds(Connection& connection, HistoryBounds& out) {
  auto& log = connection.logStatements();
  Status code = readyLogStatement(
      connection, log.bounds,
      "SELECT (SELECT position FROM setting_change WHERE position > 0 ORDER BY seq LIMIT 1), "
      "(SELECT time_ms FROM setting_change WHERE position > 0 ORDER BY seq LIMIT 1), "
      "(SELECT position FROM setting_change ORDER BY seq DESC LIMIT 1), "
      "(SELECT coalesce(max(seq), 0) FROM setting_change)");
  if (code != kStoreOk) return code;
  Query query(log.bounds);
  const int rc = query.step();
  // A SELECT without FROM gives exactly one row even on an empty table, so SQLITE_DONE is a
  // failure here too.
  if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read the history");
  out = HistoryBounds();
  const auto newestSeq = static_cast<Position>(query.integer(3));
  // NULL means that no row has a position above 0. With only version 2 rows up to seq 7, oldest
  // becomes 7 and newest kNoPosition; with an empty log, coalesce makes oldest 0.
  if (query.isNull(0)) {
    out.oldest = newestSeq;
    out.newest = kNoPosition;
    return kStoreOk;
  }
  // With the oldest change set at position 10, the oldest state is 9, the one that set was applied
  // to.
  out.oldest = static_cast<Position>(query.integer(0)) - 1;
  out.oldestTimeMs = query.integer(1);
  out.newest = static_cast<Position>(query.integer(2));
  return kStoreOk;
}

Status readRetention(Connection& connection, HistoryRetention& out) {
  auto& log = connection.logStatements();
  Status code = readyLogStatement(connection, log.readRetention,
                                  "SELECT max_age_ms, max_changes, max_bytes, max_value_bytes "
                                  "FROM setting_retention WHERE id = 0");
  if (code != kStoreOk) return code;
  Query query(log.readRetention);
  const int rc = query.step();
  // The row with id 0 is expected to be there, so its absence is reported as damage rather than
  // answered with default bounds.
  if (rc == SQLITE_DONE) return connection.fail(SQLITE_CORRUPT, "the retention is missing");
  if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read the retention");
  out.maxAgeMs = query.integer(0);
  out.maxChanges = static_cast<std::size_t>(query.integer(1));
  out.maxBytes = static_cast<std::uint64_t>(query.integer(2));
  out.maxValueBytes = static_cast<std::size_t>(query.integer(3));
  return kStoreOk;
}

// The fixed id 0 makes each write replace the row before it, so readRetention finds one row.
Status writeRetention(Connection& connection, const HistoryRetention& retention) {
  auto& log = connection.logStatements();
  Status code = readyLogStatement(
      connection, log.writeRetention,
      "INSERT OR REPLACE INTO setting_retention(id, max_age_ms, max_changes, max_bytes, "
      "max_value_bytes) VALUES(0, ?1, ?2, ?3, ?4)");
  if (code != kStoreOk) return code;
  // Bounds past what SQLite's integers hold mean "no bound" alike.
  const auto clamp = [](std::uint64_t n) {
    // Without the clamp, 2^64 - 1 would be stored as -1 instead of 2^63 - 1.
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<sqlite3_int64>::max());
    return static_cast<sqlite3_int64>(n > kMost ? kMost : n);
  };
  Query query(log.writeRetention);
  const int rc = query.bind(1, static_cast<sqlite3_int64>(retention.maxAgeMs))
                     .bind(2, clamp(retention.maxChanges))
                     .bind(3, clamp(retention.maxBytes))
                     .bind(4, clamp(retention.maxValueBytes))
                     .step();
  return rc == SQLITE_DONE ? kStoreOk : connection.fail(rc, "cannot write the retention");
}

Status checkCondition(Connection& connection, const Precondition& condition, bool& holds) {
  // Set first, so that a return on failure leaves the condition unmet.
  holds = false;
  if (condition.kind != Precondition::Kind::kUnchangedSince) {
    std::string value;
    Status code = readValueOfPath(connection, condition.path, value);
    // A missing group and a missing parameter both count as absence, which is an answer and not a
    // failure; other codes are passed on.
    if (code != kStoreOk && code != kStoreNoSuchGroup && code != kStoreNoSuchParam) return code;
    const bool exists = code == kStoreOk;
    // Any condition here other than kAbsent needs the parameter to exist, so an absent one does
    // not equal an empty expected value.
    holds = condition.kind == Precondition::Kind::kAbsent ? !exists
                                                          : exists && value == condition.value;
    return kStoreOk;
  }
  // A change after the position: a row after it of a change set after it (or of version 2),
  // other than the batch's own. Rows after it that are gone are changes that cannot be told
  // apart, so the condition fails.
  auto& log = connection.logStatements();
  // The test on position keeps out the later rows of the change set at since itself: for since =
  // 10, its rows 11 and 12 have a higher seq but still position 10. Rows with position 0 have only
  // their seq to go by. The removal of a group above the path counts as a change to it.
  Status code = readyLogStatement(
      connection, log.changedSince,
      "SELECT (SELECT coalesce(min(seq), 0) FROM setting_change), EXISTS (SELECT 1 FROM "
      "setting_change WHERE seq > ?1 AND (position > ?1 OR position = 0) AND position != ?2 AND "
      "(substr(path, 1, length(?3)) = ?3 OR (kind = 2 AND substr(?3, 1, length(path)) = path)))");
  if (code != kStoreOk) return code;
  const sqlite3_int64 since = stored(condition.position);
  Query query(log.changedSince);
  const int rc =
      query.bind(1, since).bind(2, connection.changeSet().position).bind(3, condition.path).step();
  if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read the history");
  const sqlite3_int64 oldest = query.integer(0);
  // For since = 7, an oldest row of 8 means that nothing after 7 is gone, while 9 means that row 8
  // is and may have been a change to this path. An empty log gives 0 and does not count as
  // trimmed.
  const bool trimmed = oldest > since + 1;
  holds = !trimmed && query.integer(1) == 0;
  return kStoreOk;
}

Status stampCommitTime(Connection& connection) {
  const Connection::ChangeSet& changeSet = connection.changeSet();
  if (!changeSet.started) return kStoreOk;
  const std::int64_t now = history::nowMs();
  // The update is skipped when the clock still shows the millisecond held in the change set.
  if (now == changeSet.timeMs) return kStoreOk;
  auto& log = connection.logStatements();
  Status code = readyLogStatement(connection, log.stampTime,
                                  "UPDATE setting_change SET time_ms = ?1 WHERE seq >= ?2");
  if (code != kStoreOk) return code;
  Query query(log.stampTime);
  // No upper bound on seq is needed as long as the change set's rows are the newest in the log, so
  // this has to run in the transaction that made them.
  const int rc = query.bind(1, static_cast<sqlite3_int64>(now)).bind(2, changeSet.position).step();
  return rc == SQLITE_DONE ? kStoreOk : connection.fail(rc, "cannot stamp the change set");
}

Status madePosition(Connection& connection, Position& out) {
  out = kNoPosition;
  const Connection::ChangeSet& changeSet = connection.changeSet();
  // With no row counted there is nothing to look up, and out stays kNoPosition.
  if (!changeSet.started || changeSet.rows == 0) return kStoreOk;
  auto& log = connection.logStatements();
  Status code = readyLogStatement(connection, log.madeRows,
                                  "SELECT EXISTS (SELECT 1 FROM setting_change WHERE seq >= ?1)");
  if (code != kStoreOk) return code;
  Query query(log.madeRows);
  const int rc = query.bind(1, changeSet.position).step();
  if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read the change log");
  // A nonzero count does not settle it, since steps can be undone after their rows were counted;
  // only a row still in the table gives the change set a position.
  if (query.integer(0) != 0) out = static_cast<Position>(changeSet.position);
  return kStoreOk;
}

}  // namespace sqlite
}  // namespace VeskSetting
