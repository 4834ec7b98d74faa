#include "SqliteSchema.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "SettingTypes.h"
#include "SqliteErrors.h"
#include "SqliteStatement.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {
namespace {

// What version 2 adds to version 1, which the upgrade runs. seq goes on from the newest row, which
// trimming never removes, so it only grows.
constexpr std::string_view kUpgradeFrom1 = R"sql(
CREATE TABLE setting_change(
  seq INTEGER PRIMARY KEY,
  kind INTEGER NOT NULL,
  path BLOB NOT NULL,
  value BLOB NOT NULL);
)sql";

// What version 3 adds to version 2: the history's columns of each row of the log (see
// SqliteChangeLog.h), which rows of version 2 get as defaults (position 0: no history), and the
// retention, stored in the file so that every writer trims alike. The defaults are those of
// HistoryRetention.
constexpr std::string_view kUpgradeFrom2 = R"sql(
ALTER TABLE setting_change ADD COLUMN position INTEGER NOT NULL DEFAULT 0;
ALTER TABLE setting_change ADD COLUMN time_ms INTEGER NOT NULL DEFAULT 0;
ALTER TABLE setting_change ADD COLUMN user BLOB NOT NULL DEFAULT x'';
ALTER TABLE setting_change ADD COLUMN uid INTEGER NOT NULL DEFAULT -1;
ALTER TABLE setting_change ADD COLUMN host BLOB NOT NULL DEFAULT x'';
ALTER TABLE setting_change ADD COLUMN pid INTEGER NOT NULL DEFAULT 0;
ALTER TABLE setting_change ADD COLUMN program BLOB NOT NULL DEFAULT x'';
ALTER TABLE setting_change ADD COLUMN acting_for BLOB NOT NULL DEFAULT x'';
ALTER TABLE setting_change ADD COLUMN before_state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE setting_change ADD COLUMN before_value BLOB NOT NULL DEFAULT x'';
ALTER TABLE setting_change ADD COLUMN before_length INTEGER NOT NULL DEFAULT 0;
ALTER TABLE setting_change ADD COLUMN after_state INTEGER NOT NULL DEFAULT 1;
ALTER TABLE setting_change ADD COLUMN after_length INTEGER NOT NULL DEFAULT 0;
ALTER TABLE setting_change ADD COLUMN total INTEGER NOT NULL DEFAULT 0;
CREATE TABLE setting_retention(
  id INTEGER PRIMARY KEY CHECK (id = 0),
  max_age_ms INTEGER NOT NULL,
  max_changes INTEGER NOT NULL,
  max_bytes INTEGER NOT NULL,
  max_value_bytes INTEGER NOT NULL);
INSERT INTO setting_retention VALUES(0, 2592000000, 100000, 67108864, 4096);
)sql";

constexpr std::string_view kTablesOfVersion1 = R"sql(
CREATE TABLE setting_group(
  id INTEGER PRIMARY KEY,
  parent INTEGER NOT NULL,
  name BLOB NOT NULL,
  UNIQUE(parent, name));
CREATE TABLE setting_param(
  id INTEGER PRIMARY KEY,
  grp INTEGER NOT NULL,
  name BLOB NOT NULL,
  value BLOB NOT NULL,
  UNIQUE(grp, name));
CREATE TABLE setting_attribute(
  param INTEGER NOT NULL,
  key BLOB NOT NULL,
  text BLOB NOT NULL,
  PRIMARY KEY(param, key)) WITHOUT ROWID;
)sql";

std::string createSchemaText() {
  std::string text(kTablesOfVersion1);
  text.append(kUpgradeFrom1).append(kUpgradeFrom2);
  return text;
}

// What the header and the catalogue of a file say about it.
struct FileState {
  sqlite3_int64 applicationId = 0;
  sqlite3_int64 version = 0;
  sqlite3_int64 objects = 0;

  bool empty() const { return applicationId == 0 && version == 0 && objects == 0; }
};

int readNumber(sqlite3* db, std::string_view sql, sqlite3_int64& number) {
  Statement statement;
  int rc = statement.prepare(db, sql);
  if (rc != SQLITE_OK) return rc;
  Query query(statement);
  rc = query.step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
  number = query.integer(0);
  return SQLITE_OK;
}

