/*
 * Applies a batch of setting writes and removals to the cluster, in one etcd transaction when it
 * fits and as a staged batch otherwise. The constructor turns the batch's paths into keys to look
 * up; an attempt then surveys the cluster at one revision, derives the deletes and the change set
 * for the history, plans, and sends. The later steps read what the survey left in exists_, values_
 * and deletes_, so that order is fixed. A failed compare leads to a new survey, unless something
 * the batch itself had read changed, which ends the commit.
 */
#include "EtcdCommit.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

#include "EtcdExchangeFailure.h"
#include "EtcdFailure.h"
#include "EtcdHistoryReads.h"
#include "EtcdReadSet.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "EtcdStage.h"
#include "EtcdWrites.h"
#include "SettingPaths.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// Entries of one group that the survey reads by one range of them all rather than one by one,
// and the keys per page of that range.
constexpr std::size_t kRangeFrom = 16;
constexpr std::int64_t kEntriesPerPage = 10000;
// Reads per transaction of the survey, within etcd's default bound on the operations of one.
constexpr std::size_t kReadsPerTransaction = kOperationsPerTransaction;

// The range is half-open, from prefix up to prefixEnd(prefix). A revision of 0 reads the newest
// state, which is how the first read of a survey gets its revision. Callers that need the values
// switch keysOnly off again.
Range keysUnder(const std::string& prefix, std::int64_t revision) {
  Range range;
  range.key = prefix;
  range.end = prefixEnd(prefix);
  range.revision = revision;
  range.keysOnly = true;
  return range;
}

// The names of the keys of a range answer below prefix.
Status namesUnder(const Json* rangeAnswer, const std::string& prefix,
                  std::vector<std::string>& names) {
  std::vector<KeyValue> found;
  if (rangeAnswer == nullptr || !readKeyValues(*rangeAnswer, found)) return malformedAnswer();
  for (KeyValue& entry : found) {
    // An entry that does not start with prefix would yield a wrong name, or make substr throw when
    // it is shorter, so it fails the whole answer.
    if (entry.key.compare(0, prefix.size(), prefix) != 0) return malformedAnswer();
    names.push_back(entry.key.substr(prefix.size()));
  }
  return kStoreOk;
}

}  // namespace

// Nothing is read here: the keys are computed from the paths alone, and exists_ gets them with
// false until a survey finds them. Batch operations that share ancestors name the same group keys
// more than once, and emplace leaves the first entry in place. The pending batch is read again by
// later steps, through pending_.
Commit::Commit(const PendingWrites& pending, bool groupsMustExist, const Author& author)
    : pending_(pending), groupsMustExist_(groupsMustExist), author_(author) {
  for (const std::string& path : pending.removedGroups()) {
    const Lineage lineage(path);
    RemovedGroup group{path, lineage.id(lineage.depth()), lineage.groupKey(lineage.depth()), false};
    // Has to come before the move below, which empties group.entryKey.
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
    const Lineage lineage(paths::parentOf(path));
    const Id& group = lineage.id(lineage.depth());
    Planned planned{
        path, attributes, group, {}, parameterPrefix(group).append(paths::nameOf(path))};
    for (std::size_t level = 1; level <= lineage.depth(); ++level) {
      planned.groupKeys.push_back(lineage.groupKey(level));
      exists_.emplace(planned.groupKeys.back(), false);
    }
    exists_.emplace(planned.entryKey, false);
    // Keys in valued_ have their content fetched by the survey, not just their existence: the
    // history needs the value that the write replaces.
    valued_.insert(planned.entryKey);
    pathOf_.emplace(planned.entryKey, path);
    // A write that sets attributes but no value also needs to know whether the parameter's own key
    // is there.
    if (!planned.hasValue()) exists_.emplace(path, false);
    planned_.push_back(std::move(planned));
  }
  // The values before of the parameters removed, and those that conditions name.
  const auto readValue = [this](const std::string& path) {
    const std::string entry = entryKeyOf(path);
    valued_.insert(entry);
    exists_.emplace(entry, false);
    pathOf_.emplace(entry, path);
  };
  for (const std::string& path : pending.removedParams()) readValue(path);
  for (const Precondition& condition : pending.conditions()) {
    // An unchanged-since condition covers a path and what lies below it, and is answered from the
    // history, so it has no single entry to read here.
    if (condition.kind != Precondition::Kind::kUnchangedSince) readValue(condition.path);
  }
}

