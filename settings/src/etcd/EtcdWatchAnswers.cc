#include "EtcdWatchAnswers.h"

#include <exception>

#include "Base64.h"

namespace VeskSetting {
namespace etcd {
namespace {

// A number of the gateway's JSON: a string of digits, or missing for 0.
std::int64_t numberIn(const Json& object, const char* field) {
  const auto found = object.find(field);
  if (found == object.end()) return 0;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (!found->is_string()) return -1;
  try {
    return std::stoll(found->get_ref<const std::string&>());
  } catch (const std::exception&) {
    return -1;
  }
}

// Bytes of the gateway's JSON, base64 in a string, or missing for none.
bool bytesIn(const Json& object, const char* field, std::string& out) {
  out.clear();
  const auto found = object.find(field);
  if (found == object.end()) return true;
  return found->is_string() && base64Decode(found->get_ref<const std::string&>(), out);
}

void decodeEvents(const Json& events, std::vector<WatchEvent>& out) {
  for (const Json& event : events) {
    if (!event.is_object()) continue;
    const auto kv = event.find("kv");
    if (kv == event.end() || !kv->is_object()) continue;
    WatchEvent& added = out.emplace_back();
    added.revision = numberIn(*kv, "mod_revision");
    if (!bytesIn(*kv, "key", added.key) || !bytesIn(*kv, "value", added.value)) {
      added.readable = false;
      added.key.clear();
      added.value.clear();
      continue;
    }
    added.put = event.value("type", std::string("PUT")) != "DELETE";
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
  answer.created = result->value("created", false);
  answer.canceled = result->value("canceled", false);
  answer.hasRevision = readRevision(*result, answer.revision);
  if (answer.hasRevision) answer.clusterId = clusterIdIn(*result);
  answer.compactRevision = numberIn(*result, "compact_revision");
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
  return id->is_number() ? id->dump() : std::string();
}

}  // namespace etcd
}  // namespace VeskSetting
