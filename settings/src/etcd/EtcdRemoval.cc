#include "EtcdRemoval.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "ChangeAuthor.h"
#include "EtcdBatch.h"
#include "EtcdCommit.h"
#include "EtcdHistory.h"
#include "EtcdLayout.h"
#include "EtcdReads.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "SettingPaths.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// Rounds of a removal whose parameter a concurrent writer changed between its read and its
// transaction.
constexpr int kRemovalAttempts = 8;

}  // namespace

Status removeParameter(Client& client, const std::string& parameterPath) {
  const Lineage lineage(paths::parentOf(parameterPath));
  const Id& group = lineage.id(lineage.depth());
  const std::string_view name = paths::nameOf(parameterPath);
  const std::string entryKey = parameterPrefix(group).append(name);
  const std::string attributes = attributePrefix(group, name);
  for (int attempt = 0; attempt < kRemovalAttempts; ++attempt) {
    backOff(attempt);
    // From the read of the value before and the history's head to the answer of the removal.
    MutexLock lock(historyWriters());
    Json reads = Json::array({rangeOperation(headRead()), rangeOperation(retentionRead())});
    for (const std::string* key : {&entryKey, &parameterPath}) {
      Range range;
      range.key = *key;
      reads.push_back(rangeOperation(range));
    }
    if (lineage.depth() > 0) {
      reads.push_back(rangeOperation(existenceProbe(lineage.groupKey(lineage.depth()))));
    }
    Json answer;
    Status outcome = callAfterRollingForward(client, kTxnPath,
                                             transaction(Json::array(), std::move(reads)), answer);
    if (!outcome.ok()) return outcome;
    std::int64_t revision = 0;
    HistoryState state;
    bool groupThere = false;
    if (!readRevision(answer, revision)) return malformedAnswer();
    outcome = historyStateOf(rangeAnswerAt(answer, 0), rangeAnswerAt(answer, 1), revision, state);
    if (outcome.ok()) outcome = groupExists(lineage, answer, 4, groupThere);
    if (!outcome.ok()) return outcome;
    if (!groupThere) return kStoreNoSuchGroup;
    std::optional<KeyValue> found[2];
    for (std::size_t i = 0; i < 2; ++i) {
      std::vector<KeyValue> kvs;
      const Json* range = rangeAnswerAt(answer, 2 + i);
      if (range == nullptr || !readKeyValues(*range, kvs)) return malformedAnswer();
      if (!kvs.empty()) found[i] = std::move(kvs.front());
    }
    const std::optional<KeyValue>& entry = found[0];
    const std::optional<KeyValue>& key = found[1];
    if (!entry && !key) return kStoreNoSuchParam;
    // The transaction holds while the group, the entry and the key are as read.
    Json compare = Json::array();
    if (lineage.depth() > 0) {
      compare.push_back(versionIsAboveZero(lineage.groupKey(lineage.depth())));
    }
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string& at = i == 0 ? entryKey : parameterPath;
      compare.push_back(found[i] ? modRevisionIs(at, found[i]->modRevision) : versionIsZero(at));
    }
    Json success = Json::array({deleteOperation(parameterPath, {}), deleteOperation(entryKey, {}),
                                deleteOperation(attributes, prefixEnd(attributes)),
                                putOperation(kRemovalMark, {})});
    // A parameter exists when its entry does; a key without one is no parameter's, and its
    // removal is no change of the tree.
    ChangeSet changes(currentAuthor());
    if (entry) {
      std::string_view carried;
      changes.unset(parameterPath, readEntry(entry->value, carried) == EntryForm::kCarriesValue
                                       ? std::string(carried)
                                       : (key ? key->value : std::string()));
      std::vector<Json> record;
      changes.recordInline(state, compare, record);
      for (Json& put : record) success.push_back(std::move(put));
    }
    outcome = callAfterRollingForward(client, kTxnPath,
                                      transaction(std::move(compare), std::move(success)), answer,
                                      Delivery::kAtMostOnce);
    if (!outcome.ok()) return outcome;
    if (!readSucceeded(answer)) continue;
    if (entry && readRevision(answer, revision)) {
      noteCommitPosition(static_cast<Position>(revision));
      trimHistory(client, changes.nextHead(state), revision, state.retention);
    }
    return kStoreOk;
  }
  return {kStoreBusy, "concurrent writers kept changing the parameter that the removal removes"};
}

Status removeGroup(Client& client, const std::string& groupPath) {
  PendingWrites removal;
  removal.removeGroup(groupPath);
  Commit commit(removal, /*groupsMustExist=*/true, currentAuthor());
  Status outcome = commit.run(client);
  if (outcome.ok()) noteCommitPosition(static_cast<Position>(commit.committedRevision()));
  return outcome;
}

}  // namespace etcd
}  // namespace VeskSetting
