// The JSON form of one recorded change of the store's history, which veskcfg log --json prints
// one a line and the console's API gives inside its change sets (serve/HistoryJson.h):
//   {"position": 12, "index": 0, "time": "2026-12-25T14:00:00.000Z", "kind": "set",
//    "path": "/vesk/net/port", "before": "443", "after": "444",
//    "author": {"user": "ops", "uid": 1000, "host": "db1", "pid": 4242, "program": "veskcfg",
//               "actingFor": "alice"}}
// "kind" is "set", "unset" or "rm" (a group removed). A value is null when there was no
// parameter, a string (or {"base64": ...} when it is not UTF-8) when the history holds it whole,
// and {"sha256": HEX, "length": N} when only its digest is kept. Paths and the author's texts are
// byte-safe as in export. One function makes it, so that the two never drift apart.

#ifndef VESKCFG_HISTORY_ENTRY_JSON_H_
#define VESKCFG_HISTORY_ENTRY_JSON_H_

#include <nlohmann/json.hpp>

#include "History.h"

namespace veskcfg {

// The word a change's kind is shown as, in log's lines and in the JSON: "set", "unset", "rm".
const char* historyKindWord(VeskSetting::HistoryEntry::Kind kind);

// A recorded value: null, its text, or its digest and length, as above.
nlohmann::ordered_json recordedValueJson(const VeskSetting::RecordedValue& value);

// An author: its user, uid, host, pid, program and the party it acted for, in that order.
nlohmann::ordered_json authorJson(const VeskSetting::Author& author);

// One recorded change, in the form above.
nlohmann::ordered_json historyEntryJson(const VeskSetting::HistoryEntry& entry);

}  // namespace veskcfg

#endif  // VESKCFG_HISTORY_ENTRY_JSON_H_
