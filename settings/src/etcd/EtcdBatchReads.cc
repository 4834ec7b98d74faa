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

// Starts a read of the cluster by the batch at or below the group at the end of lineage: the
// batch's revision, and the record that the batch read whether that group exists.
Status startRead(Client& client, PendingWrites& pending, const Lineage& lineage,
                 std::int64_t& revision) {
  Status outcome = batchRevision(client, pending, revision);
  if (outcome.ok() && lineage.depth() > 0) {
    pending.reads().addKey(lineage.groupKey(lineage.depth()));
  }
  return outcome;
}

// Starts a listing by the batch of groupPath's entries, those under the prefix that entriesOf
// gives for the group's id. Reads nothing (listed false) when a removal of the batch hides the
// group; otherwise startRead, and the record that the batch read the group's entries.
Status startListing(Client& client, PendingWrites& pending, const std::string& groupPath,
                    std::string (*entriesOf)(const Id&), bool& listed, std::int64_t& revision) {
  listed = !pending.hidesGroup(groupPath);
  if (!listed) return kStoreOk;
  const Lineage lineage(groupPath);
  Status outcome = startRead(client, pending, lineage, revision);
  if (!outcome.ok()) return outcome;
  const std::string prefix = entriesOf(lineage.id(lineage.depth()));
  pending.reads().addRange(prefix, prefixEnd(prefix));
  return kStoreOk;
}

// Whether the cluster holds the group at groupPath, not the root, at the batch's revision.
Status clusterHasGroup(Client& client, PendingWrites& pending, const std::string& groupPath,
                       bool& exists) {
  const Lineage lineage(groupPath);
  std::int64_t revision = 0;
  Status outcome = startRead(client, pending, lineage, revision);
  if (!outcome.ok()) return outcome;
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
    const Lineage lineage(group);
    outcome = startRead(client, pending, lineage, revision);
    if (!outcome.ok()) return outcome;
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
  bool listed = false;
  std::int64_t revision = 0;
  Status outcome = startListing(client, pending, groupPath, subGroupPrefix, listed, revision);
  if (!outcome.ok()) return outcome;
  outcome = listed ? listSubGroups(client, pageSize, groupPath, revision, subGroups)
                   : Status(kStoreNoSuchGroup);
  outcome = inBatch(std::move(outcome), pending, groupPath);
  if (outcome.ok()) pending.overlaySubGroups(groupPath, subGroups);
  return outcome;
}

Status listParamsInBatch(Client& client, int pageSize, PendingWrites& pending,
                         const std::string& groupPath, std::list<std::string>& names,
                         std::list<std::string>& values) {
  bool listed = false;
  std::int64_t revision = 0;
  Status outcome = startListing(client, pending, groupPath, parameterPrefix, listed, revision);
  if (!outcome.ok()) return outcome;
  outcome = listed ? listParameters(client, pageSize, groupPath, revision, names, values)
                   : Status(kStoreNoSuchGroup);
  outcome = inBatch(std::move(outcome), pending, groupPath);
  if (outcome.ok()) pending.overlayParams(groupPath, names, values);
  return outcome;
}

}  // namespace etcd
}  // namespace VeskSetting
