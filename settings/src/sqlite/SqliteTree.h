// The tree of groups and parameters as rows of a settings database: lookups, creation and
// listings on one connection, inside a transaction that the caller holds. Each function answers a
// Status, whose text tells a failure of the database. Internal to the settings
// library.

#ifndef VESK_SETTING_SQLITE_TREE_H_
#define VESK_SETTING_SQLITE_TREE_H_

#include <sqlite3.h>

#include <list>
#include <map>
#include <string>
#include <string_view>

#include "SqliteConnection.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {

// The id of the group at groupPath, or kStoreNoSuchGroup.
[[nodiscard]] Status findGroup(Connection& connection, std::string_view groupPath,
                               sqlite3_int64& id);

// The id of the group at groupPath, which is created with every missing group above it.
[[nodiscard]] Status makeGroup(Connection& connection, std::string_view groupPath,
                               sqlite3_int64& id);

// How many groups below the root the parameter at parameterPath lies.
std::size_t depthOf(std::string_view parameterPath);

// The one-statement forms, for a parameter at most kMaxJoinedDepth groups below the root. Each
// is one execution, and so one transaction of its own when no transaction is open.
//
// The "value" attribute of the parameter, or kStoreNoSuchGroup or kStoreNoSuchParam.
[[nodiscard]] Status readValueAt(Connection& connection, std::string_view parameterPath,
                                 std::string& value);
// Whether the parameter exists and its "value" attribute is value; no parameter is not a failure.
[[nodiscard]] Status holdsValueAt(Connection& connection, std::string_view parameterPath,
                                  std::string_view value, bool& holds);
// Sets the "value" attribute of the parameter when it exists; done tells whether it did.
[[nodiscard]] Status updateValueAt(Connection& connection, std::string_view parameterPath,
                                   std::string_view value, bool& done);
// Removes the parameter when it exists and holds no attribute but "value"; done tells whether it
// did. Otherwise nothing changed and the removal is for removeParam to make.
[[nodiscard]] Status removeBareAt(Connection& connection, std::string_view parameterPath,
                                  bool& done);

// The "value" attribute of the parameter name of group, or kStoreNoSuchParam.
[[nodiscard]] Status readValue(Connection& connection, sqlite3_int64 group, std::string_view name,
                               std::string& value);

// The "value" attribute of the parameter at parameterPath, of any depth, or kStoreNoSuchGroup or
// kStoreNoSuchParam.
[[nodiscard]] Status readValueOfPath(Connection& connection, std::string_view parameterPath,
                                     std::string& value);

// Sets attributes on the parameter name of group, creating the parameter when it is missing;
// changed tells whether anything differs from before (a write of what the parameter holds
// changes no row).
[[nodiscard]] Status writeParam(Connection& connection, sqlite3_int64 group, std::string_view name,
                                const std::map<std::string, std::string>& attributes,
                                bool& changed);

// Appends groupPath + name + "/" for each sub-group of group, in byte order of the names.
[[nodiscard]] Status listSubGroups(Connection& connection, sqlite3_int64 group,
                                   std::string_view groupPath, std::list<std::string>& subGroups);

// Appends the names and values of the parameters of group, in byte order of the names.
[[nodiscard]] Status listParams(Connection& connection, sqlite3_int64 group,
                                std::list<std::string>& names, std::list<std::string>& values);

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_TREE_H_
