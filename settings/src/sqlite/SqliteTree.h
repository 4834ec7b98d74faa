// The tree of groups and parameters as rows of a settings database: lookups, creation and
// listings on one connection, inside a transaction that the caller holds. Each function answers a
// store code and reports a failure of the database on the error channel. Internal to the settings
// library.

#ifndef VESK_SETTING_SQLITE_TREE_H_
#define VESK_SETTING_SQLITE_TREE_H_

#include <sqlite3.h>

#include <list>
#include <map>
#include <string>
#include <string_view>

#include "SqliteConnection.h"

namespace VeskSetting {
namespace sqlite {

// The id of the group at groupPath, or kStoreNoSuchGroup.
[[nodiscard]] int findGroup(Connection& connection, std::string_view groupPath, sqlite3_int64& id);

// The id of the group at groupPath, which is created with every missing group above it.
[[nodiscard]] int makeGroup(Connection& connection, std::string_view groupPath, sqlite3_int64& id);

// The "value" attribute of the parameter name of group, or kStoreNoSuchParam.
[[nodiscard]] int readValue(Connection& connection, sqlite3_int64 group, std::string_view name,
                            std::string& value);

// Sets attributes on the parameter name of group, creating the parameter when it is missing.
[[nodiscard]] int writeParam(Connection& connection, sqlite3_int64 group, std::string_view name,
                             const std::map<std::string, std::string>& attributes);

// Appends groupPath + name + "/" for each sub-group of group, in byte order of the names.
[[nodiscard]] int listSubGroups(Connection& connection, sqlite3_int64 group,
                                std::string_view groupPath, std::list<std::string>& subGroups);

// Appends the names and values of the parameters of group, in byte order of the names.
[[nodiscard]] int listParams(Connection& connection, sqlite3_int64 group,
                             std::list<std::string>& names, std::list<std::string>& values);

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_TREE_H_
