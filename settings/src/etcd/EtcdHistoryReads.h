// The reads of an etcd store's history (EtcdHistory.h): a query, the bounds, and whether a group
// changed since a position. Each reads the head first and everything after at the head's
// revision, so that it sees one state of the history however others write and trim meanwhile, and
// reads only the records it needs: record keys are numbered in the order of their positions (and
// of their times, which never fall), so a position or a time is found by a binary search and a
// page of records by one range.

#ifndef VESK_SETTING_ETCD_HISTORY_READS_H_
#define VESK_SETTING_ETCD_HISTORY_READS_H_

#include <string>
#include <vector>

#include "EtcdClient.h"
#include "EtcdFailure.h"
#include "EtcdHistory.h"
#include "History.h"

namespace VeskSetting {
namespace etcd {

// Appends the entries that query selects to out, in its order (Setting::history).
Status readHistory(Client& client, const HistoryQuery& query, std::vector<HistoryEntry>& out);

// What the history spans now.
Status readHistoryBounds(Client& client, HistoryBounds& out);

// Whether a change set recorded after position, up to state's head, changed anything at or below
// groupPath (a removal of a group above it included); changed also when the history no longer
// holds every change set after position, since it then cannot tell.
Status changedSince(Client& client, const HistoryState& state, const std::string& groupPath,
                    Position position, bool& changed);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_HISTORY_READS_H_
