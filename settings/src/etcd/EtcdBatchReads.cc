#include "EtcdBatchReads.h"

#include <cstdint>
#include <utility>

#include "EtcdExchangeFailure.h"
#include "EtcdLayout.h"
#include "EtcdReads.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "EtcdSnapshot.h"
#include "SettingPaths.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// The revision that the batch reads at: that of its first read of the cluster.
Status batchRevision(Client& client, PendingWrites& pending, std::int64_t& revision) {
  revision = pending.reads().revision();
  if (revision != 0) return kStoreOk;
  Status outcome = currentRevision(client, revision);
  if (outcome.ok()) pending.reads().setRevision(revision);
  return outcome;
}

// A read of the batch at its revision: one compacted away cannot be read again.
Status atBatchRevision(Status outcome, const PendingWrites& pending) {
  if (outcome.code() != kRevisionCompacted) return outcome;
  return {kStoreConflict, "the revision " + std::to_string(pending.reads().revision()) +
                              " that this batch reads at was compacted away; nothing of the "
                              "batch was applied, run it again"};
}

// Records that the batch read whether the group at the end of lineage exists.
void noteGroup(PendingWrites& pending, const Lineage& lineage) {
  if (lineage.depth() > 0) pending.reads().addKey(lineage.groupKey(lineage.depth()));
}

// Whether the cluster holds the group at groupPath, not the root, at the batch's revision.
Status clusterHasGroup(Client& client, PendingWrites& pending, const std::string& groupPath,
                       bool& exists) {
  const Lineage lineage(groupPath);
  std::int64_t revision = 0;
  Status outcome = batchRevision(client, pending, revision);
  if (!outcome.ok()) return outcome;
  noteGroup(pending, lineage);
  Json answer;
  outcome = callAfterRollingForward(
      client, kRangePath, existenceProbe(lineage.groupKey(lineage.depth()), revision).toJson(),
      answer);
  if (!outcome.ok()) return atBatchRevision(std::move(outcome), pending);
  std::int64_t count = 0;
  if (!readCount(answer, count)) return malformedAnswer();
  exists = count > 0;
  return kStoreOk;
}

// A listing's outcome in the batch's tree: a group that only the batch creates exists.
Status inBatch(Status outcome, const PendingWrites& pending, const std::string& groupPath) {
  if (outcome.code() == kStoreNoSuchGroup && pending.createsGroup(groupPath)) return kStoreOk;
  return atBatchRevision(std::move(outcome), pending);
}

}  // namespace

Status readInBatch(Client& client, PendingWrites& pending, const std::string& parameterPath,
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
  Status outcome = kStoreNoSuchGroup;
  if (!pending.hidesGroup(group)) {
    std::int64_t revision = 0;
    outcome = batchRevision(client, pending, revision);
    if (!outcome.ok()) return outcome;
    const Lineage lineage(group);
    noteGroup(pending, lineage);
    pending.reads().addKey(
        parameterPrefix(lineage.id(lineage.depth())).append(paths::nameOf(parameterPath)));
    outcome = atBatchRevision(readParameter(client, parameterPath, value, revision), pending);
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

Status batchHasGroup(Client& client, PendingWrites& pending, const std::string& groupPath,
                     bool& exists) {
  exists = pending.createsGroup(groupPath);
  if (exists || pending.hidesGroup(groupPath)) return kStoreOk;
  return clusterHasGroup(client, pending, groupPath, exists);
}

Status listSubGroupsInBatch(Client& client, int pageSize, PendingWrites& pending,
                            const std::string& groupPath, std::list<std::string>& subGroups) {
  Status outcome = kStoreNoSuchGroup;
  if (!pending.hidesGroup(groupPath)) {
    std::int64_t revision = 0;
    outcome = batchRevision(client, pending, revision);
    if (!outcome.ok()) return outcome;
    const Lineage lineage(groupPath);
    const std::string prefix = subGroupPrefix(lineage.id(lineage.depth()));
    noteGroup(pending, lineage);
    pending.reads().addRange(prefix, prefixEnd(prefix));
    outcome = listSubGroups(client, pageSize, groupPath, revision, subGroups);
  }
  outcome = inBatch(std::move(outcome), pending, groupPath);
  if (outcome.ok()) pending.overlaySubGroups(groupPath, subGroups);
  return outcome;
}

Status listParamsInBatch(Client& client, int pageSize, PendingWrites& pending,
                         const std::string& groupPath, std::list<std::string>& names,
                         std::list<std::string>& values) {
  Status outcome = kStoreNoSuchGroup;
  if (!pending.hidesGroup(groupPath)) {
    std::int64_t revision = 0;
    outcome = batchRevision(client, pending, revision);
    if (!outcome.ok()) return outcome;
    const Lineage lineage(groupPath);
    const std::string prefix = parameterPrefix(lineage.id(lineage.depth()));
    noteGroup(pending, lineage);
    pending.reads().addRange(prefix, prefixEnd(prefix));
    outcome = listParameters(client, pageSize, groupPath, revision, names, values);
  }
  outcome = inBatch(std::move(outcome), pending, groupPath);
  if (outcome.ok()) pending.overlayParams(groupPath, names, values);
  return outcome;
}

}  // namespace etcd
}  // namespace VeskSetting
