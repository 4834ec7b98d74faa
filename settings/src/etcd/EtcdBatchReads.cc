#include "EtcdBatchReads.h"

#include <cstdint>

#include "EtcdLayout.h"
#include "EtcdReads.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "SettingPaths.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// Whether the cluster holds the group at groupPath, not the root.
Outcome clusterHasGroup(Client& client, const std::string& groupPath, bool& exists) {
  const Lineage lineage(groupPath);
  Json answer;
  Outcome outcome = callHonouring(
      client, kRangePath, existenceProbe(lineage.groupKey(lineage.depth())).toJson(), answer);
  if (!outcome.ok()) return outcome;
  std::int64_t count = 0;
  if (!readCount(answer, count)) return malformedAnswer();
  exists = count > 0;
  return kStoreOk;
}

}  // namespace

Outcome readInBatch(Client& client, const PendingWrites& pending, const std::string& parameterPath,
                    std::string& value) {
  const PendingWrites::Attributes* written = pending.find(parameterPath);
  if (written != nullptr) {
    const auto text = written->find("value");
    if (text != written->end()) {
      value = text->second;
      return kStoreOk;
    }
  }
  const std::string group(paths::parentOf(parameterPath));
  Outcome outcome = kStoreNoSuchGroup;
  if (!pending.hidesGroup(group)) {
    outcome = readParameter(client, parameterPath, value, 0);
    // Removed on its own: its group is there, the parameter is not.
    if (outcome.ok() && pending.hidesParam(parameterPath)) outcome = kStoreNoSuchParam;
  }
  if (written != nullptr &&
      (outcome.code() == kStoreNoSuchParam || outcome.code() == kStoreNoSuchGroup)) {
    value.clear();  // written without a value: the batch creates it empty
    outcome = kStoreOk;
  } else if (outcome.code() == kStoreNoSuchGroup && pending.createsGroup(group)) {
    outcome = kStoreNoSuchParam;
  }
  return outcome;
}

Outcome batchHasGroup(Client& client, const PendingWrites& pending, const std::string& groupPath,
                      bool& exists) {
  exists = pending.createsGroup(groupPath);
  if (exists || pending.hidesGroup(groupPath)) return kStoreOk;
  return clusterHasGroup(client, groupPath, exists);
}

Outcome inBatch(Outcome outcome, const PendingWrites& pending, const std::string& groupPath) {
  if (outcome.code() == kStoreNoSuchGroup && pending.createsGroup(groupPath)) return kStoreOk;
  return outcome;
}

}  // namespace etcd
}  // namespace VeskSetting
