#include "EtcdWrites.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ChangeAuthor.h"
#include "EtcdBatch.h"
#include "EtcdCommit.h"
#include "EtcdHistory.h"
#include "EtcdLayout.h"
#include "EtcdReads.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "EtcdStage.h"
#include "SettingPaths.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// What a write knows of the tree: groups down to existingLevel exist, those below do not; whether
// the parameter exists (for kAbsent, which of its entry and key the survey found); and the layout
// key.
struct WritePlan {
  enum class Parameter { kUnknown, kAbsent, kPresent };
  std::size_t existingLevel;
  Parameter parameter;
  bool entryThere;
  bool keyThere;
  LayoutMark layout;
};

// What a write reads before it sends its transaction: whether it would change nothing, the value
// before (the history records it; the transaction compares that it is still there) and the
// history's state.
struct Before {
  bool holds = false;
  std::optional<std::string> value;  // none: no parameter
  std::optional<KeyValue> entry;     // as read
  std::optional<KeyValue> key;       // the parameter's key, as read
  HistoryState state;
};

// The compare that key still exists, or still does not.
Json stillThere(const std::string& key, bool there) {
  return there ? versionIsAboveZero(key) : versionIsZero(key);
}

class Write {
 public:
  Write(const std::string& path, const std::map<std::string, std::string>& attributes)
      : path_(path),
        lineage_(paths::parentOf(path)),
        entryKey_(parameterPrefix(lineage_.id(lineage_.depth())).append(paths::nameOf(path))),
        attributes_(attributes) {}

  // The first guess: the group exists, the cluster is of this layout and, for a write without a
  // value, the parameter exists.
  WritePlan optimisticPlan() const {
    return {lineage_.depth(),
            hasValue() ? WritePlan::Parameter::kUnknown : WritePlan::Parameter::kPresent, true,
            true, LayoutMark::kCurrent};
  }

  // One transaction that applies the write if the tree is as plan says and the parameter as
  // before says, and records it in the history.
  Json transaction(const WritePlan& plan, const Before& before, const ChangeSet& changes) const {
    Json compare = Json::array();
    compare.push_back(before.entry ? modRevisionIs(entryKey_, before.entry->modRevision)
                                   : versionIsZero(entryKey_));
    std::string_view carried;
    if (before.entry && readEntry(before.entry->value, carried) != EntryForm::kCarriesValue) {
      compare.push_back(before.key ? modRevisionIs(path_, before.key->modRevision)
                                   : versionIsZero(path_));
    }
    std::vector<Put> puts;
    const std::size_t depth = lineage_.depth();
    if (plan.existingLevel > 0) {
      compare.push_back(versionIsAboveZero(lineage_.groupKey(plan.existingLevel)));
    }
    for (std::size_t level = plan.existingLevel + 1; level <= depth; ++level) {
      puts.push_back({lineage_.groupKey(level), {}});
    }
    if (plan.parameter != WritePlan::Parameter::kUnknown) {
      compare.push_back(stillThere(entryKey_, plan.entryThere));
      compare.push_back(stillThere(path_, plan.keyThere));
    }
    for (Put& put : parameterPuts(path_, lineage_.id(depth), attributes_,
                                  plan.parameter == WritePlan::Parameter::kPresent)) {
      puts.push_back(std::move(put));
    }
    guardLayout(plan.layout, compare, puts);
    Json success = Json::array();
    for (const Put& put : puts) success.push_back(operationOf(put));
    std::vector<Json> record;
    changes.recordInline(before.state, compare, record);
    for (Json& put : record) success.push_back(std::move(put));
    return etcd::transaction(std::move(compare), std::move(success));
  }

  // The change set of the write, over the value before.
  ChangeSet changeSet(const Before& before) const {
    ChangeSet changes(currentAuthor());
    const auto value = attributes_.find("value");
    changes.set(path_, before.value,
                value != attributes_.end() ? value->second : before.value.value_or(std::string()));
    return changes;
  }