// Records the change set of a staged batch by its publish, under the lock of the history's
// writers: the head is read right before it, so that writers of this process do not make it fail.
class Commit::Recorder final : public PublishRecorder {
 public:
  explicit Recorder(Commit& commit) : commit_(commit) {}

  // The conditions on the history are checked against the same state whose head the publish is
  // tied to. Should the head move before the transaction arrives, the compare fails instead of
  // letting the batch through on an outdated check.
  Status publish(Client& client, Json compare, Json success, Json& answer) override {
    MutexLock lock(historyWriters());
    HistoryState state;
    Status outcome = readHistoryState(client, state);
    if (outcome.ok()) outcome = commit_.checkHistoryConditions(client, state);
    if (!outcome.ok()) return outcome;
    std::vector<Json> record;
    const bool records = !commit_.changes_->empty();
    if (records) {
      commit_.changes_->recordStaged(state, compare, record);
    } else {
      compare.push_back(headCompare(state.head));  // no change set since the check
    }
    for (Json& put : record) success.push_back(std::move(put));
    outcome = callAfterRollingForward(client, kTxnPath,
                                      transaction(std::move(compare), std::move(success)), answer,
                                      Delivery::kRepeatable);
    std::int64_t revision = 0;
    // Without a recorded change set committed_ keeps its 0 and the history has not grown, so there
    // is nothing to trim. An answer whose compares failed leaves both alone too.
    if (records && outcome.ok() && readSucceeded(answer) && readRevision(answer, revision)) {
      commit_.committed_ = revision;
      trimHistory(client, commit_.changes_->nextHead(state), revision, state.retention);
    }
    return outcome;
  }

 private:
  Commit& commit_;
};

// An attempt goes one of three ways. An empty change set with a plan that fits goes through
// sendUnrecorded; a change set is first offered to sendRecorded; what neither of them handled is
// staged. An ok outcome with applied still false means that a compare failed, and leads on to the
// check of the batch's reads and perhaps another attempt.
Status Commit::run(Client& client) {
  committed_ = 0;
  const bool writes = !planned_.empty() || !groups_.empty() || !pending_.removedParams().empty() ||
                      !madeGroups_.empty();
  if (!writes && pending_.conditions().empty()) return kStoreOk;
  for (int attempt = 0; attempt < kRacingWriterAttempts; ++attempt) {
    backOff(attempt);
    Status outcome = survey(client);
    // The revision that the survey was reading at is gone from etcd. The next survey resets
    // revision_ to 0 and so picks a current one; this uses up one of the attempts.
    if (outcome.code() == kRevisionCompacted) continue;
    if (!outcome.ok()) return outcome;
    Plan whole = plan(/*staged=*/false);
    // Conditions alone: they held at the survey; the history tells of what the survey cannot.
    if (!writes && changes_->empty()) return checkHistoryConditions(client);
    bool sent = false;
    bool applied = false;
    if (changes_->empty() && whole.fits(0, 0, 1)) {
      outcome = sendUnrecorded(client, whole, applied);
      if (!outcome.ok() || applied) return outcome;
      sent = true;
    } else if (!changes_->empty()) {
      outcome = sendRecorded(client, whole, sent, applied);
      if (!outcome.ok() || applied) return outcome;
    }
    // Still false when the plan was too large for one transaction, or when sendRecorded declined
    // and sent nothing. Staging reports a failed compare through stale rather than through
    // applied.
    if (!sent) {
      bool stale = false;
      outcome = sendStaged(client, stale);
      if (!outcome.ok() || !stale) return outcome;
    }
    // A compare failed: what the commit surveyed changed, which a new survey takes in, or what
    // the batch read, which only its caller can read again.
    bool hold = true;
    // Tells the two causes of a failed compare apart. Surveying again cannot repair a read that
    // the caller based its batch on, so in that case the caller is told instead of the batch being
    // sent once more.
    outcome = readsStillHold(client, pending_.reads(), hold);
    if (!outcome.ok()) return outcome;
    if (!hold) return readsChanged();
  }
  return {kStoreBusy, "concurrent writers kept changing what the transaction writes or removes"};
}

