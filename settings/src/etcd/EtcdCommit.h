// Commit: the writes and removals of a batch, one removal on its own, or a write that creates more
// groups than one transaction takes, sent to a cluster all of it or nothing: as one etcd
// transaction when it fits within the bounds of EtcdStage.h, otherwise staged there.
//
// The cluster is surveyed first, at one revision: which of the group and parameter entries that
// the writes need exist already (the transaction puts only the missing ones, since every
// operation counts against the cluster's bound on the operations of one transaction), and for
// each removed group its whole subtree. The transaction then deletes what the removals cover (the
// parameter keys of a removed group by one range of its path, the entries of each group below it
// by one range each, and the attributes of each parameter by one range each) except the keys that
// the writes put again, and puts what the writes make. Compares guard what the survey found: that
// nothing below a removed group was written after the survey's revision, that the group entries
// and parameters the writes rely on still exist (staged: that no removal moved the removal mark
// since the survey, EtcdRollForward.h). A transaction or publish whose compares fail is surveyed
// and sent again, a bounded number of times, then answers kStoreBusy. A transaction that deletes
// keys also puts the removal mark.
//
// Not thread-safe; one commit is one call of one thread. It points into the PendingWrites it is
// given, which outlives it.

#ifndef VESK_SETTING_ETCD_COMMIT_H_
#define VESK_SETTING_ETCD_COMMIT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "EtcdBatch.h"
#include "EtcdClient.h"
#include "EtcdHistory.h"
#include "EtcdLayout.h"
#include "EtcdReads.h"
#include "EtcdStage.h"

namespace VeskSetting {
namespace etcd {

class Commit {
 public:
  // With groupsMustExist (a removal on its own), a removed group that the cluster lacks makes run
  // answer kStoreNoSuchGroup and send nothing; otherwise (a batch) such a group is gone already,
  // and the rest of the commit goes on. author is who the history records as making the change.
  Commit(const PendingWrites& pending, bool groupsMustExist, const Author& author);

  // kStoreOk once the transaction is applied; kStoreConflict, sending nothing, when a condition
  // of the batch (PendingWrites::conditions) does not hold; otherwise the code of the failure, and
  // nothing of the commit is applied. The change set is recorded in the history in the same
  // transaction (staged: by the publish), values before as the survey read them, which its
  // compares guard.
  Status run(Client& client);

  // After run answered kStoreOk: the position of the change set it recorded, or 0 when it changed
  // nothing (or the answer of its publish was lost, so that its position is not known).
  std::int64_t committedRevision() const { return committed_; }

 private:
  struct Planned {
    const std::string& path;
    const std::map<std::string, std::string>& attributes;
    Id group;                            // the id of its group
    std::vector<std::string> groupKeys;  // the entry of each group of its lineage, top down
    std::string entryKey;                // its entry in its group

    bool hasValue() const { return attributes.count("value") != 0; }
  };
  struct RemovedGroup {
    const std::string& path;
    Id id;
    std::string entryKey;  // its entry in its parent
    bool existed;          // at the survey's revision
  };
  struct KeyRange {
    std::string begin;
    std::string end;  // excluded
  };

  class Recorder;
  // A parameter found below a removed group by the survey: its path and entry.
  struct FoundParam {
    std::string path;
    std::string entryKey;
  };