  // Whether the parameter holds each attribute of the write already (key and entry alike, on a
  // cluster of this layout), read at one revision: such a write is no change, and nothing is
  // told of it. (Asking it of the write's own transaction would take a nested transaction, whose
  // operations some members do not check against the user's permissions.)
  Status held(Client& client, Before& before) const {
    before = Before();
    bool& holds = before.holds;
    const std::string name(paths::nameOf(path_));
    std::vector<std::pair<std::string, std::string>> wanted = {
        {std::string(kLayoutKey), std::string(kLayoutVersion)}};
    for (const auto& [attribute, text] : attributes_) {
      if (attribute == "value") {
        wanted.emplace_back(entryKey_, entryValue(text));
        wanted.emplace_back(path_, text);
      } else {
        wanted.emplace_back(attributeKey(lineage_.id(lineage_.depth()), name, attribute), text);
      }
    }
    if (!hasValue()) wanted.emplace_back(entryKey_, std::string());  // present; any value
    Json success = Json::array();
    for (const auto& key : wanted) {
      Range range;
      range.key = key.first;
      success.push_back(rangeOperation(range));
    }
    // The value before, and the history's state, after them.
    const std::size_t extra = wanted.size();
    for (const std::string* key : {&entryKey_, &path_}) {
      Range range;
      range.key = *key;
      success.push_back(rangeOperation(range));
    }
    success.push_back(rangeOperation(headRead()));
    success.push_back(rangeOperation(retentionRead()));
    Json answer;
    Status outcome = callAfterRollingForward(
        client, kTxnPath, etcd::transaction(Json::array(), std::move(success)), answer);
    if (!outcome.ok()) return outcome;
    std::int64_t revision = 0;
    if (!readRevision(answer, revision)) return malformedAnswer();
    outcome = historyStateOf(rangeAnswerAt(answer, extra + 2), rangeAnswerAt(answer, extra + 3),
                             revision, before.state);
    if (!outcome.ok()) return outcome;
    for (std::size_t i = 0; i < 2; ++i) {
      std::vector<KeyValue> found;
      const Json* range = rangeAnswerAt(answer, extra + i);
      if (range == nullptr || !readKeyValues(*range, found)) return malformedAnswer();
      if (!found.empty()) (i == 0 ? before.entry : before.key) = std::move(found.front());
    }
    if (before.entry) {
      std::string_view carried;
      before.value = readEntry(before.entry->value, carried) == EntryForm::kCarriesValue
                         ? std::string(carried)
                         : (before.key ? before.key->value : std::string());
    }
    holds = true;
    for (std::size_t index = 0; index < wanted.size(); ++index) {
      const Json* range = rangeAnswerAt(answer, index);
      std::vector<KeyValue> found;
      if (range == nullptr || !readKeyValues(*range, found)) return malformedAnswer();
      const bool presenceOnly = !hasValue() && index + 1 == wanted.size();
      if (found.size() != 1 || (!presenceOnly && found[0].value != wanted[index].second)) {
        holds = false;
      }
    }
    return kStoreOk;
  }

  // Reads the tree as it is now into plan.
  Status survey(Client& client, WritePlan& plan) const {
    Json success =
        Json::array({rangeOperation(existenceProbe(entryKey_)),
                     rangeOperation(existenceProbe(path_)), rangeOperation(layoutRead(0))});
    if (lineage_.depth() > 0) {
      success.push_back(rangeOperation(existenceProbe(lineage_.groupKey(lineage_.depth()))));
    }
    Json answer;
    Status outcome = callAfterRollingForward(client, kTxnPath,
                                             etcd::transaction(Json::array(), success), answer);
    if (!outcome.ok()) return outcome;
    std::int64_t entries = 0;
    std::int64_t keys = 0;
    const Json* entry = rangeAnswerAt(answer, 0);
    const Json* key = rangeAnswerAt(answer, 1);
    if (entry == nullptr || key == nullptr || !readCount(*entry, entries) ||
        !readCount(*key, keys)) {
      return malformedAnswer();
    }
    plan.entryThere = entries > 0;
    plan.keyThere = keys > 0;
    plan.parameter = plan.entryThere && plan.keyThere ? WritePlan::Parameter::kPresent
                                                      : WritePlan::Parameter::kAbsent;
    outcome = layoutOf(rangeAnswerAt(answer, 2), plan.layout);
    bool exists = false;
    if (outcome.ok()) outcome = groupExists(lineage_, answer, 3, exists);
    if (!outcome.ok()) return outcome;
    if (exists) {
      plan.existingLevel = lineage_.depth();
      return kStoreOk;
    }
    return deepestExisting(client, plan.existingLevel);
  }

 private:
  bool hasValue() const { return attributes_.count("value") != 0; }

