// Removal of parameters and groups from a settings database, on one connection inside a write
// transaction that the caller holds. A group is removed with set-based statements over the ids of
// its subtree, which a recursive query finds through the parent index, so that a removal reads
// only the rows it removes. Each function answers a Status, whose text tells a failure of the
// database. Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_REMOVAL_H_
#define VESK_SETTING_SQLITE_REMOVAL_H_

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "SqliteConnection.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {

// Removes the parameter name of group with its attributes, or answers kStoreNoSuchParam.
[[nodiscard]] Status removeParam(Connection& connection, sqlite3_int64 group,
                                 std::string_view name);

// Records in the change log the removal of every parameter at or below group, whose path is
// groupPath, with its value: group by group from the top, each group's in the order of their
// names. Made before removeGroup, in the same transaction.
[[nodiscard]] Status logSubtreeRemoval(Connection& connection, sqlite3_int64 group,
                                       const std::string& groupPath);

// Removes group, which is not the root, with every group, parameter and attribute below it.
[[nodiscard]] Status removeGroup(Connection& connection, sqlite3_int64 group);

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_REMOVAL_H_