Status Commit::checkHistoryConditions(Client& client) const {
  MutexLock lock(historyWriters());
  HistoryState state;
  Status outcome = readHistoryState(client, state);
  if (outcome.ok()) outcome = checkHistoryConditions(client, state);
  return outcome;
}

// Plans anew, since the plan made for a single transaction is laid out differently from a staged
// one. The batch holds a plain pointer to recorder, which lives on this stack frame until
// commitStaged has returned.
Status Commit::sendStaged(Client& client, bool& stale) {
  Plan staged = plan(/*staged=*/true);
  Recorder recorder(*this);
  // With no change set to record, the publish still needs the recorder when a condition asks the
  // history, because that check belongs right before the publish.
  if (changes_->empty() && asksTheHistory()) staged.batch.recorder = &recorder;
  if (!changes_->empty()) {
    HistoryState state;
    Status outcome = readHistoryState(client, state);
    if (!outcome.ok()) return outcome;
    // A change set too large to be recorded inline adds its parts to the staged operations. The
    // state read above serves just this sizing and the parts' retention; it is read without the
    // writers' lock, and publish reads the head again under it.
    if (changes_->inlineBytes(state) > kRecordPartBytes) {
      for (Json& part : changes_->partOperations(state.retention)) {
        staged.batch.operations.push_back(std::move(part));
      }
    }
    staged.batch.recorder = &recorder;
  }
  return commitStaged(client, staged.batch, stale);
}

// Leaves handled false when the record or the plan is too big for one transaction: nothing was
// sent and run stages the batch. With handled true, applied tells whether the compares held. The
// lock stays held from reading the head through the trim, so other writers of this process cannot
// move the head in between.
Status Commit::sendRecorded(Client& client, Plan& whole, bool& handled, bool& applied) {
  handled = false;
  applied = false;
  MutexLock lock(historyWriters());
  HistoryState state;
  Status outcome = readHistoryState(client, state);
  if (outcome.ok()) outcome = checkHistoryConditions(client, state);
  if (!outcome.ok()) {
    handled = true;
    return outcome;
  }
  const std::size_t bytes = changes_->inlineBytes(state);
  if (bytes > kRecordPartBytes || !whole.fits(bytes, 2, 1)) return kStoreOk;
  handled = true;
  // Extends the compares and operations of whole in place, so this plan cannot be used for another
  // attempt; run makes a new one each time.
  changes_->recordInline(state, whole.compare, whole.batch.operations);
  Json answer;
  // Sent at most once, because a second sending could apply the change again. When it is unknown
  // whether the first one took effect, the error goes back to the caller and run does not retry.
  outcome = callAfterRollingForward(client, kTxnPath,
                                    etcd::transaction(whole.compare, whole.batch.operations),
                                    answer, Delivery::kAtMostOnce);
  if (!outcome.ok()) return outcome;
  applied = readSucceeded(answer);
  std::int64_t revision = 0;
  if (applied && readRevision(answer, revision)) {
    committed_ = revision;
    trimHistory(client, changes_->nextHead(state), revision, state.retention);
  }
  return kStoreOk;
}

