/*
 * Carries out the calls of snapshots and batches, and the history calls they share. A snapshot
 * reads its tree at one fixed revision; a batch gathers changes in pending_, reads through them
 * and sends them only in commit. What an exchange came to passes through StoreRefs::report, which
 * keeps internal codes from callers and adds the location to failures. Each handle remembers a
 * lost revision in lost_, and later tree reads return that before any request. A batch tests
 * committed_ ahead of lost_, because an ended batch takes no more calls.
 */
#include "EtcdHandles.h"

#include <utility>

#include "ChangeAuthor.h"
#include "EtcdBatchReads.h"
#include "EtcdCommit.h"
#include "EtcdExchangeFailure.h"
#include "EtcdHistory.h"
#include "EtcdHistoryReads.h"
#include "EtcdReads.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "EtcdSnapshot.h"
#include "SettingPaths.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {

Status StoreRefs::report(const Status& outcome) const {
  if (outcome.code() == kRevisionCompacted) {
    return Status::storeFailure(
        kStoreFailed, location,
        "the revision of a listing was compacted away while it read, each time");
  }
  // Any other negative code is internal too, such as kTokenExpired at -1, and answers kStoreFailed
  // with the outcome's own text.
  const int code = outcome.code() < 0 ? kStoreFailed : outcome.code();
  // These codes tell about the tree and not about a failure of the store, so they go back bare,
  // without text or location.
  if (code == kStoreOk || code == kStoreNoSuchGroup || code == kStoreNoSuchParam) return code;
  return Status::storeFailure(code, location, outcome.text());
}

Status StoreRefs::damagedTree() const {
  return report(
      {kStoreCorrupt,
       "a check found the settings tree in the cluster damaged, so this store writes no more"});
}

Status historyOf(const StoreRefs& store, const HistoryQuery& query,
                 std::vector<HistoryEntry>& out) {
  if (!paths::isGroupPath(query.groupPath)) return kStoreBadPath;
  // Read into a vector of its own and appended on success only, so a failed read leaves out as it
  // was.
  std::vector<HistoryEntry> read;
  const Status outcome = readHistory(store.client, query, read);
  if (outcome.ok()) out.insert(out.end(), read.begin(), read.end());
  return store.report(outcome);
}

Status historyBoundsOf(const StoreRefs& store, HistoryBounds& out) {
  return store.report(readHistoryBounds(store.client, out));
}

Status historyRetentionOf(const StoreRefs& store, HistoryRetention& out) {
  // When the cluster holds no retention, state keeps the default one, and that is what out
  // receives.
  HistoryState state;
  const Status outcome = readHistoryState(store.client, state);
  if (outcome.ok()) out = state.retention;
  return store.report(outcome);
}

Status writeHistoryRetention(const StoreRefs& store, const HistoryRetention& retention) {
  if (store.refusesWrites()) return store.damagedTree();
  Json answer;
  // The transaction has no compare, so the put applies whatever retention stands, and of two
  // writers the later one wins.
  return store.report(callAfterRollingForward(
      store.client, kTxnPath,
      transaction(Json::array(),
                  Json::array({putOperation(kHistoryRetention, retentionText(retention))})),
      answer));
}

Status SnapshotHandle::answer(Status outcome) {
  // The code is looked at before the outcome is moved away: report never hands back a negative
  // code, so the compaction could not be told from its answer.
  const bool lost = outcome.code() == kRevisionCompacted;
  Status reported = store_.report(inSnapshot(std::move(outcome), revision_));
  if (lost) lost_ = reported;
  return reported;
}

Status SnapshotHandle::getParamValue(const std::string& parameterPath, std::string& value) {
  // A lost snapshot repeats its first loss, even for a bad path, and sends nothing.
  if (!lost_.ok()) return lost_;
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  return answer(readParameter(store_.client, parameterPath, value, revision_));
}

Status SnapshotHandle::getGroupSubGroups(const std::string& groupPath,
                                         std::list<std::string>& subGroups) {
  if (!lost_.ok()) return lost_;
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  const Subtree* tree = nullptr;
  Status outcome = walk_.route(store_.client, groupPath, revision_, tree);
  if (outcome.ok()) {
    // Without a subtree from the walk the listing asks the cluster itself, at the same revision,
    // so both ways show the same state.
    outcome = tree != nullptr ? tree->subGroups(groupPath, subGroups)
                              : listSubGroups(store_.client, store_.listPageSize, groupPath,
                                              revision_, subGroups);
  }
  return answer(std::move(outcome));
}

