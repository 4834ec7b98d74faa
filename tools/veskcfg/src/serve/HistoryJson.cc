#include "serve/HistoryJson.h"

#include "HistoryPoint.h"
#include "JsonDocument.h"

namespace veskcfg {

using nlohmann::ordered_json;
using VeskSetting::HistoryEntry;
using VeskSetting::RecordedValue;

ordered_json recordedValueJson(const RecordedValue& value) {
  switch (value.state) {
    case RecordedValue::State::kAbsent:
      return nullptr;
    case RecordedValue::State::kWhole:
      return textJson(value.bytes);
    case RecordedValue::State::kDigest:
      return {{"sha256", value.bytes}, {"length", value.length}};
  }
  return nullptr;
}

ordered_json authorJson(const VeskSetting::Author& author) {
  return {{"user", textJson(author.user)},       {"uid", author.uid},
          {"host", textJson(author.host)},       {"pid", author.pid},
          {"program", textJson(author.program)}, {"actingFor", textJson(author.actingFor)}};
}

namespace {

const char* kindWord(HistoryEntry::Kind kind) {
  switch (kind) {
    case HistoryEntry::Kind::kSet:
      return "set";
    case HistoryEntry::Kind::kUnset:
      return "unset";
    case HistoryEntry::Kind::kRemoved:
      return "rm";
  }
  return "set";
}

}  // namespace

ordered_json changeSetsJson(const std::vector<HistoryEntry>& entries) {
  ordered_json sets = ordered_json::array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const HistoryEntry& entry = entries[i];
    if (i == 0 || entries[i - 1].position != entry.position) {
      sets.push_back({{"position", entry.position},
                      {"time", timeText(entry.timeMs)},
                      {"timeMs", entry.timeMs},
                      {"author", authorJson(entry.author)},
                      {"changes", ordered_json::array()}});
    }
    sets.back()["changes"].push_back({{"position", entry.position},
                                      {"index", entry.index},
                                      {"time", timeText(entry.timeMs)},
                                      {"kind", kindWord(entry.kind)},
                                      {"path", textJson(entry.path)},
                                      {"before", recordedValueJson(entry.before)},
                                      {"after", recordedValueJson(entry.after)},
                                      {"author", authorJson(entry.author)}});
  }
  return sets;
}

}  // namespace veskcfg
