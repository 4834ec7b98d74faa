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

// The keys of one parameter that its removal reads and deletes.
struct ParamKeys {
  explicit ParamKeys(const std::string& parameterPath)
      : path(parameterPath),
        lineage(paths::parentOf(parameterPath)),
        entry(parameterPrefix(lineage.id(lineage.depth())).append(paths::nameOf(parameterPath))),
        attributes(attributePrefix(lineage.id(lineage.depth()), paths::nameOf(parameterPath))) {}

  const std::string& path;  // its key
  const Lineage lineage;    // of its group
  const std::string entry;
  const std::string attributes;  // the prefix of its attributes' keys
};

// What the read before a removal found: the history's state, and the parameter's entry and key
// (none where the cluster lacks them).
struct FoundBeforeRemoval {
  HistoryState state;
  std::optional<KeyValue> entry;
  std::optional<KeyValue> key;
};

// Reads, in one request, the history's head and retention, the parameter's entry and key, and
// whether its group exists; kStoreNoSuchGroup or kStoreNoSuchParam when they do not.
Status readBeforeRemoval(Client& client, const ParamKeys& keys, FoundBeforeRemoval& found) {
  const Lineage& lineage = keys.lineage;
  Json reads = Json::array({rangeOperation(headRead()), rangeOperation(retentionRead())});
  for (const std::string* key : {&keys.entry, &keys.path}) {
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
  bool groupThere = false;
  if (!readRevision(answer, revision)) return malformedAnswer();
  outcome =
      historyStateOf(rangeAnswerAt(answer, 0), rangeAnswerAt(answer, 1), revision, found.state);
  if (outcome.ok()) outcome = groupExists(lineage, answer, 4, groupThere);
  if (!outcome.ok()) return outcome;
  if (!groupThere) return kStoreNoSuchGroup;
  std::optional<KeyValue>* const targets[2] = {&found.entry, &found.key};
  for (std::size_t i = 0; i < 2; ++i) {
    std::vector<KeyValue> kvs;
    const Json* range = rangeAnswerAt(answer, 2 + i);
    if (range == nullptr || !readKeyValues(*range, kvs)) return malformedAnswer();
    if (!kvs.empty()) *targets[i] = std::move(kvs.front());
  }
  if (!found.entry && !found.key) return kStoreNoSuchParam;
  return kStoreOk;
}

// The transaction that removes the parameter, which holds while its group, entry and key are as
// found. A parameter exists when its entry does; a key without one is no parameter's, and its
// removal is no change of the tree: only an entry's removal goes into changes and is recorded in
// the history.
Json removalTransaction(const ParamKeys& keys, const FoundBeforeRemoval& found,
                        ChangeSet& changes) {
  Json compare = Json::array();
  if (keys.lineage.depth() > 0) {
    compare.push_back(versionIsAboveZero(keys.lineage.groupKey(keys.lineage.depth())));
  }
  compare.push_back(found.entry ? modRevisionIs(keys.entry, found.entry->modRevision)
                                : versionIsZero(keys.entry));
  compare.push_back(found.key ? modRevisionIs(keys.path, found.key->modRevision)
                              : versionIsZero(keys.path));
  Json success = Json::array({deleteOperation(keys.path, {}), deleteOperation(keys.entry, {}),
                              deleteOperation(keys.attributes, prefixEnd(keys.attributes)),
                              putOperation(kRemovalMark, {})});
  if (found.entry) {
    std::string_view carried;
    changes.unset(keys.path, readEntry(found.entry->value, carried) == EntryForm::kCarriesValue
                                 ? std::string(carried)
                                 : (found.key ? found.key->value : std::string()));
    std::vector<Json> record;
    changes.recordInline(found.state, compare, record);
    for (Json& put : record) success.push_back(std::move(put));
  }
  return transaction(std::move(compare), std::move(success));
}

}  // namespace

Status removeParameter(Client& client, const std::string& parameterPath) {
  const ParamKeys keys(parameterPath);
  for (int attempt = 0; attempt < kRacingWriterAttempts; ++attempt) {
    backOff(attempt);
    // From the read of the value before and the history's head to the answer of the removal.
    MutexLock lock(historyWriters());
    FoundBeforeRemoval found;
    Status outcome = readBeforeRemoval(client, keys, found);
    if (!outcome.ok()) return outcome;
    ChangeSet changes(currentAuthor());
    Json answer;
    outcome = callAfterRollingForward(client, kTxnPath, removalTransaction(keys, found, changes),
                                      answer, Delivery::kAtMostOnce);
    if (!outcome.ok()) return outcome;
    if (!readSucceeded(answer)) continue;
    std::int64_t revision = 0;
    if (found.entry && readRevision(answer, revision)) {
      noteCommitPosition(static_cast<Position>(revision));
      trimHistory(client, changes.nextHead(found.state), revision, found.state.retention);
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
