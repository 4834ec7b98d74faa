#include "EtcdCommit.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "EtcdFailure.h"
#include "EtcdReadSet.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "EtcdStage.h"
#include "EtcdVerdict.h"
#include "EtcdWrites.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// Entries of one group that the survey reads by one range of them all rather than one by one,
// and the keys per page of that range.
constexpr std::size_t kRangeFrom = 16;
constexpr std::int64_t kEntriesPerPage = 10000;
// Rounds of a commit whose survey concurrent writers made stale before it applied.
constexpr int kCommitAttempts = 8;
// Reads per transaction of the survey, within etcd's default bound on the operations of one.
constexpr std::size_t kReadsPerTransaction = kOperationsPerTransaction;

// The group path of a parameter path, and the parameter's name in it.
std::string_view groupOf(std::string_view parameterPath) {
  return parameterPath.substr(0, parameterPath.rfind('/') + 1);
}
std::string_view nameOf(std::string_view parameterPath) {
  return parameterPath.substr(parameterPath.rfind('/') + 1);
}

// The prefix of the entries that an entry key ("/vesk-meta/<kind>/<id>/<name>") lies among.
std::string entryPrefixOf(const std::string& key) { return key.substr(0, key.rfind('/') + 1); }

// The end of the range that holds key alone.
std::string keyEnd(std::string_view key) {
  std::string end(key);
  end.push_back('\0');
  return end;
}

Range keysUnder(const std::string& prefix, std::int64_t revision) {
  Range range;
  range.key = prefix;
  range.end = prefixEnd(prefix);
  range.revision = revision;
  range.keysOnly = true;
  return range;
}

// The names of the keys of a range answer below prefix.
Outcome namesUnder(const Json* rangeAnswer, const std::string& prefix,
                   std::vector<std::string>& names) {
  std::vector<KeyValue> found;
  if (rangeAnswer == nullptr || !readKeyValues(*rangeAnswer, found)) return malformedAnswer();
  for (KeyValue& entry : found) {
    if (entry.key.compare(0, prefix.size(), prefix) != 0) return malformedAnswer();
    names.push_back(entry.key.substr(prefix.size()));
  }
  return kStoreOk;
}

}  // namespace

Commit::Commit(const PendingWrites& pending, bool groupsMustExist)
    : pending_(pending), groupsMustExist_(groupsMustExist) {
  for (const std::string& path : pending.removedGroups()) {
    const Lineage lineage(path);
    RemovedGroup group{path, lineage.id(lineage.depth()), lineage.groupKey(lineage.depth()), false};
    exists_.emplace(group.entryKey, false);
    groups_.push_back(std::move(group));
  }
  for (const std::string& path : pending.madeGroups()) {
    const Lineage lineage(path);
    std::vector<std::string>& keys = madeGroups_.emplace_back();
    for (std::size_t level = 1; level <= lineage.depth(); ++level) {
      keys.push_back(lineage.groupKey(level));
      exists_.emplace(keys.back(), false);
    }
  }
  for (const auto& [path, attributes] : pending.writes()) {
    const Lineage lineage(groupOf(path));
    const Id& group = lineage.id(lineage.depth());
    Planned planned{path, attributes, group, {}, parameterPrefix(group).append(nameOf(path))};
    for (std::size_t level = 1; level <= lineage.depth(); ++level) {
      planned.groupKeys.push_back(lineage.groupKey(level));
      exists_.emplace(planned.groupKeys.back(), false);
    }
    exists_.emplace(planned.entryKey, false);
    if (!planned.hasValue()) exists_.emplace(path, false);
    planned_.push_back(std::move(planned));
  }
}

Outcome Commit::run(Client& client) {
  if (planned_.empty() && groups_.empty() && pending_.removedParams().empty() &&
      madeGroups_.empty()) {
    return kStoreOk;
  }
  for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
    Outcome outcome = survey(client);
    if (outcome.code() == kRevisionCompacted) continue;
    if (!outcome.ok()) return outcome;
    const Plan whole = plan(/*staged=*/false);
    if (whole.fits()) {
      Json answer;
      outcome =
          callHonouring(client, kTxnPath, etcd::transaction(whole.compare, whole.batch.operations),
                        answer, Delivery::kAtMostOnce);
      if (!outcome.ok() || readSucceeded(answer)) return outcome;
    } else {
      bool stale = false;
      outcome = commitStaged(client, plan(/*staged=*/true).batch, stale);
      if (!outcome.ok() || !stale) return outcome;
    }
    // A compare failed: what the commit surveyed changed, which a new survey takes in, or what
    // the batch read, which only its caller can read again.
    bool hold = true;
    outcome = readsStillHold(client, pending_.reads(), hold);
    if (!outcome.ok()) return outcome;
    if (!hold) return readsChanged();
  }
  return {kStoreBusy, "concurrent writers kept changing what the transaction writes or removes"};
}

