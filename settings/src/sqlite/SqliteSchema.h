// The layout of a settings database file, and the check that a file has it.
//
// A file of ours carries kApplicationId in its header and the schema version in user_version.
// Groups form a tree of rows keyed by (parent, name), the root "/vesk/" being the implicit id 0;
// parameters are keyed by (group, name) and hold their "value" attribute in a column, every other
// attribute in a table of their own. Names, values and attributes are BLOBs, which SQLite orders
// by their bytes. Version 2 adds the change log (setting_change, see SqliteChangeLog.h), version 3
// the history in it and its retention (setting_retention); a file of version 1 or 2 is upgraded
// to the current version, in one transaction, when a writer opens it, and read as it is when
// opened read-only (its history then answers kStoreSchemaMismatch).
// Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_SCHEMA_H_
#define VESK_SETTING_SQLITE_SCHEMA_H_

#include <sqlite3.h>

#include <chrono>
#include <string>

#include "Status.h"

namespace VeskSetting {
namespace sqlite {

inline constexpr int kApplicationId = 0x56534b53;  // "VSKS"
inline constexpr int kSchemaVersion = 3;
inline constexpr int kOldestReadableVersion = 1;  // read-only opening reads back to this one
inline constexpr sqlite3_int64 kRootGroupId = 0;

// Makes db ready for use: a file that holds nothing yet gets the schema; a file of ours of the
// current version is accepted, one of version 1 or 2 is upgraded to it in one transaction; anything
// else is refused untouched — kStoreCorrupt for a file that
// is not a settings database, kStoreSchemaMismatch for one of another version, with the reason
// as its text. Then turns on write-ahead logging and full synchronisation. A file that
// other connections keep locked is waited for up to busyTimeout.
[[nodiscard]] Status prepareDatabase(sqlite3* db, const std::string& path,
                                     std::chrono::milliseconds busyTimeout);

// Makes db, opened read-only, ready for reading without writing to the file: a file of ours of
// the current version or an older readable one is accepted; a file that holds nothing yet gets
// empty tables of the schema in the connection's own temporary, in-memory database, so that it
// reads as an empty store, and empty is set; anything else is refused as prepareDatabase refuses
// it.
[[nodiscard]] Status prepareReadOnly(sqlite3* db, const std::string& path, bool& empty);

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_SCHEMA_H_
