/*
 * Folds a flat list of recorded changes into change sets in one pass; an empty list gives an empty
 * array.
 */
#include "serve/HistoryJson.h"

#include "HistoryEntryJson.h"
#include "HistoryPoint.h"

namespace veskcfg {

using nlohmann::ordered_json;
using VeskSetting::HistoryEntry;

ordered_json changeSetsJson(const std::vector<HistoryEntry>& entries) {
  ordered_json sets = ordered_json::array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const HistoryEntry& entry = entries[i];
    // Only neighbours are compared: positions 7, 7, 5 give two sets, while 7, 5, 7 would give
    // three.
    if (i == 0 || entries[i - 1].position != entry.position) {
      sets.push_back({{"position", entry.position},
                      {"time", timeText(entry.timeMs)},
                      {"timeMs", entry.timeMs},
                      {"author", authorJson(entry.author)},
                      {"changes", ordered_json::array()}});
    }
    sets.back()["changes"].push_back(historyEntryJson(entry));
  }
  return sets;
}

}  // namespace veskcfg