bool Commit::asksTheHistory() const {
  for (const Precondition& condition : pending_.conditions()) {
    if (condition.kind == Precondition::Kind::kUnchangedSince) return true;
  }
  return false;
}

// For batches that change nothing the history would record. With a condition on the history, the
// compare on the head ties the earlier check to the transaction: a change set recorded in between
// makes it fail, and run surveys again. Without such a condition neither the head nor the lock is
// needed.
Status Commit::sendUnrecorded(Client& client, Plan& whole, bool& applied) {
  applied = false;
  Json answer;
  Status outcome = kStoreOk;
  if (asksTheHistory()) {
    MutexLock lock(historyWriters());
    HistoryState state;
    outcome = readHistoryState(client, state);
    if (outcome.ok()) outcome = checkHistoryConditions(client, state);
    if (!outcome.ok()) return outcome;
    whole.compare.push_back(headCompare(state.head));
    outcome = callAfterRollingForward(client, kTxnPath,
                                      etcd::transaction(whole.compare, whole.batch.operations),
                                      answer, Delivery::kAtMostOnce);
  } else {
    outcome = callAfterRollingForward(client, kTxnPath,
                                      etcd::transaction(whole.compare, whole.batch.operations),
                                      answer, Delivery::kAtMostOnce);
  }
  applied = outcome.ok() && readSucceeded(answer);
  return outcome;
}

// The first read sets revision_ and the reads after it use the same one, so entries, values and
// subtrees describe a single moment. Values come before the conditions and the change set, which
// look them up through valueAt. The deletes are merged last, once all of them have been gathered.
Status Commit::survey(Client& client) {
  revision_ = 0;
  deletes_.clear();
  values_.clear();
  // One list per removed group, at the same index as in groups_; takeGroup relies on that pairing.
  removedBelow_.assign(groups_.size(), {});
  Status outcome = readLayout(client, layout_);
  if (outcome.ok()) outcome = probe(client);
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    RemovedGroup& group = groups_[i];
    if (!outcome.ok()) return outcome;
    group.existed = exists_.at(group.entryKey);
    // A group that is not there gets no deletes and no subtree survey. It is an error only when
    // the caller required the groups to exist.
    if (!group.existed) {
      if (groupsMustExist_) return kStoreNoSuchGroup;
      continue;
    }
    // A parameter's own key is its path, so one range over the group's path takes the values of
    // the whole subtree. The entries are kept under other prefixes, which is why surveySubtree has
    // to walk down level by level to find them.
    deletes_.push_back({group.path, prefixEnd(group.path)});
    deletes_.push_back({group.entryKey, keyEnd(group.entryKey)});
    outcome = surveySubtree(client, group, removedBelow_[i]);
  }
  if (!outcome.ok()) return outcome;
  // Entries of the first layout carry no value: their parameters' keys do.
  std::vector<std::string> bare;
  for (const auto& [key, kv] : values_) {
    std::string_view carried;
    if (key.compare(0, kMetaRoot.size(), kMetaRoot) == 0 &&
        readEntry(kv.value, carried) != EntryForm::kCarriesValue) {
      bare.push_back(key);
    }
  }
  if (!bare.empty()) outcome = readBareKeys(client, bare);
  if (outcome.ok()) outcome = checkConditions();
  if (!outcome.ok()) return outcome;
  makeChangeSet();
  for (const std::string& path : pending_.removedParams()) {
    if (!pending_.hidesGroup(paths::parentOf(path))) addRemovedParam(path);
  }
  mergeDeletes();
  return kStoreOk;
}

// Fuses ranges that overlap or touch. For example [a,c), [b,d), [d,e), [f,g) become [a,e), [f,g).
// Taking the larger end matters for nested ranges: [b,c) inside [a,z) must not shorten it. The
// result is sorted and disjoint, which the search in deleted() depends on.
void Commit::mergeDeletes() {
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
}

