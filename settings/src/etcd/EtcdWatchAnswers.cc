/*
 * Turns one line of the watch stream into a WatchAnswer, and keeps no state between calls. The
 * line is parsed without parse exceptions, so broken JSON ends up as a refusal. The header, the
 * compaction mark and the events are then read from the "result" object.
 */
#include "EtcdWatchAnswers.h"

namespace VeskSetting {
namespace etcd {
namespace {

void decodeEvents(const Json& events, std::vector<WatchEvent>& out) {
  for (const Json& event : events) {
    if (!event.is_object()) continue;
    const auto kv = event.find("kv");
    if (kv == event.end() || !kv->is_object()) continue;
    WatchEvent& added = out.emplace_back();
    if (!readNumber(*kv, "mod_revision", added.revision)) added.revision = -1;
    // The key may have decoded before the value failed, so both are cleared and no half-read event
    // is passed on.
    if (!readBytes(*kv, "key", added.key) || !readBytes(*kv, "value", added.value)) {
      added.readable = false;
      added.key.clear();
      added.value.clear();
      continue;
    }
    const auto type = event.find("type");
    // The gateway's JSON omits fields at their default, and PUT is the default type, so a missing
    // type means a put.
    added.put = type == event.end() || !type->is_string() || *type != "DELETE";
  }
}

}  // namespace

WatchLine decodeWatchLine(const std::string& line, WatchAnswer& answer) {
  if (line.find_first_not_of(" \r\t") == std::string::npos) return WatchLine::kBlank;
  const Json message = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  const Json* result = nullptr;
  if (message.is_object()) {
    const auto found = message.find("result");
    if (found != message.end() && found->is_object()) result = &*found;
  }
  if (result == nullptr) return WatchLine::kRefusal;
  answer = WatchAnswer();
  answer.created = readFlag(*result, "created");
  answer.canceled = readFlag(*result, "canceled");
  answer.hasRevision = readRevision(*result, answer.revision);
  if (answer.hasRevision) answer.clusterId = clusterIdIn(*result);
  if (!readNumber(*result, "compact_revision", answer.compactRevision)) answer.compactRevision = 0;
  const auto events = result->find("events");
  if (events != result->end() && events->is_array()) decodeEvents(*events, answer.events);
  return WatchLine::kAnswer;
}

std::string clusterIdIn(const Json& answer) {
  const auto header = answer.find("header");
  if (header == answer.end() || !header->is_object()) return std::string();
  const auto id = header->find("cluster_id");
  if (id == header->end()) return std::string();
  if (id->is_string()) return id->get<std::string>();
  // A numeric id becomes its digits, so 42 and "42" compare equal.
  return id->is_number() ? id->dump() : std::string();
}

}  // namespace etcd
}  // namespace VeskSetting