int readState(sqlite3* db, FileState& state) {
  int rc = readNumber(db, "PRAGMA application_id", state.applicationId);
  if (rc == SQLITE_OK) rc = readNumber(db, "PRAGMA user_version", state.version);
  if (rc == SQLITE_OK) rc = readNumber(db, "SELECT count(*) FROM sqlite_schema", state.objects);
  return rc;
}

int run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

std::string stampOf(int version) {
  return "PRAGMA user_version = " + std::to_string(version) + ";";
}

// Ends the transaction open on db, if any, discarding it. A ROLLBACK can fail before it runs (when
// memory runs out compiling it), which leaves the transaction open, so its failure is answered.
[[nodiscard]] Status endTransaction(sqlite3* db, const std::string& path) {
  if (sqlite3_get_autocommit(db) != 0) return kStoreOk;
  const int rc = run(db, "ROLLBACK");
  return rc == SQLITE_OK ? kStoreOk : reportFailure(db, rc, path, "cannot end a transaction");
}

// What a step inside a transaction came to, with the end of that transaction after it: the
// step's failure with its own code and text, and the end's failure, if it failed too, added to
// that text; else the end's status.
[[nodiscard]] Status withEnd(Status step, Status end) {
  if (step.ok()) return end;
  if (!end.ok()) step.add(end.text());
  return step;
}

