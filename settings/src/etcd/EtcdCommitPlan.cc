// Commit::plan: what applies a surveyed commit, as the compares and operations of one transaction
// or, staged, as operations with the guards that their publish checks (EtcdCommit.h).

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "EtcdCommit.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "EtcdStage.h"
#include "EtcdWrites.h"
#include "SettingPaths.h"

namespace VeskSetting {
namespace etcd {

// Builds one Plan from what the commit's survey found. One planner makes one plan; it points into
// the commit, which outlives it.
class Commit::Planner {
 public:
  Planner(const Commit& commit, bool staged) : commit_(commit), staged_(staged) {}

  Plan build();

 private:
  // A key the survey found and no delete removes exists when the transaction applies.
  bool present(const std::string& key) const {
    return commit_.exists_.at(key) && !commit_.deleted(key);
  }
  // That a key the survey found still exists: in one transaction, a compare of that key; staged,
  // one guard on the removal mark covers them all.
  void stillThere(const std::string& key);
  // The compare that key is as the survey found it, unless a delete of the transaction removes it.
  void stillAsFound(const std::string& key);
  // That the value before, as the survey read it from entryKey (and, for an entry of the first
  // layout, from path), is still there, so that the history records it rightly: in one
  // transaction a compare of its revision (or that it is still absent); staged, a guard that no
  // entry of its group changed since the survey.
  void unchanged(const std::string& entryKey, const std::string& path);
  // Puts the missing groups of lineage, and guards the deepest one present unless vouched.
  void makeGroups(const std::vector<std::string>& lineage, bool vouched);
  // The puts of one written parameter, and the compares that what they rely on still holds.
  void planWrite(const Planned& planned);
  // The batch's conditions, as compares of its transaction or guards of its publish; those of
  // kValueIs go through unchanged.
  Json conditionGuards();
  // The compares that nothing was written below a removed group since the survey, and that its
  // entry is as the survey found it.
  void guardRemovedGroups();
  // The deletes, cut around the keys put again, then the puts.
  void addOperations();
  // Adds the guards to the transaction's compares, and the removal mark to its operations.
  void finishWhole(Json conditions, Json layout, Json reads);
  // Adds the guards that the publish checks.
  void finishStaged(Json conditions, Json layout, Json reads);