Status SnapshotHandle::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                      std::list<std::string>& values) {
  if (!lost_.ok()) return lost_;
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  const Subtree* tree = nullptr;
  Status outcome = walk_.route(store_.client, groupPath, revision_, tree);
  if (outcome.ok()) {
    outcome = tree != nullptr ? tree->parameters(groupPath, names, values)
                              : listParameters(store_.client, store_.listPageSize, groupPath,
                                               revision_, names, values);
  }
  return answer(std::move(outcome));
}

Status SnapshotHandle::history(const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  // lost_ is not tested: the history is not read at revision_, so it still answers after the
  // snapshot lost its revision.
  return historyOf(store_, query, out);
}

Status SnapshotHandle::historyBounds(HistoryBounds& out) { return historyBoundsOf(store_, out); }

Status SnapshotHandle::historyRetention(HistoryRetention& out) {
  return historyRetentionOf(store_, out);
}

Status BatchHandle::ended() const {
  return store_.report(
      {kStoreFailed, "this batch has ended with its commit, and takes no more calls"});
}

Status BatchHandle::answer(Status outcome) {
  // The batch's reads answer kStoreConflict only when its revision was compacted away
  // (EtcdBatchReads.h): the batch cannot go on as one transaction.
  if (outcome.code() == kStoreConflict) lost_ = store_.report(outcome);
  return store_.report(outcome);
}

Status BatchHandle::getParamValue(const std::string& parameterPath, std::string& value) {
  // Tested before lost_, so a batch that lost its revision and was then committed says that it has
  // ended.
  if (committed_) return ended();
  if (!lost_.ok()) return lost_;
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  return answer(readInBatch(store_.client, pending_, parameterPath, value));
}

Status BatchHandle::getGroupSubGroups(const std::string& groupPath,
                                      std::list<std::string>& subGroups) {
  if (committed_) return ended();
  if (!lost_.ok()) return lost_;
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  return answer(
      listSubGroupsInBatch(store_.client, store_.listPageSize, pending_, groupPath, subGroups));
}

Status BatchHandle::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                   std::list<std::string>& values) {
  if (committed_) return ended();
  if (!lost_.ok()) return lost_;
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  return answer(
      listParamsInBatch(store_.client, store_.listPageSize, pending_, groupPath, names, values));
}

Status BatchHandle::history(const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  // Only the end of the batch matters here; a lost batch may still read the history, which is not
  // tied to its revision.
  if (committed_) return ended();
  return historyOf(store_, query, out);
}

Status BatchHandle::historyBounds(HistoryBounds& out) {
  if (committed_) return ended();
  return historyBoundsOf(store_, out);
}

Status BatchHandle::historyRetention(HistoryRetention& out) {
  if (committed_) return ended();
  return historyRetentionOf(store_, out);
}

Status BatchHandle::modParam(const std::string& parameterPath,
                             const std::map<std::string, std::string>& attributes) {
  // Reset before any return, so that the position of an earlier commit does not stand as this
  // call's.
  noteCommitPosition(kNoPosition);
  if (committed_) return ended();
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  // Only writes are held to these limits; delParam and delGroup make no such check.
  if (Status limits = paths::checkWriteLimits(parameterPath); !limits.ok()) return limits;
  if (store_.refusesWrites()) return store_.damagedTree();
  // lost_ is not tested here: a change recorded in a lost batch goes nowhere, and commit answers
  // the loss.
  pending_.add(parameterPath, attributes);
  return kStoreOk;
}

Status BatchHandle::delParam(const std::string& parameterPath) {
  noteCommitPosition(kNoPosition);
  if (committed_) return ended();
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  if (store_.refusesWrites()) return store_.damagedTree();
  if (!lost_.ok()) return lost_;
  std::string value;
  // A removal reads first, so that a missing parameter answers its own code and nothing is
  // recorded for it. The read goes through pending_, so it takes the batch's earlier changes into
  // account.
  Status outcome = answer(readInBatch(store_.client, pending_, parameterPath, value));
  if (outcome.ok()) pending_.removeParam(parameterPath);
  return outcome;
}

