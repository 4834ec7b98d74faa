// The change log of a settings database, which is also its history: a row for each change that a
// write, removal or batch made, appended in the transaction of the change itself, so that a
// batch's rows become visible with its commit, all at once, and history and data never disagree.
// Rows are numbered in the order of the commits (seq). The rows of one transaction are one change
// set, whose position is the seq of its first row (a row's index in its change set is seq minus
// position), with the commit's time and author, and each changed parameter's value before and
// after (whole up to the retention's maxValueBytes, else by SHA-256 digest and length). Rows of a
// file of version 2, from before the history, have position 0: subscribers read them, the history
// does not. Each commit that made a change set first trims the oldest change sets beyond the
// retention (stored in the file, setting_retention), whole change sets of at most kTrimStepRows
// rows in all (more when one change set is larger), never the newest change set; so the log is
// within the retention after every commit but when the retention was lowered by more than that,
// which later commits catch up with. Subscribers in any process read the rows after the last one
// they read, or learn that those are gone.
// Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_CHANGE_LOG_H_
#define VESK_SETTING_SQLITE_CHANGE_LOG_H_

#include <sqlite3.h>

#include <memory>
#include <string_view>
#include <vector>

#include "History.h"
#include "SettingTypes.h"
#include "SqliteConnection.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {

inline constexpr sqlite3_int64 kTrimStepRows = 256;

// Appends a change, inside the write transaction that connection holds (the first of a
// transaction starts its change set, see Connection::ChangeSet).
// before and after are the parameter's "value" attribute before and after the change, null for
// none (no such parameter, or a group's removal).
// A kUnset that belowRemovedGroup marks is one of the removals that a group's removal records
// before its own kRemoved row: the history holds it, subscribers are told the kRemoved alone.
[[nodiscard]] Status logChange(Connection& connection, Change::Kind kind, std::string_view path,
                               const std::string_view* before, const std::string_view* after,
                               bool belowRemovedGroup = false);

// Trims the log, inside the write transaction that connection holds, until it is within the
// retention or holds the newest change set alone; whole change sets, until at least maxRows rows
// went (0: without end). removed counts the rows it took out.
[[nodiscard]] Status trimChanges(Connection& connection, sqlite3_int64 maxRows,
                                 sqlite3_int64& removed);

// Prepares a statement of the log or the history when it is first used on the connection. A file
// without their tables or columns is one of a version before them (kStoreSchemaMismatch); a
// statement that fails otherwise finds the file damaged (kStoreCorrupt).
[[nodiscard]] Status readyLogStatement(Connection& connection, Statement& statement,
                                       std::string_view sql);

// What a read of the log found after a given row.
struct LogRead {
  sqlite3_int64 newest = 0;  // the newest row's number, 0 for an empty log
  bool missed = false;       // rows after the given one are gone, or cannot be told whole
  std::vector<std::shared_ptr<const Change>> changes;  // the rows after it, oldest first
};

// The number of the newest row, in one read of its own. kStoreSchemaMismatch for a file whose
// version predates the log.
[[nodiscard]] Status newestChange(Connection& connection, sqlite3_int64& newest);

// The rows after row `after`, in one read transaction of its own (so that each batch's rows are
// read whole); when some of them were trimmed, none are read and missed is set. A value the log
// holds by its digest is told as the parameter holds it in the same read, when that value has the
// digest still; otherwise (it changed again since) missed is set, for a resync.
[[nodiscard]] Status readChanges(Connection& connection, sqlite3_int64 after, LogRead& read);

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_CHANGE_LOG_H_
