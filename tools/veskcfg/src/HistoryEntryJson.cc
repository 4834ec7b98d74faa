/*
 * Turns one history entry into ordered JSON, built up from its author and its two recorded values.
 * The members come out in the order written here, because ordered_json keeps insertion order, and
 * texts go through textJson so that bytes that are not UTF-8 survive.
 */
#include "HistoryEntryJson.h"

#include "HistoryPoint.h"
#include "JsonDocument.h"

namespace veskcfg {

using nlohmann::ordered_json;
using VeskSetting::HistoryEntry;
using VeskSetting::RecordedValue;

const char* historyKindWord(HistoryEntry::Kind kind) {
  switch (kind) {
    case HistoryEntry::Kind::kSet:
      return "set";
    case HistoryEntry::Kind::kUnset:
      return "unset";
    case HistoryEntry::Kind::kRemoved:
      return "rm";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a kind is added.
  return "?";
}

ordered_json recordedValueJson(const RecordedValue& value) {
  switch (value.state) {
    case RecordedValue::State::kAbsent:
      return nullptr;
    case RecordedValue::State::kWhole:
      return textJson(value.bytes);
    case RecordedValue::State::kDigest:
      // In this state bytes holds the digest, not the value, so it is not passed through textJson.
      return {{"sha256", value.bytes}, {"length", value.length}};
  }
  return nullptr;
}

ordered_json authorJson(const VeskSetting::Author& author) {
  return {{"user", textJson(author.user)},       {"uid", author.uid},
          {"host", textJson(author.host)},       {"pid", author.pid},
          {"program", textJson(author.program)}, {"actingFor", textJson(author.actingFor)}};
}

ordered_json historyEntryJson(const HistoryEntry& entry) {
  return {{"position", entry.position},
          {"index", entry.index},
          {"time", timeText(entry.timeMs)},
          {"kind", historyKindWord(entry.kind)},
          {"path", textJson(entry.path)},
          {"before", recordedValueJson(entry.before)},
          {"after", recordedValueJson(entry.after)},
          {"author", authorJson(entry.author)}};
}

}  // namespace veskcfg
