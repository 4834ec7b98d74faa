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
#include <string>
#include <utility>
#include <vector>

#include "EtcdBatch.h"
#include "EtcdClient.h"
#include "EtcdLayout.h"
#include "EtcdReads.h"
#include "EtcdStage.h"

namespace VeskSetting {
namespace etcd {

class Commit {
 public:
  // With groupsMustExist (a removal on its own), a removed group that the cluster lacks makes run
  // answer kStoreNoSuchGroup and send nothing; otherwise (a batch) such a group is gone already,
  // and the rest of the commit goes on.
  Commit(const PendingWrites& pending, bool groupsMustExist);

  // kStoreOk once the transaction is applied; otherwise the code of the failure, and nothing of
  // the commit is applied.
  Outcome run(Client& client);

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

  Outcome survey(Client& client);
  Outcome probe(Client& client);
  Outcome rangeEntries(Client& client, const std::string& prefix);
  Outcome surveySubtree(Client& client, const Id& group);
  void addRemovedParam(const std::string& path);
  bool deleted(const std::string& key) const;  // whether a range of deletes_ holds key
  // What applies the commit as surveyed: one transaction's compares and operations, or, staged,
  // the operations with the guards that its publish checks.
  struct Plan {
    Json compare = Json::array();
    StagedBatch batch;

    bool fits() const;  // in one transaction within the bounds that EtcdStage.h plans for
  };
  Plan plan(bool staged) const;

  const PendingWrites& pending_;
  const bool groupsMustExist_;
  std::vector<Planned> planned_;
  std::vector<RemovedGroup> groups_;
  std::vector<std::vector<std::string>> madeGroups_;  // the group keys of each made group's lineage
  std::map<std::string, bool> exists_;       // every key probed, and whether it exists at revision_
  std::int64_t revision_ = 0;                // of the survey; 0 when it read nothing
  LayoutMark layout_ = LayoutMark::kAbsent;  // what the survey found of the layout key
  std::vector<KeyRange> deletes_;            // after the survey: sorted, disjoint
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_COMMIT_H_
