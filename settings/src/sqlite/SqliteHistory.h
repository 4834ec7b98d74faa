// The history of a settings database as its change log holds it (SqliteChangeLog.h): reads of
// the recorded changes, the bounds and the retention, and the checks of a conditional commit.
// Each runs on one connection inside the transaction the caller holds (a read or a write one).
// Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_HISTORY_H_
#define VESK_SETTING_SQLITE_HISTORY_H_

#include <vector>

#include "History.h"
#include "SqliteConnection.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {

// Appends the recorded changes that query selects to out, in its order.
[[nodiscard]] Status readHistory(Connection& connection, const HistoryQuery& query,
                                 std::vector<HistoryEntry>& out);

[[nodiscard]] Status readHistoryBounds(Connection& connection, HistoryBounds& out);

[[nodiscard]] Status readRetention(Connection& connection, HistoryRetention& out);
// Stores retention in the file, inside the write transaction the caller holds.
[[nodiscard]] Status writeRetention(Connection& connection, const HistoryRetention& retention);

// Whether condition holds, inside the write transaction of a batch: the change set this
// transaction makes is not a change "since" anything.
[[nodiscard]] Status checkCondition(Connection& connection, const Precondition& condition,
                                    bool& holds);

// Stamps the rows of the change set of the connection's transaction with the time now, the time
// of its commit, which comes next. Nothing when it has no rows.
[[nodiscard]] Status stampCommitTime(Connection& connection);

// The position of the change set that the connection's transaction made, kNoPosition when it
// kept no row of it (each step undone); read inside that transaction.
[[nodiscard]] Status madePosition(Connection& connection, Position& out);

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_HISTORY_H_
