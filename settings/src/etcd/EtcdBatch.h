// The batches of an etcd backend. etcd has no transaction that stays open across requests, so a
// batch is kept in the process until its commit, which sends it all or nothing (EtcdCommit.h): the
// writes and removals of a batch are recorded here (as their net effect: writes merged per
// parameter, a removal dropping the writes it covers, as doing them one after the other would
// leave the tree), and the batch's reads lay them over what the cluster answers. Nothing here
// talks to a cluster.

#ifndef VESK_SETTING_ETCD_BATCH_H_
#define VESK_SETTING_ETCD_BATCH_H_

#include <list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "EtcdReadSet.h"
#include "History.h"

namespace VeskSetting {
namespace etcd {

// The writes and removals of one batch, not yet sent, and what it read of the cluster. The batch's
// tree is the cluster's (at the revision of its reads) with the removals applied first and the
// writes after them: a write recorded after a removal that covers it stays, one recorded before is
// dropped by it.
class PendingWrites {
 public:
  using Attributes = std::map<std::string, std::string>;
  using Writes = std::map<std::string, Attributes>;  // parameter path to its merged attributes
  using Paths = std::set<std::string>;

  // Records a write: its attributes replace those of the same names written before.
  void add(const std::string& parameterPath, const Attributes& attributes);

  // Records the removal of the parameter at parameterPath, or of the group at groupPath (not the
  // root) with everything below it; the caller has checked that it exists in the batch's tree.
  void removeParam(const std::string& parameterPath);
  void removeGroup(const std::string& groupPath);

  const Writes& writes() const { return writes_; }
  const Paths& removedParams() const { return removedParams_; }
  const Paths& removedGroups() const { return removedGroups_; }
  // Records a condition that the commit checks in its own transaction (Setting::expect).
  void expect(const Precondition& condition) { conditions_.push_back(condition); }
  const std::vector<Precondition>& conditions() const { return conditions_; }

  // Marks the batch lost: a condition failed inside it, so that its commit changes nothing and
  // answers kStoreConflict.
  void lose() { lost_ = true; }
  bool lost() const { return lost_; }

  // The batch's writes and removals one by one, in their order, as the history records them.
  struct Operation {
    enum class Kind { kWrite, kRemoveParam, kRemoveGroup };
    Kind kind;
    std::string path;
    Attributes attributes;  // of a write
  };
  const std::vector<Operation>& journal() const { return journal_; }

  // Groups that writes of the batch made and a later removal emptied: they stay, empty.
  const Paths& madeGroups() const { return madeGroups_; }

  // Whether a removal hides what the cluster holds at groupPath (the group and all below it), or
  // at parameterPath.
  bool hidesGroup(std::string_view groupPath) const;
  bool hidesParam(std::string_view parameterPath) const;

  // The merged attributes of the parameter at path, or null when the batch does not write it.
  const Attributes* find(const std::string& parameterPath) const;

  // Whether the batch writes a parameter below groupPath, or keeps a group it made there, and so
  // makes the group exist.
  bool createsGroup(const std::string& groupPath) const;

  // What the batch read of the cluster, and at which revision.
  ReadSet& reads() { return reads_; }
  const ReadSet& reads() const { return reads_; }

  // Lays the batch's direct sub-groups of groupPath over a listing of them (paths, ascending
  // byte order, as the cluster lists them): the removed ones leave, the written ones join.
  void overlaySubGroups(const std::string& groupPath, std::list<std::string>& subGroups) const;

  // Lays the batch's parameters of groupPath over a listing of them (names ascending, values in
  // step): a removed parameter leaves; a written value replaces the listed one; a parameter the
  // listing lacks is added, with its written value or, written without one, the empty value it is
  // created with.
  void overlayParams(const std::string& groupPath, std::list<std::string>& names,
                     std::list<std::string>& values) const;

 private:
  // Keeps groupPath among the made groups when it was made (wasMade) and nothing else of the
  // batch makes it now.
  void keepMade(const std::string& groupPath, bool wasMade);

  Writes writes_;
  Paths removedParams_;  // none lies below a group of removedGroups_ that was removed after it
  Paths removedGroups_;
  Paths madeGroups_;  // each lies below no group removed after it was kept
  std::vector<Precondition> conditions_;
  std::vector<Operation> journal_;
  bool lost_ = false;
  ReadSet reads_;
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_BATCH_H_