// Creates the schema unless another connection did so first; state is what the file holds after.
[[nodiscard]] Status createSchema(sqlite3* db, const std::string& path, FileState& state) {
  int rc = run(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return reportFailure(db, rc, path, "cannot start creating the schema");
  rc = readState(db, state);
  if (rc == SQLITE_OK && state.empty()) {
    const std::string stamp = "PRAGMA application_id = " + std::to_string(kApplicationId) + "; " +
                              stampOf(kSchemaVersion);
    rc = run(db, createSchemaText().c_str());
    if (rc == SQLITE_OK) rc = run(db, stamp.c_str());
    if (rc == SQLITE_OK) rc = run(db, "COMMIT");
    if (rc == SQLITE_OK) rc = readState(db, state);
  }
  if (rc != SQLITE_OK) {
    Status code = reportFailure(db, rc, path, "cannot create the schema");
    if (sqlite3_get_autocommit(db) == 0) run(db, "ROLLBACK");
    return code;
  }
  return endTransaction(db, path);
}

// What brings a file of version `from` to the current version.
std::string upgradeText(sqlite3_int64 from) {
  std::string text;
  if (from <= 1) text.append(kUpgradeFrom1);
  if (from <= 2) text.append(kUpgradeFrom2);
  return text;
}

bool upgradable(sqlite3_int64 version) { return version >= 1 && version < kSchemaVersion; }

// Brings a file of an older version to the current one, unless another connection did so first;
// state is what the file holds after.
[[nodiscard]] Status upgradeSchema(sqlite3* db, const std::string& path, FileState& state) {
  int rc = run(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return reportFailure(db, rc, path, "cannot start upgrading the schema");
  rc = readState(db, state);
  if (rc == SQLITE_OK && state.applicationId == kApplicationId && upgradable(state.version)) {
    rc = run(db, upgradeText(state.version).c_str());
    if (rc == SQLITE_OK) rc = run(db, stampOf(kSchemaVersion).c_str());
    if (rc == SQLITE_OK) rc = run(db, "COMMIT");
    if (rc == SQLITE_OK) rc = readState(db, state);
  }
  Status code =
      rc == SQLITE_OK ? kStoreOk : reportFailure(db, rc, path, "cannot upgrade the schema");
  return withEnd(std::move(code), endTransaction(db, path));
}

[[nodiscard]] Status checkState(const FileState& state, const std::string& path,
                                sqlite3_int64 oldest = kSchemaVersion) {
  if (state.applicationId != kApplicationId) {
    return Status::storeFailure(
        kStoreCorrupt, path,
        "not a settings database (an SQLite file of another kind); left as it is");
  }
  if (state.version < oldest || state.version > kSchemaVersion) {
    return Status::storeFailure(kStoreSchemaMismatch, path,
                                "schema version " + std::to_string(state.version) +
                                    ", but this library reads version " +
                                    std::to_string(kSchemaVersion) + "; left as it is");
  }
  return kStoreOk;
}

// The journal mode that "PRAGMA journal_mode[ = WAL]" answers, or an SQLite failure.
int journalMode(sqlite3* db, std::string_view sql, std::string& mode) {
  Statement statement;
  int rc = statement.prepare(db, sql);
  if (rc != SQLITE_OK) return rc;
  Query query(statement);
  rc = query.step();
  if (rc != SQLITE_ROW) return rc;
  mode.assign(query.blob(0));
  return SQLITE_OK;
}

// Write-ahead logging lets readers run beside a writer; it is a property of the file, which a
// settings database has from its creation on. Changing the mode does not wait for other
// connections the way transactions do, so a busy answer is retried here, up to the busy timeout.
[[nodiscard]] Status useWriteAheadLog(sqlite3* db, const std::string& path,
                                      std::chrono::milliseconds busyTimeout) {
  std::string mode;
  int rc = journalMode(db, "PRAGMA journal_mode", mode);
  if (rc == SQLITE_OK && mode == "wal") return kStoreOk;
  const auto deadline = std::chrono::steady_clock::now() + busyTimeout;
  while ((rc = journalMode(db, "PRAGMA journal_mode = WAL", mode)) == SQLITE_BUSY &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (rc != SQLITE_OK) return reportFailure(db, rc, path, "cannot use write-ahead logging");
  if (mode == "wal") return kStoreOk;
  return Status::storeFailure(kStoreCannotOpen, path, "the file cannot use write-ahead logging");
}

// Empty tables of the schema in the connection's temporary database, which come before those of
// the file in the lookup of a name.
int createTemporarySchema(sqlite3* db) {
  std::string sql = "PRAGMA temp_store = MEMORY;";
  const std::string schema = createSchemaText();
  std::string_view rest = schema;
  for (std::size_t at; (at = rest.find("CREATE TABLE ")) != std::string_view::npos;) {
    sql.append(rest.substr(0, at)).append("CREATE TEMP TABLE ");
    rest.remove_prefix(at + std::string_view("CREATE TABLE ").size());
  }
  sql.append(rest);
  return run(db, sql.c_str());
}

}  // namespace

Status prepareReadOnly(sqlite3* db, const std::string& path, bool& empty) {
  FileState state;
  int rc = run(db, "BEGIN");
  if (rc == SQLITE_OK) rc = readState(db, state);
  Status read = rc == SQLITE_OK
                    ? kStoreOk
                    : reportFailure(db, rc, path, "cannot read it as a database, left as it is");
  read = withEnd(std::move(read), endTransaction(db, path));
  if (!read.ok()) return read;
  empty = state.empty();
  if (!empty) return checkState(state, path, kOldestReadableVersion);
  rc = createTemporarySchema(db);
  return rc == SQLITE_OK ? kStoreOk : reportFailure(db, rc, path, "cannot read an empty file");
}

Status prepareDatabase(sqlite3* db, const std::string& path,
                       std::chrono::milliseconds busyTimeout) {
  // One read transaction, so that a schema created meanwhile by another connection is seen
  // either whole or not at all.
  FileState state;
  int rc = run(db, "BEGIN");
  if (rc == SQLITE_OK) rc = readState(db, state);
  Status read = rc == SQLITE_OK
                    ? kStoreOk
                    : reportFailure(db, rc, path, "cannot read it as a database, left as it is");
  read = withEnd(std::move(read), endTransaction(db, path));
  if (!read.ok()) return read;
  if (state.empty()) {
    // A new file turns to write-ahead logging before its first transaction.
    Status code = useWriteAheadLog(db, path, busyTimeout);
    if (code == kStoreOk) code = createSchema(db, path, state);
    if (code != kStoreOk) return code;
  }
  if (state.applicationId == kApplicationId && upgradable(state.version)) {
    Status code = upgradeSchema(db, path, state);
    if (code != kStoreOk) return code;
  }
  Status code = checkState(state, path);
  if (code == kStoreOk) code = useWriteAheadLog(db, path, busyTimeout);
  if (code != kStoreOk) return code;
  rc = run(db, "PRAGMA synchronous = FULL");
  return rc == SQLITE_OK ? kStoreOk : reportFailure(db, rc, path, "cannot set synchronous mode");
}

}  // namespace sqlite
}  // namespace VeskSetting
