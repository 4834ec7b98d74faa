#include "SqliteConnection.h"

#include <climits>
#include <new>
#include <utility>

#include "CommitCounter.h"
#include "SettingTypes.h"
#include "SqliteErrors.h"
#include "SqliteSchema.h"

namespace VeskSetting {
namespace sqlite {

Connection::Connection(sqlite3* db, std::string path, std::chrono::milliseconds busyTimeout)
    : db_(db), path_(std::move(path)), busyTimeout_(busyTimeout) {}

Connection::~Connection() {
  // Statements go first; closing then rolls back any transaction still open.
  statements_ = Statements();
  for (auto& byDepth : pathQueries_) byDepth.clear();
  logStatements_ = LogStatements();
  if (closeCounter_ == nullptr) {
    sqlite3_close_v2(db_);
    return;
  }
  CommitCounter::Mutation closing(*closeCounter_, path_);
  if (!closing.intact()) {
    // A file changed behind the store's back is not folded into: the log is the old file's.
    closeCounter_->poison();
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  sqlite3_close_v2(db_);
  closing.markFile();
}

Status Connection::open(const std::string& path, std::chrono::milliseconds busyTimeout,
                        std::unique_ptr<Connection>& out) {
  sqlite3* opened = nullptr;
  // Each connection is used by one thread at a time, so SQLite's own locking of it is not needed.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &opened, flags, nullptr);
  if (opened == nullptr) throw std::bad_alloc();
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> handle(opened);
  std::unique_ptr<Connection> connection(new Connection(handle.get(), path, busyTimeout));
  sqlite3* db = handle.release();  // the connection closes it from here on
  if (rc != SQLITE_OK) {
    // A failed read of the file's header is a failure of the medium, not of the file.
    Status code = reportFailure(db, rc, path, "cannot open");
    if (code != kStoreIoError) code.setCode(kStoreCannotOpen);
    return code;
  }
  sqlite3_extended_result_codes(db, 1);
  const auto milliseconds = busyTimeout.count();
  sqlite3_busy_timeout(db, milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds));
  Status code = prepareDatabase(db, path, busyTimeout);
  if (code == kStoreOk) code = connection->prepareStatements();
  if (code == kStoreOk) out = std::move(connection);
  return code;
}

Status Connection::prepareStatements() {
  struct Text {
    Statement Statements::*statement;
    const char* sql;
  };
  static constexpr Text kTexts[] = {
      {&Statements::begin, "BEGIN"},
      {&Statements::beginImmediate, "BEGIN IMMEDIATE"},
      {&Statements::commit, "COMMIT"},
      {&Statements::rollback, "ROLLBACK"},
      // Any read of the file; inside BEGIN it starts the read transaction.
      {&Statements::startRead, "SELECT 1 FROM setting_group LIMIT 1"},
      {&Statements::savepoint, "SAVEPOINT call"},
      {&Statements::release, "RELEASE call"},
      {&Statements::rollbackToSavepoint, "ROLLBACK TO call"},
      {&Statements::findGroup, "SELECT id FROM setting_group WHERE parent = ?1 AND name = ?2"},
      {&Statements::insertGroup,
       "INSERT INTO setting_group(parent, name) VALUES(?1, ?2) RETURNING id"},
      {&Statements::listGroups, "SELECT name FROM setting_group WHERE parent = ?1 ORDER BY name"},
      {&Statements::listGroupIds,
       "SELECT id, name FROM setting_group WHERE parent = ?1 ORDER BY name"},
      {&Statements::findParam, "SELECT id, value FROM setting_param WHERE grp = ?1 AND name = ?2"},
      {&Statements::insertParam,
       "INSERT INTO setting_param(grp, name, value) VALUES(?1, ?2, x'') RETURNING id"},
      // A write of what the parameter holds already changes no row (writeParam tells that apart).
      {&Statements::setValue,
       "UPDATE setting_param SET value = ?2 WHERE id = ?1 AND value IS NOT ?2"},
      {&Statements::setAttribute,
       "INSERT INTO setting_attribute(param, key, text) VALUES(?1, ?2, ?3) "
       "ON CONFLICT(param, key) DO UPDATE SET text = excluded.text WHERE text IS NOT "
       "excluded.text"},
      {&Statements::listParams,
       "SELECT name, value FROM setting_param WHERE grp = ?1 ORDER BY name"},
      {&Statements::removeAttributes, "DELETE FROM setting_attribute WHERE param = ?1"},
      {&Statements::removeParam, "DELETE FROM setting_param WHERE id = ?1"},
      // The removal of a group: its subtree, group ?1 and every group below it, is found through
      // the (parent, name) index of the groups; the groups go last, as the others find it by them.
      {&Statements::removeSubtreeAttributes,
       "WITH RECURSIVE subtree(id) AS (SELECT ?1 UNION ALL SELECT setting_group.id FROM "
       "setting_group JOIN subtree ON setting_group.parent = subtree.id) "
       "DELETE FROM setting_attribute WHERE param IN "
       "(SELECT id FROM setting_param WHERE grp IN subtree)"},
      {&Statements::removeSubtreeParams,
       "WITH RECURSIVE subtree(id) AS (SELECT ?1 UNION ALL SELECT setting_group.id FROM "
       "setting_group JOIN subtree ON setting_group.parent = subtree.id) "
       "DELETE FROM setting_param WHERE grp IN subtree"},
      {&Statements::removeSubtreeGroups,
       "WITH RECURSIVE subtree(id) AS (SELECT ?1 UNION ALL SELECT setting_group.id FROM "
       "setting_group JOIN subtree ON setting_group.parent = subtree.id) "
       "DELETE FROM setting_group WHERE id IN subtree"},
  };
  for (const Text& text : kTexts) {
    const int rc = (statements_.*text.statement).prepare(db_, text.sql);
    if (rc == SQLITE_OK) continue;
    // A file that claims our schema but lacks its tables or columns is damaged.
    Status code = fail(rc, "the file does not hold the tables of its schema");
    if (code == kStoreFailed) code.setCode(kStoreCorrupt);
    return code;
  }
  return kStoreOk;
}

Status Connection::pathQuery(PathQuery kind, std::size_t depth, Statement*& statement) {
  std::vector<Statement>& byDepth = pathQueries_[static_cast<std::size_t>(kind)];
  if (byDepth.size() <= depth) byDepth.resize(depth + 1);
  Statement& wanted = byDepth[depth];
  if (wanted.get() == nullptr) {
    const int rc = wanted.prepare(db_, pathQuerySql(kind, depth));
    if (rc != SQLITE_OK) return fail(rc, "cannot prepare a lookup of a path");
  }
  statement = &wanted;
  return kStoreOk;
}

Status Connection::execute(Statement& statement, std::string_view what) {
  Query query(statement);
  const int rc = query.step();
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? kStoreOk : fail(rc, what);
}

Status Connection::fail(int sqliteResult, std::string_view what) {
  if ((sqliteResult & 0xff) == SQLITE_BUSY) {
    std::string text(what);
    text.append(" (still locked by another connection after ")
        .append(std::to_string(busyTimeout_.count()))
        .append(" ms)");
    return reportFailure(db_, sqliteResult, path_, text);
  }
  return reportFailure(db_, sqliteResult, path_, what);
}

void Connection::rollback() {
  if (!inTransaction()) return;
  Query query(statements_.rollback);
  query.step();
}

}  // namespace sqlite
}  // namespace VeskSetting