  // Groups are created with all the missing ones above them, so those that exist are the top
  // levels of the lineage, down to some level: a binary search finds it. The group at the end of
  // the lineage is known not to exist.
  Status deepestExisting(Client& client, std::size_t& level) const {
    std::size_t exists = 0;
    std::size_t missing = lineage_.depth();
    while (missing - exists > 1) {
      const std::size_t middle = exists + (missing - exists) / 2;
      Json answer;
      Status outcome = callAfterRollingForward(
          client, kRangePath, existenceProbe(lineage_.groupKey(middle)).toJson(), answer);
      if (!outcome.ok()) return outcome;
      std::int64_t count = 0;
      if (!readCount(answer, count)) return malformedAnswer();
      (count > 0 ? exists : missing) = middle;
    }
    level = exists;
    return kStoreOk;
  }

  const std::string& path_;
  const Lineage lineage_;
  const std::string entryKey_;
  const std::map<std::string, std::string>& attributes_;
};

Status deepWrite(Client& client, const std::string& parameterPath,
                 const std::map<std::string, std::string>& attributes) {
  PendingWrites pending;
  pending.add(parameterPath, attributes);
  Commit commit(pending, /*groupsMustExist=*/false, currentAuthor());
  Status outcome = commit.run(client);
  if (outcome.ok()) noteCommitPosition(static_cast<Position>(commit.committedRevision()));
  return outcome;
}

}  // namespace

Json operationOf(const Put& put) {
  return put.keepValue ? putKeepingValue(put.key) : putOperation(put.key, put.value);
}

std::vector<Put> parameterPuts(const std::string& parameterPath, const Id& group,
                               const std::map<std::string, std::string>& attributes, bool exists) {
  const std::string_view name = paths::nameOf(parameterPath);
  std::vector<Put> puts;
  const auto value = attributes.find("value");
  if (value != attributes.end()) {
    puts.push_back({parameterPath, value->second});
    puts.push_back({parameterPrefix(group).append(name), entryValue(value->second)});
  } else if (exists) {
    puts.push_back({parameterPath, {}, true});
  } else {
    puts.push_back({parameterPath, {}});
    puts.push_back({parameterPrefix(group).append(name), entryValue({})});
  }
  for (const auto& [attribute, text] : attributes) {
    if (attribute != "value") puts.push_back({attributeKey(group, name, attribute), text});
  }
  return puts;
}

void guardLayout(LayoutMark mark, Json& compare, std::vector<Put>& puts) {
  if (mark == LayoutMark::kCurrent) {
    compare.push_back(valueIs(kLayoutKey, kLayoutVersion));
  } else {
    compare.push_back(versionIsZero(kLayoutKey));
    puts.push_back({std::string(kLayoutKey), std::string(kLayoutVersion)});
  }
}

Status writeParameter(Client& client, const std::string& parameterPath,
                      const std::map<std::string, std::string>& attributes) {
  const Write write(parameterPath, attributes);
  WritePlan plan = write.optimisticPlan();
  for (int attempt = 0; attempt < kRacingWriterAttempts; ++attempt) {
    bool deep = false;
    {
      // From the read of the history's head to the answer of the transaction that records.
      MutexLock lock(historyWriters());
      Before before;
      Status outcome = write.held(client, before);
      if (!outcome.ok() || before.holds) return outcome;
      const ChangeSet changes = write.changeSet(before);
      Json request = write.transaction(plan, before, changes);
      // A write that creates more groups than one transaction takes goes as a commit of its own.
      deep = request["success"].size() > kOperationsPerTransaction;
      if (!deep) {
        Json answer;
        outcome = callAfterRollingForward(client, kTxnPath, request, answer, Delivery::kAtMostOnce);
        if (!outcome.ok()) return outcome;
        std::int64_t revision = 0;
        if (readSucceeded(answer) && readRevision(answer, revision)) {
          noteCommitPosition(static_cast<Position>(revision));
          trimHistory(client, changes.nextHead(before.state), revision, before.state.retention);
          return kStoreOk;
        }
      }
    }
    if (deep) return deepWrite(client, parameterPath, attributes);
    backOff(attempt + 1);
    Status outcome = write.survey(client, plan);
    if (!outcome.ok()) return outcome;
  }
  return {kStoreBusy, "concurrent writers kept changing the groups that the write creates"};
}

}  // namespace etcd
}  // namespace VeskSetting
