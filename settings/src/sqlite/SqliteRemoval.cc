/*
 * Deletes a parameter, or a group with its whole subtree, by row id, and logs the parameters that
 * a group's removal takes away. logSubtreeRemoval has to run before removeGroup because it reads
 * the names and values that removeGroup deletes. Each step stops at the first failure and undoes
 * nothing, so the caller's transaction must be rolled back to restore what earlier steps changed.
 */
#include "SqliteRemoval.h"

#include <utility>
#include <vector>

#include "SettingTypes.h"
#include "SqliteChangeLog.h"

namespace VeskSetting {
namespace sqlite {
namespace {

[[nodiscard]] Status run(Connection& connection, Statement& statement, sqlite3_int64 id,
                         std::string_view what) {
  Query query(statement);
  const int rc = query.bind(1, id).step();
  // A deletion that matches no row also ends in SQLITE_DONE, so a parameter without attributes is
  // no failure.
  return rc == SQLITE_DONE ? kStoreOk : connection.fail(rc, what);
}

}  // namespace

Status removeParam(Connection& connection, sqlite3_int64 group, std::string_view name) {
  auto& statements = connection.statements();
  sqlite3_int64 id = 0;
  {
    Query query(statements.findParam);
    const int rc = query.bind(1, group).bind(2, name).step();
    if (rc == SQLITE_DONE) return kStoreNoSuchParam;
    if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read a parameter");
    id = query.integer(0);
  }
  Status code = run(connection, statements.removeAttributes, id, "cannot remove the attributes");
  if (code == kStoreOk)
    code = run(connection, statements.removeParam, id, "cannot remove the parameter");
  return code;
}

Status logSubtreeRemoval(Connection& connection, sqlite3_int64 group,
                         const std::string& groupPath) {
  auto& statements = connection.statements();
  std::vector<std::pair<sqlite3_int64, std::string>> groups{{group, groupPath}};
  // groups is both the queue and the result: subgroups are appended while the loop runs, which
  // visits the tree level by level. It goes by index because emplace_back may move the elements.
  // Paths end in "/", so "b" below "/a/" becomes "/a/b/", and its parameter "x" is logged as
  // "/a/b/x".
  for (std::size_t i = 0; i < groups.size(); ++i) {
    Query query(statements.listGroupIds);
    query.bind(1, groups[i].first);
    int rc;
    while ((rc = query.step()) == SQLITE_ROW) {
      std::string path = groups[i].second;
      path.append(query.blob(1)).push_back('/');
      groups.emplace_back(query.integer(0), std::move(path));
    }
    if (rc != SQLITE_DONE) return connection.fail(rc, "cannot list the groups below the group");
  }
  std::string path;
  for (const auto& [id, prefix] : groups) {
    Query query(statements.listParams);
    query.bind(1, id);
    int rc;
    while ((rc = query.step()) == SQLITE_ROW) {
      path.assign(prefix).append(query.blob(0));
      const std::string_view before = query.blob(1);
      // Logged before the next step, since SQLite keeps a column's bytes only until then.
      Status code = logChange(connection, Change::Kind::kUnset, path, &before, nullptr, true);
      if (code != kStoreOk) return code;
    }
    if (rc != SQLITE_DONE) return connection.fail(rc, "cannot list the parameters below the group");
  }
  return kStoreOk;
}

// Takes only the top group's id; each statement covers the subtree below it by itself.
Status removeGroup(Connection& connection, sqlite3_int64 group) {
  auto& statements = connection.statements();
  // Groups go last: the other two statements find the subtree through them.
  Status code = run(connection, statements.removeSubtreeAttributes, group,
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