// Finds which keys of exists_ exist: the entries of a group that the commit touches many of by
// ranging over all of that group's entries, the other keys by probes, a bounded number per
// transaction. The first request sets the revision.
Status Commit::probe(Client& client) {
  std::map<std::string, std::size_t> perPrefix;  // of entries: how many exists_ holds
  for (const auto& [key, found] : exists_) {
    if (key.compare(0, kMetaRoot.size(), kMetaRoot) == 0) ++perPrefix[entryPrefixOf(key)];
  }
  // Filled in the order of the map, hence sorted, as the binary search in isRanged requires. A
  // group with 16 entries in exists_ is read by range, one with 15 by single probes.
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
    // The iterator runs on across transactions, skipping ranged keys without counting them. Since
    // success and probed grow together, the answer at index i belongs to probed[i]. An empty
    // probed means that just ranged keys were left.
    for (; next != exists_.end() && probed.size() < kReadsPerTransaction; ++next) {
      if (isRanged(next->first)) continue;
      Range read = existenceProbe(next->first, revision_);
      read.countOnly = valued_.count(next->first) == 0;
      success.push_back(rangeOperation(read));
      probed.push_back(next);
    }
    if (probed.empty()) break;
    Json answer;
    Status outcome = callAfterRollingForward(
        client, kTxnPath, transaction(Json::array(), std::move(success)), answer);
    if (!outcome.ok()) return outcome;
    // The first transaction reads at revision 0, the newest state; its answer's revision is then
    // used for the later ones.
    if (revision_ == 0 && !readRevision(answer, revision_)) return malformedAnswer();
    for (std::size_t i = 0; i < probed.size(); ++i) {
      std::int64_t count = 0;
      const Json* found = rangeAnswerAt(answer, i);
      if (found == nullptr || !readCount(*found, count)) return malformedAnswer();
      probed[i]->second = count > 0;
      if (valued_.count(probed[i]->first) == 0) continue;
      std::vector<KeyValue> kvs;
      if (!readKeyValues(*found, kvs)) return malformedAnswer();
      if (!kvs.empty()) values_[probed[i]->first] = std::move(kvs.front());
    }
  }
  for (const std::string& prefix : ranged) {
    Status outcome = rangeEntries(client, prefix);
    if (!outcome.ok()) return outcome;
  }
  return kStoreOk;
}

// Marks the keys of exists_ under prefix that the cluster holds, reading all its keys page by
// page at the survey's revision (or setting it).
Status Commit::rangeEntries(Client& client, const std::string& prefix) {
  Range page = keysUnder(prefix, revision_);
  page.limit = kEntriesPerPage;
  // Parameter entries carry the values that the history records as the values before.
  page.keysOnly = prefix.compare(0, kMetaRoot.size() + 2, std::string(kMetaRoot) + "p/") != 0;
  for (bool more = true; more;) {
    Json answer;
    Status outcome = callAfterRollingForward(client, kRangePath, page.toJson(), answer);
    if (!outcome.ok()) return outcome;
    if (revision_ == 0 && !readRevision(answer, revision_)) return malformedAnswer();
    // Pins the following pages to the revision of the first, so that writes made between two pages
    // can neither add nor hide keys.
    page.revision = revision_;
    std::vector<KeyValue> found;
    if (!readKeyValues(answer, found)) return malformedAnswer();
    for (const KeyValue& entry : found) {
      const auto known = exists_.find(entry.key);
      if (known != exists_.end()) known->second = true;
      if (valued_.count(entry.key) != 0) values_[entry.key] = entry;
    }
    more = readMore(answer) && !found.empty();
    // The last key with a zero byte appended is the smallest key that sorts after it, so the next
    // page neither repeats nor skips one. An answer without keys ends the loop, which also keeps
    // back() valid.
    if (more) page.key = found.back().key + '\0';
  }
  return kStoreOk;
}

