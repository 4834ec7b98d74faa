// The JSON form of the store's history, as the console's API gives it.
//
// One recorded change, in the form of veskcfg log --json:
//   {"position": 12, "index": 0, "time": "2026-12-25T14:00:00.000Z", "kind": "set",
//    "path": "/vesk/net/port", "before": "443", "after": "444",
//    "author": {"user": "ops", "uid": 1000, "host": "db1", "pid": 4242, "program": "veskcfg",
//               "actingFor": "alice"}}
// "kind" is "set", "unset" or "rm" (a group removed). A value is null when there was no
// parameter, a string (or {"base64": ...} when it is not UTF-8) when the history holds it whole,
// and {"sha256": HEX, "length": N} when only its digest is kept. Paths are byte-safe as in
// export.
//
// A change set groups the changes of one position, which share their time and author:
//   {"position": 12, "time": "...", "timeMs": 1767571200000, "author": {...},
//    "changes": [change, ...]}
// "timeMs" being the time in ms since 1970, UTC, for a page to show in its own time zone.

#ifndef VESKCFG_SERVE_HISTORY_JSON_H_
#define VESKCFG_SERVE_HISTORY_JSON_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "History.h"

namespace veskcfg {

nlohmann::ordered_json recordedValueJson(const VeskSetting::RecordedValue& value);
nlohmann::ordered_json authorJson(const VeskSetting::Author& author);

// The change sets of entries, which come ordered by position (either way), in their order.
nlohmann::ordered_json changeSetsJson(const std::vector<VeskSetting::HistoryEntry>& entries);

}  // namespace veskcfg

#endif  // VESKCFG_SERVE_HISTORY_JSON_H_