Outcome Commit::survey(Client& client) {
  revision_ = 0;
  deletes_.clear();
  Outcome outcome = readLayout(client, layout_);
  if (outcome.ok()) outcome = probe(client);
  for (RemovedGroup& group : groups_) {
    if (!outcome.ok()) return outcome;
    group.existed = exists_.at(group.entryKey);
    if (!group.existed) {
      if (groupsMustExist_) return kStoreNoSuchGroup;
      continue;
    }
    deletes_.push_back({group.path, prefixEnd(group.path)});
    deletes_.push_back({group.entryKey, keyEnd(group.entryKey)});
    outcome = surveySubtree(client, group.id);
  }
  if (!outcome.ok()) return outcome;
  for (const std::string& path : pending_.removedParams()) {
    if (!pending_.hidesGroup(groupOf(path))) addRemovedParam(path);
  }
  // Sorted and merged, so that deleted() can search them and no key is deleted twice.
  std::sort(deletes_.begin(), deletes_.end(),
            [](const KeyRange& a, const KeyRange& b) { return a.begin < b.begin; });
  std::vector<KeyRange> merged;
  for (KeyRange& range : deletes_) {
    if (!merged.empty() && range.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(std::move(range));
    }
  }
  deletes_.swap(merged);
  return kStoreOk;
}

// Finds which keys of exists_ exist: the entries of a group that the commit touches many of by
// ranging over all of that group's entries, the other keys by probes, a bounded number per
// transaction. The first request sets the revision.
Outcome Commit::probe(Client& client) {
  std::map<std::string, std::size_t> perPrefix;  // of entries: how many exists_ holds
  for (const auto& [key, found] : exists_) {
    if (key.compare(0, kMetaRoot.size(), kMetaRoot) == 0) ++perPrefix[entryPrefixOf(key)];
  }
  std::vector<std::string> ranged;
  for (const auto& [prefix, count] : perPrefix) {
    if (count >= kRangeFrom) ranged.push_back(prefix);
  }
  const auto isRanged = [&](const std::string& key) {
    return key.compare(0, kMetaRoot.size(), kMetaRoot) == 0 &&
           std::binary_search(ranged.begin(), ranged.end(), entryPrefixOf(key));
  };
  auto next = exists_.begin();
  while (next != exists_.end()) {
    std::vector<std::map<std::string, bool>::iterator> probed;
    Json success = Json::array();
    for (; next != exists_.end() && probed.size() < kReadsPerTransaction; ++next) {
      if (isRanged(next->first)) continue;
      success.push_back(rangeOperation(existenceProbe(next->first, revision_)));
      probed.push_back(next);
    }
    if (probed.empty()) break;
    Json answer;
    Outcome outcome =
        callHonouring(client, kTxnPath, transaction(Json::array(), std::move(success)), answer);
    if (!outcome.ok()) return outcome;
    if (revision_ == 0 && !readRevision(answer, revision_)) return malformedAnswer();
    for (std::size_t i = 0; i < probed.size(); ++i) {
      std::int64_t count = 0;
      const Json* found = rangeAnswerAt(answer, i);
      if (found == nullptr || !readCount(*found, count)) return malformedAnswer();
      probed[i]->second = count > 0;
    }
  }
  for (const std::string& prefix : ranged) {
    Outcome outcome = rangeEntries(client, prefix);
    if (!outcome.ok()) return outcome;
  }
  return kStoreOk;
}

// Marks the keys of exists_ under prefix that the cluster holds, reading all its keys page by
// page at the survey's revision (or setting it).
Outcome Commit::rangeEntries(Client& client, const std::string& prefix) {
  Range page = keysUnder(prefix, revision_);
  page.limit = kEntriesPerPage;
  for (bool more = true; more;) {
    Json answer;
    Outcome outcome = callHonouring(client, kRangePath, page.toJson(), answer);
    if (!outcome.ok()) return outcome;
    if (revision_ == 0 && !readRevision(answer, revision_)) return malformedAnswer();
    page.revision = revision_;
    std::vector<KeyValue> found;
    if (!readKeyValues(answer, found)) return malformedAnswer();
    for (const KeyValue& entry : found) {
      const auto known = exists_.find(entry.key);
      if (known != exists_.end()) known->second = true;
    }
    more = readMore(answer) && !found.empty();
    if (more) page.key = found.back().key + '\0';
  }
  return kStoreOk;
}