  Status survey(Client& client);
  // The value of the parameter whose entry is entryKey and path is path, as the survey read them.
  std::optional<std::string> valueAt(const std::string& entryKey, const std::string& path) const;
  // Whether the conditions that the survey can tell hold; kStoreConflict, saying which, if not.
  Status checkConditions() const;
  // Whether the history, up to state's head, shows that no change set after the position of each
  // kUnchangedSince condition changed its group; kStoreConflict, saying which, if one did.
  Status checkHistoryConditions(Client& client, const HistoryState& state) const;
  // The same, reading the history's state under the lock of the history's writers.
  Status checkHistoryConditions(Client& client) const;
  // The change set of the commit as surveyed.
  void makeChangeSet();
  // The batch's tree as makeChangeSet replays its operations over what the survey read: the
  // paths set (to their values) or removed so far, and the groups removed so far.
  struct Replay {
    std::map<std::string, std::optional<std::string>> overlay;
    std::vector<std::string> removedGroups;
  };
  // The value of the parameter at path in replay's tree; none where there is no parameter.
  std::optional<std::string> valueIn(const Replay& replay, const std::string& path) const;
  // Adds to the change set what a write of the batch changes, and lays it over replay.
  void replayWrite(Replay& replay, const PendingWrites::Operation& operation);
  // What the removal of the group at path, where it comes in the batch, takes, by path: the
  // cluster's parameters below it that no operation before removed or replaced, and those that
  // the batch wrote there, which replay then holds removed.
  std::map<std::string, std::string> takeGroup(Replay& replay, const std::string& path) const;
  Status probe(Client& client);
  Status rangeEntries(Client& client, const std::string& prefix);
  Status surveySubtree(Client& client, const RemovedGroup& group, std::vector<FoundParam>& found);
  // A group of a removed subtree: its id and path.
  using GroupAt = std::pair<Id, std::string>;
  // Takes in what answer, of one transaction of surveySubtree, found for level[start, end): the
  // deletes of their entries, their sub-groups into below, their parameters into found.
  Status takeSubtreeAnswer(const Json& answer, const std::vector<GroupAt>& level, std::size_t start,
                           std::size_t end, std::vector<GroupAt>& below,
                           std::vector<FoundParam>& found);
  // Reads into values_, at the survey's revision, the keys of the parameters whose entries are
  // entryKeys, entries of the first layout that carry no value.
  Status readBareKeys(Client& client, const std::vector<std::string>& entryKeys);
  void addRemovedParam(const std::string& path);
  // Sorts and merges deletes_, so that deleted() can search them and no key is deleted twice.
  void mergeDeletes();
  bool deleted(const std::string& key) const;  // whether a range of deletes_ holds key
  // What applies the commit as surveyed: one transaction's compares and operations, or, staged,
  // the operations with the guards that its publish checks.
  struct Plan {
    Json compare = Json::array();
    StagedBatch batch;

    // In one transaction within the bounds that EtcdStage.h plans for, with extra bytes, operations
    // and compares beside its own.
    bool fits(std::size_t extraBytes = 0, std::size_t extraOperations = 0,
              std::size_t extraCompares = 0) const;
  };
  class Planner;  // builds a Plan (EtcdCommitPlan.cc)
  Plan plan(bool staged) const;
  // Sends whole, which records the change set, as one transaction, under the lock of the
  // history's writers; handled false, with nothing sent, when it does not fit one with the record.
  // applied tells whether its compares held.
  Status sendRecorded(Client& client, Plan& whole, bool& handled, bool& applied);
  // Sends whole, which records nothing, as one transaction; with conditions that the history
  // decides (kUnchangedSince), under the lock of the history's writers, after that check and with
  // a compare that no change set was recorded since. applied tells whether its compares held.
  Status sendUnrecorded(Client& client, Plan& whole, bool& applied);
  // Sends the commit staged (EtcdStage.h), its change set recorded by the publish; stale tells
  // that a guard of the publish failed, so that nothing was applied.
  Status sendStaged(Client& client, bool& stale);
  bool asksTheHistory() const;  // whether a condition is kUnchangedSince

  const PendingWrites& pending_;
  const bool groupsMustExist_;
  std::vector<Planned> planned_;
  std::vector<RemovedGroup> groups_;
  std::vector<std::vector<std::string>> madeGroups_;  // the group keys of each made group's lineage
  std::map<std::string, bool> exists_;       // every key probed, and whether it exists at revision_
  std::int64_t revision_ = 0;                // of the survey; 0 when it read nothing
  LayoutMark layout_ = LayoutMark::kAbsent;  // what the survey found of the layout key
  std::vector<KeyRange> deletes_;            // after the survey: sorted, disjoint
  const Author author_;
  std::set<std::string> valued_;               // keys of exists_ whose values the survey reads
  std::map<std::string, KeyValue> values_;     // of those, the ones found, at revision_
  std::map<std::string, std::string> pathOf_;  // the parameter path of each entry of valued_
  std::vector<std::vector<FoundParam>> removedBelow_;  // per group of groups_, its parameters
  std::optional<ChangeSet> changes_;                   // made by each survey
  std::int64_t committed_ = 0;
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_COMMIT_H_