// Adds the deletes of the entries below group, level by level, read at the survey's revision:
// one range for its sub-groups' entries and one for its parameters' entries where it has any,
// one for each parameter's attributes. The parameters found go to found, their entries (which
// carry their values) to values_.
Status Commit::surveySubtree(Client& client, const RemovedGroup& group,
                             std::vector<FoundParam>& found) {
  // Walks the tree breadth first, with level holding the groups of one depth and below collecting
  // their sub-groups. A group takes two reads, hence half of kReadsPerTransaction groups per
  // transaction.
  std::vector<GroupAt> level{{group.id, group.path}};
  while (!level.empty()) {
    std::vector<GroupAt> below;
    for (std::size_t start = 0; start < level.size(); start += kReadsPerTransaction / 2) {
      const std::size_t end = std::min(level.size(), start + kReadsPerTransaction / 2);
      Json success = Json::array();
      for (std::size_t i = start; i < end; ++i) {
        Range params = keysUnder(parameterPrefix(level[i].first), revision_);
        params.keysOnly = false;
        success.push_back(rangeOperation(keysUnder(subGroupPrefix(level[i].first), revision_)));
        success.push_back(rangeOperation(params));
      }
      Json answer;
      Status outcome =
          client.call(kTxnPath, transaction(Json::array(), std::move(success)), answer);
      if (outcome.ok()) outcome = takeSubtreeAnswer(answer, level, start, end, below, found);
      if (!outcome.ok()) return outcome;
    }
    level.swap(below);
  }
  return kStoreOk;
}

// Answers come in pairs, sub-groups first and parameters second: the group at start + 3 has
// answers 6 and 7. Sub-groups found go to below with an id derived from their parent's id and
// their name, and are read in the next round.
Status Commit::takeSubtreeAnswer(const Json& answer, const std::vector<GroupAt>& level,
                                 std::size_t start, std::size_t end, std::vector<GroupAt>& below,
                                 std::vector<FoundParam>& found) {
  Status outcome = kStoreOk;
  for (std::size_t i = start; i < end && outcome.ok(); ++i) {
    const Id& id = level[i].first;
    const std::string& path = level[i].second;
    const std::string groups = subGroupPrefix(id);
    const std::string params = parameterPrefix(id);
    std::vector<std::string> groupNames;
    std::vector<KeyValue> entries;
    outcome = namesUnder(rangeAnswerAt(answer, 2 * (i - start)), groups, groupNames);
    const Json* paramAnswer = rangeAnswerAt(answer, 2 * (i - start) + 1);
    if (outcome.ok() && (paramAnswer == nullptr || !readKeyValues(*paramAnswer, entries))) {
      outcome = malformedAnswer();
    }
    if (!groupNames.empty()) deletes_.push_back({groups, prefixEnd(groups)});
    if (!entries.empty()) deletes_.push_back({params, prefixEnd(params)});
    for (const std::string& name : groupNames) {
      below.emplace_back(subGroupId(id, name), path + name + "/");
    }
    for (KeyValue& entry : entries) {
      if (entry.key.compare(0, params.size(), params) != 0) return malformedAnswer();
      const std::string name = entry.key.substr(params.size());
      // The attributes were not surveyed, so their range is deleted for each parameter found;
      // deleting an empty range does nothing in etcd.
      std::string attributes = attributePrefix(id, name);
      std::string attributesEnd = prefixEnd(attributes);
      deletes_.push_back({std::move(attributes), std::move(attributesEnd)});
      found.push_back({path + name, entry.key});
      pathOf_[entry.key] = found.back().path;
      // Comes last because it moves the entry away, while the lines above still need its key.
      values_[entry.key] = std::move(entry);
    }
  }
  return outcome;
}