// Adds the deletes of the entries below group, level by level, read at the survey's revision:
// one range for its sub-groups' entries and one for its parameters' entries where it has any,
// one for each parameter's attributes.
Outcome Commit::surveySubtree(Client& client, const Id& group) {
  std::vector<Id> level{group};
  while (!level.empty()) {
    std::vector<Id> below;
    for (std::size_t start = 0; start < level.size(); start += kReadsPerTransaction / 2) {
      const std::size_t end = std::min(level.size(), start + kReadsPerTransaction / 2);
      Json success = Json::array();
      for (std::size_t i = start; i < end; ++i) {
        success.push_back(rangeOperation(keysUnder(subGroupPrefix(level[i]), revision_)));
        success.push_back(rangeOperation(keysUnder(parameterPrefix(level[i]), revision_)));
      }
      Json answer;
      Outcome outcome =
          client.call(kTxnPath, transaction(Json::array(), std::move(success)), answer);
      for (std::size_t i = start; i < end && outcome.ok(); ++i) {
        const std::string groups = subGroupPrefix(level[i]);
        const std::string params = parameterPrefix(level[i]);
        std::vector<std::string> groupNames;
        std::vector<std::string> paramNames;
        outcome = namesUnder(rangeAnswerAt(answer, 2 * (i - start)), groups, groupNames);
        if (outcome.ok()) {
          outcome = namesUnder(rangeAnswerAt(answer, 2 * (i - start) + 1), params, paramNames);
        }
        if (!groupNames.empty()) deletes_.push_back({groups, prefixEnd(groups)});
        if (!paramNames.empty()) deletes_.push_back({params, prefixEnd(params)});
        for (const std::string& name : groupNames) below.push_back(subGroupId(level[i], name));
        for (const std::string& name : paramNames) {
          std::string attributes = attributePrefix(level[i], name);
          std::string attributesEnd = prefixEnd(attributes);
          deletes_.push_back({std::move(attributes), std::move(attributesEnd)});
        }
      }
      if (!outcome.ok()) return outcome;
    }
    level.swap(below);
  }
  return kStoreOk;
}

void Commit::addRemovedParam(const std::string& path) {
  const Lineage lineage(groupOf(path));
  const Id& group = lineage.id(lineage.depth());
  const std::string entry = parameterPrefix(group).append(nameOf(path));
  std::string attributes = attributePrefix(group, nameOf(path));
  std::string attributesEnd = prefixEnd(attributes);
  deletes_.push_back({path, keyEnd(path)});
  deletes_.push_back({entry, keyEnd(entry)});
  deletes_.push_back({std::move(attributes), std::move(attributesEnd)});
}

bool Commit::deleted(const std::string& key) const {
  const auto after = std::upper_bound(
      deletes_.begin(), deletes_.end(), key,
      [](const std::string& wanted, const KeyRange& range) { return wanted < range.begin; });
  return after != deletes_.begin() && key < std::prev(after)->end;
}

bool Commit::Plan::fits() const {
  // The transaction goes with one more compare, that no batch is being rolled forward.
  if (batch.operations.size() > kOperationsPerTransaction ||
      compare.size() + 1 > kOperationsPerTransaction) {
    return false;
  }
  // One value larger than a chunk goes as one transaction, which the members take or refuse.
  std::size_t bytes = compare.dump().size();
  std::size_t largest = 0;
  for (const Json& operation : batch.operations) {
    const std::size_t size = operation.dump().size();
    bytes += size;
    largest = std::max(largest, size);
  }
  return bytes <= kBytesPerTransaction || largest > kBytesPerTransaction / 2;
}