  const Commit& commit_;
  const bool staged_;
  Plan plan_;
  std::vector<Put> puts_;
  Json absent_ = Json::array();  // compares that keys the survey did not find are still absent
  std::set<std::string> guardedGroups_;    // staged: the entry prefixes whose values are guarded
  std::map<std::string, bool> groupKeys_;  // a group key put (false) or compared (true)
};

void Commit::Planner::stillThere(const std::string& key) {
  if (!staged_) plan_.compare.push_back(versionIsAboveZero(key));
}

void Commit::Planner::stillAsFound(const std::string& key) {
  if (present(key)) {
    stillThere(key);
  } else if (!commit_.deleted(key)) {
    absent_.push_back(versionIsZero(key));
  }
}

void Commit::Planner::unchanged(const std::string& entryKey, const std::string& path) {
  if (staged_) {
    guardedGroups_.insert(entryPrefixOf(entryKey));
    return;
  }
  Json& compare = plan_.compare;
  const auto entry = commit_.values_.find(entryKey);
  if (entry == commit_.values_.end()) {
    compare.push_back(versionIsZero(entryKey));
    return;
  }
  compare.push_back(modRevisionIs(entryKey, entry->second.modRevision));
  std::string_view carried;
  if (readEntry(entry->second.value, carried) != EntryForm::kCarriesValue) {
    const auto key = commit_.values_.find(path);
    compare.push_back(key == commit_.values_.end() ? versionIsZero(path)
                                                   : modRevisionIs(path, key->second.modRevision));
  }
}

// Groups exist from the root down to some level, so the deepest one present vouches for all those
// above it; the missing ones are put. A compare of a parameter's entry that exists vouches for its
// groups already, since a removal takes a group's entries with it: etcd bounds the compares of a
// transaction too.
void Commit::Planner::makeGroups(const std::vector<std::string>& lineage, bool vouched) {
  const std::string* deepest = nullptr;
  for (const std::string& key : lineage) {
    if (present(key)) {
      deepest = &key;
    } else if (groupKeys_.emplace(key, false).second) {
      puts_.push_back({key, {}});
    }
  }
  if (!vouched && deepest != nullptr && groupKeys_.emplace(*deepest, true).second) {
    stillThere(*deepest);
  }
}

void Commit::Planner::planWrite(const Planned& planned) {
  const bool entryPresent = present(planned.entryKey);
  bool exists = false;
  const bool hidden = commit_.pending_.hidesParam(planned.path);
  if (planned.hasValue()) {
    if (!hidden) unchanged(planned.entryKey, planned.path);
  } else {
    // Kept as it is only where both its entry and its key are there; otherwise made empty.
    stillAsFound(planned.entryKey);
    stillAsFound(planned.path);
    if (!hidden && entryPresent) unchanged(planned.entryKey, planned.path);
    exists = entryPresent && present(planned.path);
  }
  makeGroups(planned.groupKeys, entryPresent);
  for (Put& put : parameterPuts(planned.path, planned.group, planned.attributes, exists)) {
    puts_.push_back(std::move(put));
  }
}

Json Commit::Planner::conditionGuards() {
  Json conditions = Json::array();
  for (const Precondition& condition : commit_.pending_.conditions()) {
    switch (condition.kind) {
      case Precondition::Kind::kValueIs:
        unchanged(entryKeyOf(condition.path), condition.path);
        break;
      case Precondition::Kind::kAbsent:
        conditions.push_back(versionIsZero(entryKeyOf(condition.path)));
        break;
      case Precondition::Kind::kUnchangedSince:
        conditions.push_back(noneModifiedSince(
            condition.path, prefixEnd(condition.path),
            static_cast<std::int64_t>(std::min<Position>(
                condition.position, std::numeric_limits<std::int64_t>::max() - 1)) +
                1));
        break;
    }
  }
  return conditions;
}

void Commit::Planner::guardRemovedGroups() {
  for (const RemovedGroup& group : commit_.groups_) {
    absent_.push_back(noneModifiedSince(group.path, prefixEnd(group.path), commit_.revision_ + 1));
    if (group.existed) {
      stillThere(group.entryKey);
    } else {
      absent_.push_back(versionIsZero(group.entryKey));
    }
  }
}

// etcd refuses a transaction that puts a key inside a range it deletes: each range of deletes is
// cut around the keys put again.
void Commit::Planner::addOperations() {
  std::sort(puts_.begin(), puts_.end(), [](const Put& a, const Put& b) { return a.key < b.key; });
  std::vector<Json>& operations = plan_.batch.operations;
  for (const KeyRange& range : commit_.deletes_) {
    std::string begin = range.begin;
    for (auto put = std::lower_bound(
             puts_.begin(), puts_.end(), begin,
             [](const Put&candidate, const std::string&key) { return candidate.key < key; });
         put != puts_.end() && put->key < range.end; ++put) {
      if (begin < put->key) operations.push_back(deleteOperation(begin, put->key));
      begin = keyEnd(put->key);
    }
    if (begin < range.end) operations.push_back(deleteOperation(begin, range.end));
  }
  plan_.batch.removes = !operations.empty();
  for (const Put& put : puts_) operations.push_back(operationOf(put));
}

void Commit::Planner::finishWhole(Json conditions, Json layout, Json reads) {
  Json& compare = plan_.compare;
  for (Json& guard : conditions) compare.push_back(std::move(guard));
  for (Json& guard : absent_) compare.push_back(std::move(guard));
  for (Json& guard : layout) compare.push_back(std::move(guard));
  for (Json& guard : reads) compare.push_back(std::move(guard));
  if (plan_.batch.removes) plan_.batch.operations.push_back(putOperation(kRemovalMark, {}));
}

// What the survey found must still hold when the record is put. A removal since then shows on the
// mark; a key written that the survey found absent, or below a removed group, on its own compare,
// or, for more than the publish takes, on the whole tree's.
void Commit::Planner::finishStaged(Json conditions, Json layout, Json reads) {
  const std::int64_t since = commit_.revision_ + 1;
  Json& guards = plan_.batch.guards;
  guards.push_back(noneModifiedSince(kRemovalMark, keyEnd(kRemovalMark), since));
  for (Json& guard : layout) guards.push_back(std::move(guard));
  for (Json& guard : reads) guards.push_back(std::move(guard));
  for (Json& guard : conditions) guards.push_back(std::move(guard));
  if (absent_.size() + reads.size() + guardedGroups_.size() < kGuardsPerPublish) {
    for (Json& guard : absent_) guards.push_back(std::move(guard));
    for (const std::string& prefix : guardedGroups_) {
      guards.push_back(noneModifiedSince(prefix, prefixEnd(prefix), since));
    }
    return;
  }
  // The parameter entries, whose values the history records as the values before.
  const std::string params = std::string(kMetaRoot) + "p/";
  guards.push_back(noneModifiedSince(params, prefixEnd(params), since));
  const std::string entries = std::string(kMetaRoot) + "g/";
  guards.push_back(noneModifiedSince(kParamRoot, prefixEnd(kParamRoot), since));
  guards.push_back(noneModifiedSince(entries, prefixEnd(entries), since));
}

Commit::Plan Commit::Planner::build() {
  for (const std::vector<std::string>& lineage : commit_.madeGroups_) makeGroups(lineage, false);
  for (const Planned& planned : commit_.planned_) planWrite(planned);
  for (const std::string& path : commit_.pending_.removedParams()) {
    if (!commit_.pending_.hidesGroup(paths::parentOf(path))) unchanged(entryKeyOf(path), path);
  }
  Json conditions = conditionGuards();
  Json layout = Json::array();
  guardLayout(commit_.layout_, layout, puts_);
  guardRemovedGroups();
  addOperations();
  Json reads = commit_.pending_.reads().guards();
  if (staged_) {
    finishStaged(std::move(conditions), std::move(layout), std::move(reads));
  } else {
    finishWhole(std::move(conditions), std::move(layout), std::move(reads));
  }
  return std::move(plan_);
}

Commit::Plan Commit::plan(bool staged) const { return Planner(*this, staged).build(); }

bool Commit::Plan::fits(std::size_t extraBytes, std::size_t extraOperations,
                        std::size_t extraCompares) const {
  // The transaction goes with one more compare, that no batch is being rolled forward.
  if (batch.operations.size() + extraOperations > kOperationsPerTransaction ||
      compare.size() + extraCompares + 1 > kOperationsPerTransaction) {
    return false;
  }
  // One value larger than a chunk goes as one transaction, which the members take or refuse.
  std::size_t bytes = compare.dump().size() + extraBytes * 4 / 3;
  std::size_t largest = 0;
  for (const Json& operation : batch.operations) {
    const std::size_t size = operation.dump().size();
    bytes += size;
    largest = std::max(largest, size);
  }
  return bytes <= kBytesPerTransaction || largest > kBytesPerTransaction / 2;
}

}  // namespace etcd
}  // namespace VeskSetting
