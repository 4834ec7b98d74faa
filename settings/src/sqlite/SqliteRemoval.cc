#include "SqliteRemoval.h"

#include "Setting.h"

namespace VeskSetting {
namespace sqlite {
namespace {

[[nodiscard]] int run(Connection& connection, Statement& statement, sqlite3_int64 id,
                      std::string_view what) {
  Query query(statement);
  const int rc = query.bind(1, id).step();
  return rc == SQLITE_DONE ? kStoreOk : connection.fail(rc, what);
}

}  // namespace

int removeParam(Connection& connection, sqlite3_int64 group, std::string_view name) {
  auto& statements = connection.statements();
  sqlite3_int64 id = 0;
  {
    Query query(statements.findParam);
    const int rc = query.bind(1, group).bind(2, name).step();
    if (rc == SQLITE_DONE) return kStoreNoSuchParam;
    if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read a parameter");
    id = query.integer(0);
  }
  int code = run(connection, statements.removeAttributes, id, "cannot remove the attributes");
  if (code == kStoreOk)
    code = run(connection, statements.removeParam, id, "cannot remove the parameter");
  return code;
}

int removeGroup(Connection& connection, sqlite3_int64 group) {
  auto& statements = connection.statements();
  // Groups go last: the other two statements find the subtree through them.
  int code = run(connection, statements.removeSubtreeAttributes, group,
                 "cannot remove the attributes below the group");
  if (code == kStoreOk) {
    code = run(connection, statements.removeSubtreeParams, group,
               "cannot remove the parameters below the group");
  }
  if (code == kStoreOk) {
    code = run(connection, statements.removeSubtreeGroups, group, "cannot remove the group");
  }
  return code;
}

}  // namespace sqlite
}  // namespace VeskSetting
