#include "EtcdWrites.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "EtcdBatch.h"
#include "EtcdCommit.h"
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

// Rounds of a write whose view of the tree a concurrent writer changed before it applied.
constexpr int kWriteAttempts = 8;

// What a write knows of the tree: groups down to existingLevel exist, those below do not; and
// whether the parameter exists.
struct WritePlan {
  enum class Parameter { kUnknown, kAbsent, kPresent };
  std::size_t existingLevel;
  Parameter parameter;
};

class Write {
 public:
  Write(const std::string& path, const std::map<std::string, std::string>& attributes)
      : path_(path),
        name_(paths::nameOf(path)),
        lineage_(paths::parentOf(path)),
        attributes_(attributes),
        value_(attributes.find("value")) {}

  // The first guess: the group exists and, for a write without a value, the parameter too.
  WritePlan optimisticPlan() const {
    return {lineage_.depth(),
            hasValue() ? WritePlan::Parameter::kUnknown : WritePlan::Parameter::kPresent};
  }

  // One transaction that applies the write if the tree is as plan says.
  Json transaction(const WritePlan& plan) const {
    Json compare = Json::array();
    Json success = Json::array();
    const std::size_t depth = lineage_.depth();
    if (plan.existingLevel > 0) {
      compare.push_back(versionIsAboveZero(lineage_.groupKey(plan.existingLevel)));
    }
    for (std::size_t level = plan.existingLevel + 1; level <= depth; ++level) {
      success.push_back(putOperation(lineage_.groupKey(level), {}));
    }
    if (plan.parameter == WritePlan::Parameter::kPresent) {
      compare.push_back(versionIsAboveZero(path_));
    } else {
      if (plan.parameter == WritePlan::Parameter::kAbsent) {
        compare.push_back(versionIsZero(path_));
      }
      success.push_back(putOperation(parameterPrefix(lineage_.id(depth)).append(name_), {}));
    }
    if (hasValue()) {
      success.push_back(putOperation(path_, value_->second));
    } else if (plan.parameter != WritePlan::Parameter::kPresent) {
      success.push_back(putOperation(path_, {}));
    } else {
      success.push_back(putKeepingValue(path_));  // so that a watch tells of the write
    }
    for (const auto& [attribute, text] : attributes_) {
      if (attribute == "value") continue;
      success.push_back(putOperation(attributeKey(lineage_.id(depth), name_, attribute), text));
    }
    return etcd::transaction(std::move(compare), std::move(success));
  }

  // Reads the tree as it is now into plan.
  Outcome survey(Client& client, WritePlan& plan) const {
    Json success = Json::array({rangeOperation(existenceProbe(path_))});
    if (lineage_.depth() > 0) {
      success.push_back(rangeOperation(existenceProbe(lineage_.groupKey(lineage_.depth()))));
    }
    Json answer;
    Outcome outcome =
        callHonouring(client, kTxnPath, etcd::transaction(Json::array(), success), answer);
    if (!outcome.ok()) return outcome;
    std::int64_t count = 0;
    const Json* parameter = rangeAnswerAt(answer, 0);
    if (parameter == nullptr || !readCount(*parameter, count)) return malformedAnswer();
    plan.parameter = count > 0 ? WritePlan::Parameter::kPresent : WritePlan::Parameter::kAbsent;
    bool exists = false;
    outcome = groupExists(lineage_, answer, 1, exists);
    if (!outcome.ok()) return outcome;
    if (exists) {
      plan.existingLevel = lineage_.depth();
      return kStoreOk;
    }
    return deepestExisting(client, plan.existingLevel);
  }

 private:
  bool hasValue() const { return value_ != attributes_.end(); }

  // Groups are created with all the missing ones above them, so those that exist are the top
  // levels of the lineage, down to some level: a binary search finds it. The group at the end of
  // the lineage is known not to exist.
  Outcome deepestExisting(Client& client, std::size_t& level) const {
    std::size_t exists = 0;
    std::size_t missing = lineage_.depth();
    while (missing - exists > 1) {
      const std::size_t middle = exists + (missing - exists) / 2;
      Json answer;
      Outcome outcome = callHonouring(client, kRangePath,
                                      existenceProbe(lineage_.groupKey(middle)).toJson(), answer);
      if (!outcome.ok()) return outcome;
      std::int64_t count = 0;
      if (!readCount(answer, count)) return malformedAnswer();
      (count > 0 ? exists : missing) = middle;
    }
    level = exists;
    return kStoreOk;
  }

  const std::string& path_;
  const std::string_view name_;
  const Lineage lineage_;
  const std::map<std::string, std::string>& attributes_;
  const std::map<std::string, std::string>::const_iterator value_;
};

Outcome deepWrite(Client& client, const std::string& parameterPath,
                  const std::map<std::string, std::string>& attributes) {
  PendingWrites pending;
  pending.add(parameterPath, attributes);
  return Commit(pending, /*groupsMustExist=*/false).run(client);
}

}  // namespace

Outcome writeParameter(Client& client, const std::string& parameterPath,
                       const std::map<std::string, std::string>& attributes) {
  const Write write(parameterPath, attributes);
  WritePlan plan = write.optimisticPlan();
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    Json request = write.transaction(plan);
    // A write that creates more groups than one transaction takes goes as a commit of its own.
    if (request["success"].size() > kOperationsPerTransaction)
      return deepWrite(client, parameterPath, attributes);
    Json answer;
    Outcome outcome = callHonouring(client, kTxnPath, request, answer);
    if (!outcome.ok()) return outcome;
    if (readSucceeded(answer)) return kStoreOk;
    outcome = write.survey(client, plan);
    if (!outcome.ok()) return outcome;
  }
  return {kStoreBusy, "concurrent writers kept changing the groups that the write creates"};
}

}  // namespace etcd
}  // namespace VeskSetting
