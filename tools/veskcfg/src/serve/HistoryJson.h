// The JSON form of the store's history, as the console's API gives it.
//
// One recorded change is in the form of veskcfg log --json (HistoryEntryJson.h).
//
// A change set groups the changes of one position, which share their time and author:
//   {"position": 12, "time": "...", "timeMs": 1767571200000, "author": {...},
//    "changes": [change, ...]}
// "timeMs" being the time in ms since 1970, UTC, for a page to show in its own time zone.

#ifndef VESKCFG_SERVE_HISTORY_JSON_H_
#define VESKCFG_SERVE_HISTORY_JSON_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "HistoryEntryJson.h"

namespace veskcfg {

// The change sets of entries, which come ordered by position (either way), in their order.
nlohmann::ordered_json changeSetsJson(const std::vector<VeskSetting::HistoryEntry>& entries);

}  // namespace veskcfg

#endif  // VESKCFG_SERVE_HISTORY_JSON_H_
