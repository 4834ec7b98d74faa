// The answers of etcd's watch stream, decoded: each line of the stream is one JSON message, a
// watch answer or a refusal. Internal to the settings library; pure functions, nothing here talks
// to a cluster.

#ifndef VESK_SETTING_ETCD_WATCH_ANSWERS_H_
#define VESK_SETTING_ETCD_WATCH_ANSWERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "EtcdRequests.h"

namespace VeskSetting {
namespace etcd {

// One event of the stream: a put or delete of key at revision. readable is false when its key or
// value is not base64; such an event carries only its revision, which still ends the revision
// before it.
struct WatchEvent {
  bool put = true;
  bool readable = true;
  std::int64_t revision = 0;
  std::string key;
  std::string value;
};

// What one watch answer says.
struct WatchAnswer {
  bool created = false;   // the stream's watch is created
  bool canceled = false;  // the member ended the watch
  // The member's revision and the cluster's id, from the answer's header; clusterId is empty
  // when the header has none.
  bool hasRevision = false;
  std::int64_t revision = 0;
  std::string clusterId;
  // Above 0: the revisions the watch asked for are compacted, and this is the oldest one kept.
  std::int64_t compactRevision = 0;
  std::vector<WatchEvent> events;  // in the stream's order; events without a key-value left out
};

enum class WatchLine { kBlank, kAnswer, kRefusal };

// Decodes one line of the stream: kBlank for a line of white space, kAnswer (with answer set)
// for a watch answer, kRefusal for anything else (an error the gateway sends instead).
WatchLine decodeWatchLine(const std::string& line, WatchAnswer& answer);

// The cluster id of an answer's header, as the gateway spells it; empty when it has none.
std::string clusterIdIn(const Json& answer);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_WATCH_ANSWERS_H_
