/*
 * Prints recorded changes, one line each, as text or JSON. runLog first turns the two typed bounds
 * into a HistoryQuery, then opens the store, reads the matching entries, sorts them and writes
 * them out. A status other than kExitOk from parsing, opening or reading is returned at once,
 * before an entry is printed.
 */
#include "LogCommand.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "HistoryEntryJson.h"
#include "JsonDocument.h"
#include "ShownText.h"

namespace veskcfg {
namespace {

using VeskSetting::HistoryEntry;
using VeskSetting::RecordedValue;

// user@host program[pid], and the party it acted for.
std::string authorText(const VeskSetting::Author& author) {
  // The numeric id stands in when the user name is empty: uid 1000 gives "uid1000@host".
  std::string text = author.user.empty() ? "uid" + std::to_string(author.uid) : author.user;
  text += "@" + author.host + " " + author.program + "[" + std::to_string(author.pid) + "]";
  if (!author.actingFor.empty()) text += " (for " + shownText(author.actingFor) + ")";
  return text;
}

// After the kind's word, a set over an existing value reads "path old -> new", while one with no
// value before it reads "path new". An unset shows the value it took away, and kRemoved shows the
// path alone.
std::string changeText(const HistoryEntry& entry) {
  std::string text = std::string(historyKindWord(entry.kind)) + " " + shownText(entry.path);
  switch (entry.kind) {
    case HistoryEntry::Kind::kSet:
      if (entry.before.state != RecordedValue::State::kAbsent) {
        text += " " + shownValue(entry.before) + " ->";
      }
      return text + " " + shownValue(entry.after);
    case HistoryEntry::Kind::kUnset:
      return text + " " + shownValue(entry.before);
    case HistoryEntry::Kind::kRemoved:
      break;
  }
  return text;
}

// Sets one end of query from a point typed as --since or --until.
int setEnd(CommandContext& context, const std::string& option, const std::string& text, bool since,
           VeskSetting::HistoryQuery& query) {
  // An empty text leaves this end of the query at its default.
  if (text.empty()) return kExitOk;
  HistoryPoint point;
  std::string error;
  if (!parseHistoryPoint(text, point, error)) {
    return context.refuse(kExitUsage, "log " + option + ": " + error);
  }
  // A point fills either the time or the position field of its end; the other keeps its default.
  if (point.isTime) {
    (since ? query.sinceTimeMs : query.untilTimeMs) = point.timeMs;
  } else {
    (since ? query.since : query.until) = point.position;
  }
  return kExitOk;
}

}  // namespace

int runLog(CommandContext& context) {
  const Invocation& invocation = context.invocation;
  VeskSetting::HistoryQuery query;
  // Both ends are parsed before context.open, so a mistyped point is refused as a usage error
  // without opening the store.
  int status = setEnd(context, "--since", invocation.history.since, true, query);
  if (status == kExitOk)
    status = setEnd(context, "--until", invocation.history.until, false, query);
  if (status != kExitOk) return status;
  query.user = invocation.history.author;
  query.limit = invocation.history.limit;
  query.newestFirst = true;
  status = context.open(false);
  if (status != kExitOk) return status;
  query.groupPath = context.groupPath(invocation.group);
  std::vector<HistoryEntry> entries;
  status = context.readHistory(query, entries);
  if (status != kExitOk) return status;
  // Newest change set first, and within one the changes in the order they were made.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) {
                     // Positions 6 and 7 with indexes 0 and 1 come out as 7/0, 7/1, 6/0, 6/1.
                     return a.position != b.position ? a.position > b.position : a.index < b.index;
                   });
  for (const HistoryEntry& entry : entries) {
    if (invocation.json) {
      // Without indentation an entry stays on a single line, so the output can be parsed line by
      // line.
      context.out << jsonText(historyEntryJson(entry), false) << "\n";
    } else {
      context.out << entry.position << "  " << timeText(entry.timeMs) << "  "
                  << authorText(entry.author) << "  " << changeText(entry) << "\n";
    }
  }
  return kExitOk;
}

}  // namespace veskcfg