Commit::Plan Commit::plan(bool staged) const {
  Plan plan;
  Json& compare = plan.compare;
  std::vector<Put> puts;
  // A key the survey found and no delete removes exists when the transaction applies.
  const auto present = [&](const std::string& key) { return exists_.at(key) && !deleted(key); };
  // That a key the survey found still exists: in one transaction, a compare of that key; staged,
  // one guard on the removal mark covers them all.
  const auto stillThere = [&](const std::string& key) {
    if (!staged) compare.push_back(versionIsAboveZero(key));
  };
  Json absent = Json::array();  // compares that keys the survey did not find are still absent
  // The compare that key is as the survey found it, unless a delete of the transaction removes it.
  const auto stillAsFound = [&](const std::string& key) {
    if (present(key)) {
      stillThere(key);
    } else if (!deleted(key)) {
      absent.push_back(versionIsZero(key));
    }
  };
  std::map<std::string, bool> groupKeys;  // a group key put (false) or compared (true)
  // Groups exist from the root down to some level, so the deepest one present vouches for all
  // those above it; the missing ones are put. A compare of a parameter's entry that exists vouches
  // for its groups already, since a removal takes a group's entries with it: etcd bounds the
  // compares of a transaction too.
  const auto makeGroups = [&](const std::vector<std::string>& lineage, bool vouched) {
    const std::string* deepest = nullptr;
    for (const std::string& key : lineage) {
      if (present(key)) {
        deepest = &key;
      } else if (groupKeys.emplace(key, false).second) {
        puts.push_back({key, {}});
      }
    }
    if (!vouched && deepest != nullptr && groupKeys.emplace(*deepest, true).second) {
      stillThere(*deepest);
    }
  };
  for (const std::vector<std::string>& lineage : madeGroups_) makeGroups(lineage, false);
  for (const Planned& planned : planned_) {
    const bool entryPresent = present(planned.entryKey);
    bool exists = false;
    if (planned.hasValue()) {
      if (entryPresent) stillThere(planned.entryKey);
    } else {
      // Kept as it is only where both its entry and its key are there; otherwise made empty.
      stillAsFound(planned.entryKey);
      stillAsFound(planned.path);
      exists = entryPresent && present(planned.path);
    }
    makeGroups(planned.groupKeys, entryPresent);
    for (Put& put : parameterPuts(planned.path, planned.group, planned.attributes, exists)) {
      puts.push_back(std::move(put));
    }
  }
  Json layout = Json::array();
  guardLayout(layout_, layout, puts);
  for (const RemovedGroup& group : groups_) {
    absent.push_back(noneModifiedSince(group.path, prefixEnd(group.path), revision_ + 1));
    if (group.existed) {
      stillThere(group.entryKey);
    } else {
      absent.push_back(versionIsZero(group.entryKey));
    }
  }
  // etcd refuses a transaction that puts a key inside a range it deletes: each range of deletes
  // is cut around the keys put again.
  std::sort(puts.begin(), puts.end(), [](const Put& a, const Put& b) { return a.key < b.key; });
  std::vector<Json>& operations = plan.batch.operations;
  for (const KeyRange& range : deletes_) {
    std::string begin = range.begin;
    for (auto put = std::lower_bound(
             puts.begin(), puts.end(), begin,
             [](const Put&candidate, const std::string&key) { return candidate.key < key; });
         put != puts.end() && put->key < range.end; ++put) {
      if (begin < put->key) operations.push_back(deleteOperation(begin, put->key));
      begin = keyEnd(put->key);
    }
    if (begin < range.end) operations.push_back(deleteOperation(begin, range.end));
  }
  plan.batch.removes = !operations.empty();
  for (const Put& put : puts) operations.push_back(operationOf(put));
  Json reads = pending_.reads().guards();
  if (!staged) {
    for (Json& guard : absent) compare.push_back(std::move(guard));
    for (Json& guard : layout) compare.push_back(std::move(guard));
    for (Json& guard : reads) compare.push_back(std::move(guard));
    if (plan.batch.removes) operations.push_back(putOperation(kRemovalMark, {}));
    return plan;
  }
  // Staged: what the survey found must still hold when the record is put. A removal since then
  // shows on the mark; a key written that the survey found absent, or below a removed group, on
  // its own compare, or, for more than the publish takes, on the whole tree's.
  Json& guards = plan.batch.guards;
  guards.push_back(noneModifiedSince(kRemovalMark, keyEnd(kRemovalMark), revision_ + 1));
  for (Json& guard : layout) guards.push_back(std::move(guard));
  for (Json& guard : reads) guards.push_back(std::move(guard));
  if (absent.size() + reads.size() < kGuardsPerPublish) {
    for (Json& guard : absent) guards.push_back(std::move(guard));
  } else {
    const std::string entries = std::string(kMetaRoot) + "g/";
    guards.push_back(noneModifiedSince(kParamRoot, prefixEnd(kParamRoot), revision_ + 1));
    guards.push_back(noneModifiedSince(entries, prefixEnd(entries), revision_ + 1));
  }
  return plan;
}

}  // namespace etcd
}  // namespace VeskSetting
