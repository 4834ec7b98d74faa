/*
 * Finds, reads and changes groups and parameters in two ways. The functions that take a whole
 * parameter path bind its names to a single statement chosen by depth; the others go down one
 * level at a time, carrying a group id from kRootGroupId, and then work on that id.
 * readValueOfPath chooses between the two by depth. Failures of SQLite pass through
 * connection.fail, while a missing row becomes a "no such" code or a false flag.
 */
#include "SqliteTree.h"

#include <algorithm>

#include "SettingPaths.h"
#include "SettingTypes.h"
#include "SqliteSchema.h"

namespace VeskSetting {
namespace sqlite {
namespace {

// Calls visit(name) for each component of a group path below the root, from the top down; stops
// at and answers the first code other than kStoreOk.
template <typename Visit>
[[nodiscard]] Status forEachComponent(std::string_view groupPath, Visit visit) {
  // A group path ends in "/", so every component below the root is followed by one.
  for (std::size_t start = paths::kRoot.size(); start < groupPath.size();) {
    // For "/vesk/a/b/" the walk starts at 6, visits "a" and then "b", and ends when start reaches
    // 10, the size. The closing "/" is a precondition: without it find answers npos and start
    // would wrap to 0.
    const std::size_t end = groupPath.find('/', start);
    Status code = visit(groupPath.substr(start, end - start));
    if (code != kStoreOk) return code;
    start = end + 1;
  }
  return kStoreOk;
}

// Success is a row that carries the new id, not SQLITE_DONE. parent is taken by value, so a caller
// may pass the same variable as parent and as id.
[[nodiscard]] Status insertGroup(Connection& connection, sqlite3_int64 parent,
                                 std::string_view name, sqlite3_int64& id) {
  Query query(connection.statements().insertGroup);
  const int rc = query.bind(1, parent).bind(2, name).step();
  if (rc != SQLITE_ROW) return connection.fail(rc, "cannot create a group");
  id = query.integer(0);
  return kStoreOk;
}

[[nodiscard]] Status findOrInsertParam(Connection& connection, sqlite3_int64 group,
                                       std::string_view name, sqlite3_int64& id, bool& inserted) {
  inserted = false;
  {
    // The block ends this query, and so resets its statement, before the insert below runs.
    Query query(connection.statements().findParam);
    const int rc = query.bind(1, group).bind(2, name).step();
    if (rc == SQLITE_ROW) {
      id = query.integer(0);
      return kStoreOk;
    }
    if (rc != SQLITE_DONE) return connection.fail(rc, "cannot read a parameter");
  }
  Query query(connection.statements().insertParam);
  const int rc = query.bind(1, group).bind(2, name).step();
  if (rc != SQLITE_ROW) return connection.fail(rc, "cannot create a parameter");
  id = query.integer(0);
  inserted = true;
  return kStoreOk;
}

// Binds the names of the groups of parameterPath, from the top down, and then its own name, as
// parameters 1 and on of a statement of SqlitePathQueries.h; answers the next parameter's index.
int bindPath(Query& query, std::string_view parameterPath) {
  // For "/vesk/a/b/x" this binds "a", "b" and "x" as 1, 2 and 3 and answers 4. The bound views
  // point into parameterPath, whose bytes must stay in place until the query ends.
  const std::string_view groupPath = paths::parentOf(parameterPath);
  int index = 1;
  // Binding keeps its failure for the query's step, so the visit answers kStoreOk throughout.
  static_cast<void>(forEachComponent(groupPath, [&](std::string_view name) {
    query.bind(index++, name);
    return Status(kStoreOk);
  }));
  query.bind(index++, paths::nameOf(parameterPath));
  return index;
}

// Runs the one-statement write of kind on parameterPath, with value bound after the path when
// given; done tells whether it changed a row.
[[nodiscard]] Status writeAt(Connection& connection, PathQuery kind, std::string_view parameterPath,
                             const std::string_view* value, bool& done, std::string_view what) {
  Statement* statement = nullptr;
  Status code = connection.pathQuery(kind, depthOf(parameterPath), statement);
  if (code != kStoreOk) return code;
  Query query(*statement);
  const int next = bindPath(query, parameterPath);
  if (value != nullptr) query.bind(next, *value);
  const int rc = query.step();
  if (rc != SQLITE_DONE) return connection.fail(rc, what);
  // A path that matches nothing also ends in SQLITE_DONE, so only the count of changed rows tells
  // whether the write took effect.
  done = connection.changes() != 0;
  return kStoreOk;
}

}  // namespace

std::size_t depthOf(std::string_view parameterPath) {
  const std::string_view groupPath = paths::parentOf(parameterPath);
  const auto slashes =
      static_cast<std::size_t>(std::count(groupPath.begin(), groupPath.end(), '/'));
  // "/vesk/a/b/x" has the parent "/vesk/a/b/" with four slashes, so its depth is 2; a parameter
  // directly in the root has depth 0. The path must lie under the root, because the subtraction is
  // unsigned.
  return slashes - 2;  // the two of the root
}

// Runs the one-statement read of the parameter's value and hands the value, in place, to found;
// kStoreNoSuchGroup or kStoreNoSuchParam when there is none.
template <typename Found>
[[nodiscard]] Status visitValueAt(Connection& connection, std::string_view parameterPath,
                                  Found found) {
  Statement* statement = nullptr;
  Status code = connection.pathQuery(PathQuery::kReadValue, depthOf(parameterPath), statement);
  if (code != kStoreOk) return code;
  Query query(*statement);
  bindPath(query, parameterPath);
  const int rc = query.step();
  // No row means that a group on the path is missing; a row with NULL means that the groups exist
  // but the parameter's value does not. An empty value is a blob and not NULL, so it still counts
  // as found.
  if (rc == SQLITE_DONE) return kStoreNoSuchGroup;
  if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read a parameter");
  if (query.isNull(0)) return kStoreNoSuchParam;
  // The view is handed over while the query is alive, so found must copy or compare the bytes
  // before it returns.
  found(query.blob(0));
  return kStoreOk;
}

Status readValueAt(Connection& connection, std::string_view parameterPath, std::string& value) {
  return visitValueAt(connection, parameterPath,
                      [&](std::string_view found) { value.assign(found); });
}

// Compares in place, without copying the stored value. A missing group or parameter leaves holds
// false and answers kStoreOk; only other failures reach the caller.
Status holdsValueAt(Connection& connection, std::string_view parameterPath, std::string_view value,
                    bool& holds) {
  holds = false;
  Status code = visitValueAt(connection, parameterPath,
                             [&](std::string_view found) { holds = found == value; });
  return code == kStoreNoSuchGroup || code == kStoreNoSuchParam ? kStoreOk : code;
}

Status updateValueAt(Connection& connection, std::string_view parameterPath, std::string_view value,
                     bool& done) {
  return writeAt(connection, PathQuery::kUpdateValue, parameterPath, &value, done,
                 "cannot write an attribute");
}

// The null value leaves the path's names as the only bound parameters.
Status removeBareAt(Connection& connection, std::string_view parameterPath, bool& done) {
  return writeAt(connection, PathQuery::kRemoveBare, parameterPath, nullptr, done,
                 "cannot remove the parameter");
}

// The root path has no components, so it answers kRootGroupId without a query. After a failure id
// holds the deepest group reached, which is not a result.
Status findGroup(Connection& connection, std::string_view groupPath, sqlite3_int64& id) {
  id = kRootGroupId;
  return forEachComponent(groupPath, [&](std::string_view name) {
    // The query lives for one component only, so the shared statement is reset before the next
    // level binds it again.
    Query query(connection.statements().findGroup);
    const int rc = query.bind(1, id).bind(2, name).step();
    if (rc == SQLITE_DONE) return Status(kStoreNoSuchGroup);
    if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read a group");
    id = query.integer(0);
    return Status(kStoreOk);
  });
}

// With only "a" present, "/vesk/a/b/c/" looks up "a" and "b", then inserts "b" and "c" without
// looking for "c". If an insert fails, the groups made before it are left to the caller's
// transaction.
Status makeGroup(Connection& connection, std::string_view groupPath, sqlite3_int64& id) {
  id = kRootGroupId;
  bool creating = false;  // below a group that was missing, every group is missing
  return forEachComponent(groupPath, [&](std::string_view name) {
    if (!creating) {
      Query query(connection.statements().findGroup);
      const int rc = query.bind(1, id).bind(2, name).step();
      if (rc == SQLITE_ROW) {
        id = query.integer(0);
        return Status(kStoreOk);
      }
      if (rc != SQLITE_DONE) return connection.fail(rc, "cannot read a group");
      creating = true;
    }
    return insertGroup(connection, id, name, id);
  });
}

Status readValue(Connection& connection, sqlite3_int64 group, std::string_view name,
                 std::string& value) {
  Query query(connection.statements().findParam);
  const int rc = query.bind(1, group).bind(2, name).step();
  if (rc == SQLITE_DONE) return kStoreNoSuchParam;
  if (rc != SQLITE_ROW) return connection.fail(rc, "cannot read a parameter");
  // Column 0 of this statement is the parameter's id and column 1 its value.
  value.assign(query.blob(1));
  return kStoreOk;
}

Status writeParam(Connection& connection, sqlite3_int64 group, std::string_view name,
                  const std::map<std::string, std::string>& attributes, bool& changed) {
  sqlite3_int64 id = 0;
  // changed starts as whether the parameter was created, so a new parameter counts as a change
  // even when attributes is empty.
  Status code = findOrInsertParam(connection, group, name, id, changed);
  for (auto it = attributes.begin(); code == kStoreOk && it != attributes.end(); ++it) {
    const auto& [key, text] = *it;
    const bool isValue = key == "value";
    // "value" has a column of its own, so its statement takes the id and the text; any other
    // attribute also needs its key.
    Query query(isValue ? connection.statements().setValue : connection.statements().setAttribute);
    query.bind(1, id);
    if (isValue) {
      query.bind(2, text);
    } else {
      query.bind(2, key).bind(3, text);
    }
    const int rc = query.step();
    if (rc != SQLITE_DONE) code = connection.fail(rc, "cannot write an attribute");
    // changed is only raised here, never lowered, so one differing attribute is enough. The loop
    // stops at the first failure, with earlier writes left to the caller's transaction.
    if (sqlite3_changes(connection.handle()) > 0) changed = true;
  }
  return code;
}

Status listSubGroups(Connection& connection, sqlite3_int64 group, std::string_view groupPath,
                     std::list<std::string>& subGroups) {
  Query query(connection.statements().listGroups);
  query.bind(1, group);
  int rc;
  while ((rc = query.step()) == SQLITE_ROW) {
    const std::string_view name = query.blob(0);
    std::string& path = subGroups.emplace_back();
    // The extra byte is for the closing "/": "/vesk/a/" and "b" give "/vesk/a/b/", which can serve
    // as a group path itself. The name is copied before the next step ends its view.
    path.reserve(groupPath.size() + name.size() + 1);
    path.append(groupPath).append(name).push_back('/');
  }
  return rc == SQLITE_DONE ? kStoreOk : connection.fail(rc, "cannot list the sub-groups");
}

Status listParams(Connection& connection, sqlite3_int64 group, std::list<std::string>& names,
                  std::list<std::string>& values) {
  Query query(connection.statements().listParams);
  query.bind(1, group);
  int rc;
  while ((rc = query.step()) == SQLITE_ROW) {
    // Both lists grow together, so entries appended by this call match by position. A failure
    // midway leaves the rows read so far in them.
    names.emplace_back(query.blob(0));
    values.emplace_back(query.blob(1));
  }
  return rc == SQLITE_DONE ? kStoreOk : connection.fail(rc, "cannot list the parameters");
}

Status readValueOfPath(Connection& connection, std::string_view parameterPath, std::string& value) {
  // Deeper paths take one lookup per group and one for the parameter, so they depend on the
  // caller's transaction to see a single state of the file.
  if (depthOf(parameterPath) <= kMaxJoinedDepth)
    return readValueAt(connection, parameterPath, value);
  sqlite3_int64 group = 0;
  Status code = findGroup(connection, paths::parentOf(parameterPath), group);
  return code == kStoreOk ? readValue(connection, group, paths::nameOf(parameterPath), value)
                          : code;
}

}  // namespace sqlite
}  // namespace VeskSetting