Status BatchHandle::delGroup(const std::string& groupPath) {
  noteCommitPosition(kNoPosition);
  if (committed_) return ended();
  if (!paths::isGroupPath(groupPath) || groupPath == paths::kRoot) return kStoreBadPath;
  if (store_.refusesWrites()) return store_.damagedTree();
  if (!lost_.ok()) return lost_;
  bool exists = false;
  const Status outcome = answer(batchHasGroup(store_.client, pending_, groupPath, exists));
  // The outcome tells only whether the check could be made; a missing group shows in exists.
  if (!outcome.ok()) return outcome;
  if (!exists) return kStoreNoSuchGroup;
  pending_.removeGroup(groupPath);
  return kStoreOk;
}

Status BatchHandle::expect(const Precondition& condition) {
  if (committed_) return ended();
  if (!lost_.ok()) return lost_;
  // pending_.lost() means that a condition failed, lost_ that the revision was compacted away.
  // After either, no further condition can save the batch.
  if (pending_.lost()) {
    return store_.report({kStoreConflict, "a condition of this batch failed already"});
  }
  if (condition.kind != Precondition::Kind::kUnchangedSince) {
    // Checked now on the batch's own tree, as a store that holds its batch's transaction open
    // does; then, unless the batch itself made the parameter what it is, again by its commit.
    std::string value;
    const Status read = answer(readInBatch(store_.client, pending_, condition.path, value));
    // A missing parameter or group is a finding here, not a failure, so only other codes end the
    // call.
    if (!read.ok() && read.code() != kStoreNoSuchParam && read.code() != kStoreNoSuchGroup) {
      return read;
    }
    // Past the test above, a read that is not ok means absence. Expecting the value "5" of a
    // missing parameter therefore does not hold.
    const bool holds = condition.kind == Precondition::Kind::kAbsent
                           ? !read.ok()
                           : read.ok() && value == condition.value;
    if (!holds) {
      // Marks the whole batch, so that commit refuses it even when the caller ignores this answer.
      pending_.lose();
      return store_.report({kStoreConflict, "the batch expects " + condition.path +
                                                (condition.kind == Precondition::Kind::kAbsent
                                                     ? " to be absent, and it is there"
                                                     : " to hold another value than it does")});
    }
    // Here the batch's own change decided what was read. If it set the parameter to "2" and then
    // expects "2", the cluster still holds the old value, and checking the condition there at
    // commit would fail wrongly.
    if (pending_.find(condition.path) != nullptr || pending_.hidesParam(condition.path)) {
      return kStoreOk;
    }
  }
  // A kUnchangedSince condition comes straight here, with no check before the commit.
  pending_.expect(condition);
  return kStoreOk;
}

Status BatchHandle::setHistoryRetention(const HistoryRetention& retention) {
  if (committed_) return ended();
  return writeHistoryRetention(store_, retention);
}

Status BatchHandle::commit() {
  noteCommitPosition(kNoPosition);
  if (committed_) return ended();
  // Set before anything can fail, so that a second commit cannot send the changes again, even when
  // the first one's fate is unknown.
  committed_ = true;
  // What the batch recorded is not needed past this call, whatever it answers.
  const PendingWrites pending = std::move(pending_);
  // A moved-from object has no promised content, so pending_ gets a fresh one.
  pending_ = PendingWrites();
  if (store_.refusesWrites()) return store_.damagedTree();
  if (!lost_.ok()) return lost_;
  if (pending.lost()) {
    return store_.report(
        {kStoreConflict, "a condition of this batch failed, so nothing of it was committed"});
  }
  // The author is the one current at the commit, not when the changes were recorded.
  Commit commit(pending, /*groupsMustExist=*/false, currentAuthor());
  const Status outcome = commit.run(store_.client);
  // Any other outcome leaves the kNoPosition noted at the start.
  if (outcome.ok()) noteCommitPosition(static_cast<Position>(commit.committedRevision()));
  return store_.report(outcome);
}

}  // namespace etcd
}  // namespace VeskSetting
