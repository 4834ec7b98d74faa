/*
 * Gives the etcd tests two ways to the same data: raw requests through a client of their own,
 * which bypass the store, and readTree, which goes through a backend. The raw helpers each build a
 * client for one task, send JSON requests and reduce the answer to a store code or to plain
 * strings. Nothing is kept between calls, so they can be mixed freely with a backend under test.
 */
#include "EtcdTestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <list>
#include <string_view>
#include <utility>

#include "EtcdClient.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"
#include "Setting.h"

namespace vesk_test {

using VeskSetting::etcd::Json;

std::vector<std::string> endpointsFrom(const char* name) {
  std::vector<std::string> endpoints;
  const char* text = std::getenv(name);
  // Without this check an empty variable would yield one empty endpoint instead of none.
  if (text == nullptr || *text == '\0') return endpoints;
  std::string_view list = text;
  for (;;) {
    const std::size_t comma = list.find(',');
    // For "a:1,b:2" the first round takes "a:1" and removes it with its comma; the second finds no
    // comma, takes the rest and returns. An empty item between commas is kept as an empty
    // endpoint, so it counts towards the number that a fixture expects.
    endpoints.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return endpoints;
    list.remove_prefix(comma + 1);
  }
}

VeskSetting::EtcdOptions testOptions(std::vector<std::string> endpoints) {
  VeskSetting::EtcdOptions options;
  options.endpoints = std::move(endpoints);
  options.connectTimeoutMs = 1000;
  options.requestTimeoutMs = 4000;
  return options;
}

int wipeSettings(const VeskSetting::EtcdOptions& options) {
  VeskSetting::etcd::Client client(options);
  // The two roots are deleted by separate requests, not atomically: if the first fails, the second
  // root is left as it was.
  for (const std::string_view prefix :
       {VeskSetting::etcd::kParamRoot, VeskSetting::etcd::kMetaRoot}) {
    VeskSetting::etcd::Range range;
    range.key = std::string(prefix);
    range.end = VeskSetting::etcd::prefixEnd(prefix);
    Json answer;
    const int code =
        client.call(VeskSetting::etcd::kDeleteRangePath, range.toJson(), answer).code();
    if (code != VeskSetting::kStoreOk) return code;
  }
  return VeskSetting::kStoreOk;
}

namespace {

std::vector<VeskSetting::etcd::KeyValue> rawRange(const VeskSetting::EtcdOptions& options,
                                                  VeskSetting::etcd::Range range) {
  VeskSetting::etcd::Client client(options);
  Json answer;
  std::vector<VeskSetting::etcd::KeyValue> found;
  // A failed request leaves the list empty, so callers cannot tell it from a range without keys. A
  // test that expects no keys should bear this in mind.
  if (client.call(VeskSetting::etcd::kRangePath, range.toJson(), answer).ok()) {
    VeskSetting::etcd::readKeyValues(answer, found);
  }
  return found;
}

}  // namespace

std::string rawValue(const VeskSetting::EtcdOptions& options, const std::string& key) {
  VeskSetting::etcd::Range range;
  // With no range end set, the request covers just this one key, so the first entry found is the
  // answer.
  range.key = key;
  const auto found = rawRange(options, range);
  return found.empty() ? std::string("<none>") : found.front().value;
}

std::vector<std::string> rawKeys(const VeskSetting::EtcdOptions& options,
                                 const std::string& prefix) {
  VeskSetting::etcd::Range range;
  range.key = prefix;
  range.end = VeskSetting::etcd::prefixEnd(prefix);
  range.keysOnly = true;
  std::vector<std::string> keys;
  for (auto& entry : rawRange(options, range)) keys.push_back(std::move(entry.key));
  return keys;
}

int rawPut(const VeskSetting::EtcdOptions& options, const std::string& key,
           const std::string& value) {
  VeskSetting::etcd::Client client(options);
  // The empty first list means no comparisons, and etcd takes a transaction without conditions as
  // successful, so the put is applied unconditionally.
  const Json request = VeskSetting::etcd::transaction(
      Json::array(), Json::array({VeskSetting::etcd::putOperation(key, value)}));
  Json answer;
  return client.call(VeskSetting::etcd::kTxnPath, request, answer).code();
}

int rawDelete(const VeskSetting::EtcdOptions& options, const std::string& key) {
  VeskSetting::etcd::Client client(options);
  VeskSetting::etcd::Range range;
  range.key = key;
  Json answer;
  return client.call(VeskSetting::etcd::kDeleteRangePath, range.toJson(), answer).code();
}

int compactHistory(const VeskSetting::EtcdOptions& options) {
  VeskSetting::etcd::Client client(options);
  // This read serves only to learn the current revision, which etcd reports with its answer. The
  // key "/" need not exist, and countOnly keeps the answer small.
  VeskSetting::etcd::Range probe;
  probe.key = "/";
  probe.countOnly = true;
  Json answer;
  int code = client.call(VeskSetting::etcd::kRangePath, probe.toJson(), answer).code();
  std::int64_t revision = 0;
  if (code == VeskSetting::kStoreOk && !VeskSetting::etcd::readRevision(answer, revision)) {
    code = VeskSetting::kStoreFailed;
  }
  if (code != VeskSetting::kStoreOk) return code;
  // The physical flag makes etcd answer only after the compacted entries are removed from its
  // database, so the caller need not wait any further.
  return client.call("/v3/kv/compaction", Json{{"revision", revision}, {"physical", true}}, answer)
      .code();
}

int readTree(VeskSetting::SettingBackend& backend, const std::string& group,
             std::map<std::string, std::string>& params) {
  std::list<std::string> names, values, subGroups;
  int code = backend.getGroupParams(group, names, values).code();
  // This applies at every level of the recursion, so a subgroup that vanishes between its listing
  // and its read is passed over and does not fail the whole read.
  if (code == VeskSetting::kStoreNoSuchGroup) return 0;
  if (code == 0) code = backend.getGroupSubGroups(group, subGroups).code();
  // Names and values are parallel lists, and only the end of names is tested, so the backend must
  // return as many values as names.
  for (auto name = names.begin(), value = values.begin(); name != names.end(); ++name, ++value) {
    // No separator is added, so group must end with a slash: "/vesk/net/" and "port" give
    // "/vesk/net/port". Subgroups are passed on as listed, so they must be full paths of the same
    // form.
    params[group + *name] = *value;
  }
  for (const std::string& sub : subGroups) {
    // After the first failure the remaining subgroups are skipped, but params keeps what was added
    // before it; its content is complete only when the answer is 0.
    if (code == 0) code = readTree(backend, sub, params);
  }
  return code;
}

}  // namespace vesk_test
