// The change log of a settings database: a row for each write and removal, appended in the
// transaction of the change itself, so that a batch's rows become visible with its commit, all at
// once. Rows are numbered in the order of the commits (seq); the log keeps at least the newest
// kChangeLogRows of them, which is what lets a subscriber in any process tell what changed since
// the last row it read, or that the rows it needs are gone. Every kChangeLogTrimEvery-th append
// trims the rows older than those, so that most writes change no page of the log but its newest.
// Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_CHANGE_LOG_H_
#define VESK_SETTING_SQLITE_CHANGE_LOG_H_

#include <sqlite3.h>

#include <memory>
#include <string_view>
#include <vector>

#include "Setting.h"
#include "SqliteConnection.h"

namespace VeskSetting {
namespace sqlite {

inline constexpr sqlite3_int64 kChangeLogRows = 10000;
inline constexpr sqlite3_int64 kChangeLogTrimEvery = 64;

// Appends a change, inside the transaction that connection holds, and trims the log.
[[nodiscard]] int logChange(Connection& connection, Change::Kind kind, std::string_view path,
                            std::string_view value);

// What a read of the log found after a given row.
struct LogRead {
  sqlite3_int64 newest = 0;  // the newest row's number, 0 for an empty log
  bool missed = false;       // rows after the given one were trimmed, or the log started anew
  std::vector<std::shared_ptr<const Change>> changes;  // the rows after it, oldest first
};

// The number of the newest row, in one read of its own. kStoreSchemaMismatch for a file whose
// version predates the log.
[[nodiscard]] int newestChange(Connection& connection, sqlite3_int64& newest);

// The rows after row `after`, in one read transaction of its own (so that each batch's rows are
// read whole); when some of them were trimmed, none are read and missed is set.
[[nodiscard]] int readChanges(Connection& connection, sqlite3_int64 after, LogRead& read);

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_CHANGE_LOG_H_