// The values are stored under the parameters' own keys, so values_ holds entry keys and parameter
// paths side by side. The at() cannot fail: wherever a key joins valued_ or a subtree entry joins
// values_, its path is also put in pathOf_.
Status Commit::readBareKeys(Client& client, const std::vector<std::string>& entryKeys) {
  std::vector<std::string> keys;
  for (const std::string& entryKey : entryKeys) keys.push_back(pathOf_.at(entryKey));
  std::vector<std::optional<KeyValue>> found;
  Status outcome = readKeys(client, keys, revision_, kReadsPerTransaction, found);
  if (!outcome.ok()) return outcome;
  for (std::optional<KeyValue>& kv : found) {
    if (kv) values_[kv->key] = std::move(*kv);
  }
  return kStoreOk;
}

// The entry alone decides whether the parameter exists: without one the result is nullopt, even if
// a key with a value is there. An entry that carries no value defers to the parameter's key, and
// reads as an empty string when that key is missing.
std::optional<std::string> Commit::valueAt(const std::string& entryKey,
                                           const std::string& path) const {
  const auto entry = values_.find(entryKey);
  if (entry == values_.end()) return std::nullopt;
  std::string_view carried;
  if (readEntry(entry->second.value, carried) == EntryForm::kCarriesValue) {
    return std::string(carried);
  }
  const auto key = values_.find(path);
  return key == values_.end() ? std::string() : key->second.value;
}

// Judges the conditions by what the cluster held at the survey, not by what the batch's own
// operations make of it. For a required value, a missing parameter counts as a mismatch.
Status Commit::checkConditions() const {
  for (const Precondition& condition : pending_.conditions()) {
    if (condition.kind == Precondition::Kind::kUnchangedSince) continue;
    const std::optional<std::string> value = valueAt(entryKeyOf(condition.path), condition.path);
    if (condition.kind == Precondition::Kind::kAbsent && value) {
      return {kStoreConflict,
              "the batch expects no parameter at " + condition.path + ", and there is one"};
    }
    if (condition.kind == Precondition::Kind::kValueIs && value != condition.value) {
      return {kStoreConflict,
              "the batch expects " + condition.path +
                  (value ? " to hold another value" : " to exist, and it does not")};
    }
  }
  return kStoreOk;
}

Status Commit::checkHistoryConditions(Client& client, const HistoryState& state) const {
  for (const Precondition& condition : pending_.conditions()) {
    if (condition.kind != Precondition::Kind::kUnchangedSince) continue;
    bool changed = false;
    Status outcome = changedSince(client, state, condition.path, condition.position, changed);
    if (!outcome.ok()) return outcome;
    if (changed) {
      return {kStoreConflict, "the batch expects nothing at or below " + condition.path +
                                  " to have changed since position " +
                                  std::to_string(condition.position) + ", and something did"};
    }
  }
  return kStoreOk;
}

// Example: the cluster holds 1, and the batch writes 2 and then removes the parameter. The write
// is recorded as 1 to 2 and the removal with 2 as its value before, not 1. Removing a parameter
// that is not there records nothing.
void Commit::makeChangeSet() {
  changes_.emplace(author_);
  // The batch's operations one by one, each over the tree that the cluster held at the survey
  // with the operations before it applied: what each one's value before was.
  Replay replay;
  for (const PendingWrites::Operation& operation : pending_.journal()) {
    const std::string& path = operation.path;
    switch (operation.kind) {
      case PendingWrites::Operation::Kind::kWrite:
        replayWrite(replay, operation);
        break;
      case PendingWrites::Operation::Kind::kRemoveParam:
        if (std::optional<std::string> before = valueIn(replay, path)) {
          changes_->unset(path, *before);
        }
        // An empty optional marks the parameter as removed by the batch. Having no overlay item at
        // all means something else: valueIn then goes on to the cluster's value.
        replay.overlay[path] = std::nullopt;
        break;
      case PendingWrites::Operation::Kind::kRemoveGroup:
        for (const auto& [removed, value] : takeGroup(replay, path)) {
          changes_->unset(removed, value);
        }
        changes_->removed(path);
        // Has to follow takeGroup: once the group is listed here, valueIn hides what the cluster
        // held below it, and takeGroup would find none of it.
        replay.removedGroups.push_back(path);
        break;
    }
  }
}

