// The rebuilding of a settings database without its free pages, for SqliteBackend::compact.
// Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_COMPACT_H_
#define VESK_SETTING_SQLITE_COMPACT_H_

#include "SqliteBackend.h"
#include "SqliteConnection.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {

// Runs VACUUM on connection, outside any transaction (the caller holds the write turn), then a
// checkpoint that folds the write-ahead log into the file and empties it where no reader holds it
// back. Sets report's sizes.
[[nodiscard]] Status vacuum(Connection& connection, SqliteBackend::CompactReport& report);

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_COMPACT_H_