// The overlay is asked first, so a parameter written after its group was removed has its new
// value, although the group still hides the surveyed one.
std::optional<std::string> Commit::valueIn(const Replay& replay, const std::string& path) const {
  const auto written = replay.overlay.find(path);
  if (written != replay.overlay.end()) return written->second;
  for (const std::string& group : replay.removedGroups) {
    if (path.compare(0, group.size(), group) == 0) return std::nullopt;
  }
  return valueAt(entryKeyOf(path), path);
}

void Commit::replayWrite(Replay& replay, const PendingWrites::Operation& operation) {
  const std::string& path = operation.path;
  std::optional<std::string> before = valueIn(replay, path);
  const auto value = operation.attributes.find("value");
  std::string after =
      value != operation.attributes.end() ? value->second : before.value_or(std::string());
  // Example with a parameter holding 7: writing just the value 7 is dropped as no change, while
  // writing some other attribute is recorded, with 7 before and after. A new parameter written
  // with an empty value is recorded too, since nullopt differs from an empty string.
  const bool onlyValue = operation.attributes.size() == 1 && value != operation.attributes.end();
  replay.overlay[path] = after;
  if (onlyValue && before == after) return;  // writes the value it holds: no change
  changes_->set(path, std::move(before), std::move(after));
}

// Joins two sources: parameters the survey found, as they stand after the earlier operations, and
// parameters that the batch itself wrote. A removed group may lie inside a larger surveyed one, so
// removals are served from any surveyed group whose path is a prefix of path.
std::map<std::string, std::string> Commit::takeGroup(Replay& replay,
                                                     const std::string& path) const {
  std::map<std::string, std::string> held;
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    const std::string& surveyed = groups_[i].path;
    if (!groups_[i].existed || path.compare(0, surveyed.size(), surveyed) != 0) continue;
    for (const FoundParam& param : removedBelow_[i]) {
      if (param.path.compare(0, path.size(), path) != 0) continue;
      if (std::optional<std::string> value = valueIn(replay, param.path)) held[param.path] = *value;
    }
  }
  for (auto written = replay.overlay.lower_bound(path);
       written != replay.overlay.end() && written->first.compare(0, path.size(), path) == 0;
       ++written) {
    if (written->second) held[written->first] = *written->second;
    // Marks the batch's earlier writes below the group as removed; otherwise valueIn would go on
    // returning them from the overlay after the group is gone.
    written->second = std::nullopt;
  }
  return held;
}

// A parameter is spread over its own key, its entry and its attributes, so it takes three ranges.
// They are added without checking that the parameter exists, as deleting a missing key does
// nothing.
void Commit::addRemovedParam(const std::string& path) {
  const Lineage lineage(paths::parentOf(path));
  const Id& group = lineage.id(lineage.depth());
  const std::string entry = parameterPrefix(group).append(paths::nameOf(path));
  std::string attributes = attributePrefix(group, paths::nameOf(path));
  std::string attributesEnd = prefixEnd(attributes);
  deletes_.push_back({path, keyEnd(path)});
  deletes_.push_back({entry, keyEnd(entry)});
  deletes_.push_back({std::move(attributes), std::move(attributesEnd)});
}

// Valid only after mergeDeletes. Because the ranges are sorted and disjoint, the last one that
// begins at or before key is the only one that can hold it. With [a,e) and [f,g), b is deleted,
// but e is not, since the end is exclusive.
bool Commit::deleted(const std::string& key) const {
  const auto after = std::upper_bound(
      deletes_.begin(), deletes_.end(), key,
      [](const std::string& wanted, const KeyRange& range) { return wanted < range.begin; });
  return after != deletes_.begin() && key < std::prev(after)->end;
}

}  // namespace etcd
}  // namespace VeskSetting
