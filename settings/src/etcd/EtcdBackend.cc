#include "EtcdBackend.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "EtcdBatch.h"
#include "EtcdClient.h"
#include "EtcdCommit.h"
#include "EtcdFailure.h"
#include "EtcdIndexCheck.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"
#include "EtcdVerdict.h"
#include "EtcdWatch.h"
#include "LastError.h"
#include "Setting.h"
#include "SettingPaths.h"

namespace VeskSetting {
namespace {

using etcd::Json;
using etcd::KeyValue;
using etcd::Lineage;
using etcd::Range;

// Rounds of a write whose view of the tree a concurrent writer changed before it applied.
constexpr int kWriteAttempts = 8;
// Starts of a listing whose revision was compacted away while it read.
constexpr int kListingAttempts = 3;
// Values read per transaction: etcd's default bound on the operations of one.
constexpr std::size_t kValuesPerRead = 128;
// Keys read per request of a check.
constexpr std::int64_t kCheckPageSize = 1000;
// Lines of problems that a check answers at most.
constexpr std::size_t kProblemLines = 20;

// The location that names the cluster of options, for error texts.
std::string locationOf(const EtcdOptions& options) {
  std::string location = "etcd://";
  for (const std::string& endpoint : options.endpoints) {
    if (location.size() > 7) location.push_back(',');
    location.append(endpoint);
  }
  return location;
}

using etcd::existenceProbe;

// An answer of the cluster that does not have the shape its request calls for.
int malformed() { return etcd::malformedAnswer(); }

Range singleKey(std::string key, std::int64_t revision) {
  Range range;
  range.key = std::move(key);
  range.revision = revision;
  return range;
}

// The existence of the group at the end of lineage, from the answer of a read whose range at
// position index probed its key. The root always exists.
int groupExists(const Lineage& lineage, const Json& answer, std::size_t index, bool& exists) {
  if (lineage.depth() == 0) {
    exists = true;
    return kStoreOk;
  }
  std::int64_t count = 0;
  const Json* probe = etcd::rangeAnswerAt(answer, index);
  if (probe == nullptr || !etcd::readCount(*probe, count)) return malformed();
  exists = count > 0;
  return kStoreOk;
}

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
      compare.push_back(etcd::versionIsAboveZero(lineage_.groupKey(plan.existingLevel)));
    }
    for (std::size_t level = plan.existingLevel + 1; level <= depth; ++level) {
      success.push_back(etcd::putOperation(lineage_.groupKey(level), {}));
    }
    if (plan.parameter == WritePlan::Parameter::kPresent) {
      compare.push_back(etcd::versionIsAboveZero(path_));
    } else {
      if (plan.parameter == WritePlan::Parameter::kAbsent) {
        compare.push_back(etcd::versionIsZero(path_));
      }
      success.push_back(
          etcd::putOperation(etcd::parameterPrefix(lineage_.id(depth)).append(name_), {}));
    }
    if (hasValue()) {
      success.push_back(etcd::putOperation(path_, value_->second));
    } else if (plan.parameter != WritePlan::Parameter::kPresent) {
      success.push_back(etcd::putOperation(path_, {}));
    } else {
      success.push_back(etcd::putKeepingValue(path_));  // so that a watch tells of the write
    }
    for (const auto& [attribute, text] : attributes_) {
      if (attribute == "value") continue;
      success.push_back(
          etcd::putOperation(etcd::attributeKey(lineage_.id(depth), name_, attribute), text));
    }
    return etcd::transaction(std::move(compare), std::move(success));
  }

  // Reads the tree as it is now into plan.
  int survey(etcd::Client& client, WritePlan& plan) const {
    Json success = Json::array({etcd::rangeOperation(existenceProbe(path_))});
    if (lineage_.depth() > 0) {
      success.push_back(etcd::rangeOperation(existenceProbe(lineage_.groupKey(lineage_.depth()))));
    }
    Json answer;
    int code = client.call(etcd::kTxnPath, etcd::transaction(Json::array(), success), answer);
    if (code != kStoreOk) return code;
    std::int64_t count = 0;
    const Json* parameter = etcd::rangeAnswerAt(answer, 0);
    if (parameter == nullptr || !etcd::readCount(*parameter, count)) return malformed();
    plan.parameter = count > 0 ? WritePlan::Parameter::kPresent : WritePlan::Parameter::kAbsent;
    bool exists = false;
    code = groupExists(lineage_, answer, 1, exists);
    if (code != kStoreOk) return code;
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
  int deepestExisting(etcd::Client& client, std::size_t& level) const {
    std::size_t exists = 0;
    std::size_t missing = lineage_.depth();
    while (missing - exists > 1) {
      const std::size_t middle = exists + (missing - exists) / 2;
      Json answer;
      const int code =
          client.call(etcd::kRangePath, existenceProbe(lineage_.groupKey(middle)).toJson(), answer);
      if (code != kStoreOk) return code;
      std::int64_t count = 0;
      if (!etcd::readCount(answer, count)) return malformed();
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

// The names of the entries under one prefix of the group at the end of a lineage, read page by
// page at one revision (given, or that of the first page), which also checks that the group
// exists.
class Listing {
 public:
  Listing(const Lineage& lineage, std::string prefix, int pageSize)
      : lineage_(lineage), prefix_(std::move(prefix)), pageSize_(pageSize) {}

  int read(etcd::Client& client, std::vector<std::string>& names, std::int64_t& revision) const {
    Range page;
    page.key = prefix_;
    page.end = etcd::prefixEnd(prefix_);
    page.limit = pageSize_;
    page.keysOnly = true;
    page.revision = revision;
    Json success = Json::array({etcd::rangeOperation(page)});
    if (lineage_.depth() > 0) {
      success.push_back(
          etcd::rangeOperation(existenceProbe(lineage_.groupKey(lineage_.depth()), revision)));
    }
    Json answer;
    int code = client.call(etcd::kTxnPath, etcd::transaction(Json::array(), success), answer);
    if (code != kStoreOk) return code;
    bool exists = false;
    code = groupExists(lineage_, answer, 1, exists);
    if (code != kStoreOk) return code;
    if (!exists) return kStoreNoSuchGroup;
    const Json* first = etcd::rangeAnswerAt(answer, 0);
    if (first == nullptr || (revision == 0 && !etcd::readRevision(answer, revision))) {
      return malformed();
    }
    bool more = false;
    code = takeNames(*first, names, more);
    page.revision = revision;
    while (code == kStoreOk && more) {
      page.key = prefix_ + names.back() + '\0';
      code = client.call(etcd::kRangePath, page.toJson(), answer);
      if (code == kStoreOk) code = takeNames(answer, names, more);
    }
    return code;
  }

 private:
  int takeNames(const Json& rangeAnswer, std::vector<std::string>& names, bool& more) const {
    std::vector<KeyValue> entries;
    if (!etcd::readKeyValues(rangeAnswer, entries)) return malformed();
    for (KeyValue& entry : entries) {
      if (entry.key.compare(0, prefix_.size(), prefix_) != 0) return malformed();
      names.push_back(entry.key.substr(prefix_.size()));
    }
    more = etcd::readMore(rangeAnswer) && !entries.empty();
    return kStoreOk;
  }

  const Lineage& lineage_;
  const std::string prefix_;
  const int pageSize_;
};

// The values of the parameters names of groupPath at revision, in transactions of a bounded
// number of reads. A name whose key is gone (deleted by hand) is left out.
int readValues(etcd::Client& client, const std::string& groupPath, std::int64_t revision,
               const std::vector<std::string>& names, std::list<std::string>& listedNames,
               std::list<std::string>& values) {
  for (std::size_t start = 0; start < names.size(); start += kValuesPerRead) {
    const std::size_t end = std::min(names.size(), start + kValuesPerRead);
    Json success = Json::array();
    for (std::size_t i = start; i < end; ++i) {
      success.push_back(etcd::rangeOperation(singleKey(groupPath + names[i], revision)));
    }
    Json answer;
    const int code =
        client.call(etcd::kTxnPath, etcd::transaction(Json::array(), std::move(success)), answer);
    if (code != kStoreOk) return code;
    for (std::size_t i = start; i < end; ++i) {
      std::vector<KeyValue> found;
      const Json* read = etcd::rangeAnswerAt(answer, i - start);
      if (read == nullptr || !etcd::readKeyValues(*read, found)) return malformed();
      if (found.empty()) continue;
      listedNames.push_back(names[i]);
      values.push_back(std::move(found.front().value));
    }
  }
  return kStoreOk;
}

// Reads the parameter at revision (0: the latest).
int readParameter(etcd::Client& client, const std::string& parameterPath, std::string& value,
                  std::int64_t revision) {
  const Lineage lineage(paths::parentOf(parameterPath));
  Json success = Json::array({etcd::rangeOperation(singleKey(parameterPath, revision))});
  if (lineage.depth() > 0) {
    success.push_back(
        etcd::rangeOperation(existenceProbe(lineage.groupKey(lineage.depth()), revision)));
  }
  Json answer;
  int code =
      client.call(etcd::kTxnPath, etcd::transaction(Json::array(), std::move(success)), answer);
  if (code != kStoreOk) return code;
  std::vector<KeyValue> found;
  const Json* parameter = etcd::rangeAnswerAt(answer, 0);
  if (parameter == nullptr || !etcd::readKeyValues(*parameter, found)) return malformed();
  if (!found.empty()) {
    value = std::move(found.front().value);
    return kStoreOk;
  }
  bool exists = false;
  code = groupExists(lineage, answer, 1, exists);
  if (code != kStoreOk) return code;
  return exists ? kStoreNoSuchParam : kStoreNoSuchGroup;
}

int writeParameter(etcd::Client& client, const std::string& parameterPath,
                   const std::map<std::string, std::string>& attributes) {
  const Write write(parameterPath, attributes);
  WritePlan plan = write.optimisticPlan();
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    Json answer;
    int code = client.call(etcd::kTxnPath, write.transaction(plan), answer);
    if (code != kStoreOk) return code;
    if (etcd::readSucceeded(answer)) return kStoreOk;
    code = write.survey(client, plan);
    if (code != kStoreOk) return code;
  }
  etcd::noteFailure("concurrent writers kept changing the groups that the write creates");
  return kStoreBusy;
}

// A listing at the snapshot's revision is made once: that revision cannot be read again later.
// Any other starts again at a later revision when its own was compacted away while it read.
int listingAttempts(std::int64_t snapshot) { return snapshot > 0 ? 1 : kListingAttempts; }

// The sub-groups of groupPath, at the revision snapshot (0: the latest).
int listSubGroups(etcd::Client& client, int pageSize, const std::string& groupPath,
                  std::int64_t snapshot, std::list<std::string>& subGroups) {
  const Lineage lineage(groupPath);
  const Listing listing(lineage, etcd::subGroupPrefix(lineage.id(lineage.depth())), pageSize);
  std::vector<std::string> names;
  int code = etcd::kRevisionCompacted;
  for (int attempt = 0; attempt < listingAttempts(snapshot) && code == etcd::kRevisionCompacted;
       ++attempt) {
    names.clear();
    std::int64_t revision = snapshot;
    code = listing.read(client, names, revision);
  }
  if (code != kStoreOk) return code;
  for (const std::string& name : names) subGroups.push_back(groupPath + name + '/');
  return kStoreOk;
}

// The parameters of groupPath and their values, at the revision snapshot (0: the latest).
int listParameters(etcd::Client& client, int pageSize, const std::string& groupPath,
                   std::int64_t snapshot, std::list<std::string>& names,
                   std::list<std::string>& values) {
  const Lineage lineage(groupPath);
  const Listing listing(lineage, etcd::parameterPrefix(lineage.id(lineage.depth())), pageSize);
  std::list<std::string> listedNames;
  std::list<std::string> listedValues;
  int code = etcd::kRevisionCompacted;
  for (int attempt = 0; attempt < listingAttempts(snapshot) && code == etcd::kRevisionCompacted;
       ++attempt) {
    listedNames.clear();
    listedValues.clear();
    std::vector<std::string> entries;
    std::int64_t revision = snapshot;
    code = listing.read(client, entries, revision);
    if (code == kStoreOk) {
      code = readValues(client, groupPath, revision, entries, listedNames, listedValues);
    }
  }
  if (code != kStoreOk) return code;
  names.splice(names.end(), listedNames);
  values.splice(values.end(), listedValues);
  return kStoreOk;
}

// Every key under prefix, read page by page at one revision (given, or that of the first page).
int readAllKeys(etcd::Client& client, std::string_view prefix, std::int64_t& revision,
                std::vector<std::string>& keys) {
  Range page;
  page.key = std::string(prefix);
  page.end = etcd::prefixEnd(prefix);
  page.limit = kCheckPageSize;
  page.keysOnly = true;
  for (bool more = true; more;) {
    page.revision = revision;
    Json answer;
    const int code = client.call(etcd::kRangePath, page.toJson(), answer);
    if (code != kStoreOk) return code;
    std::vector<KeyValue> found;
    if (!etcd::readKeyValues(answer, found) ||
        (revision == 0 && !etcd::readRevision(answer, revision))) {
      return malformed();
    }
    for (KeyValue& entry : found) keys.push_back(std::move(entry.key));
    more = etcd::readMore(answer) && !found.empty();
    if (more) page.key = keys.back() + '\0';
  }
  return kStoreOk;
}

// The problems of the cluster's tree, read at one revision.
int findProblems(etcd::Client& client, std::vector<std::string>& problems) {
  int code = etcd::kRevisionCompacted;
  for (int attempt = 0; attempt < kListingAttempts && code == etcd::kRevisionCompacted; ++attempt) {
    std::vector<std::string> parameterKeys;
    std::vector<std::string> metaKeys;
    std::int64_t revision = 0;
    code = readAllKeys(client, etcd::kParamRoot, revision, parameterKeys);
    if (code == kStoreOk) code = readAllKeys(client, etcd::kMetaRoot, revision, metaKeys);
    if (code == kStoreOk) problems = etcd::findIndexProblems(parameterKeys, metaKeys);
  }
  return code;
}

// A read of the thread that has pending: the cluster's answer with the batch's removals and
// writes laid over.
int readInBatch(etcd::Client& client, const etcd::PendingWrites& pending,
                const std::string& parameterPath, std::string& value) {
  const etcd::PendingWrites::Attributes* written = pending.find(parameterPath);
  if (written != nullptr) {
    const auto text = written->find("value");
    if (text != written->end()) {
      value = text->second;
      return kStoreOk;
    }
  }
  const std::string group(paths::parentOf(parameterPath));
  int code = kStoreNoSuchGroup;
  if (!pending.hidesGroup(group)) {
    code = readParameter(client, parameterPath, value, 0);
    // Removed on its own: its group is there, the parameter is not.
    if (code == kStoreOk && pending.hidesParam(parameterPath)) code = kStoreNoSuchParam;
  }
  if (written != nullptr && (code == kStoreNoSuchParam || code == kStoreNoSuchGroup)) {
    value.clear();  // written without a value: the batch creates it empty
    code = kStoreOk;
  } else if (code == kStoreNoSuchGroup && pending.createsGroup(group)) {
    code = kStoreNoSuchParam;
  }
  return code;
}

// Whether the cluster holds the group at groupPath, not the root.
int clusterHasGroup(etcd::Client& client, const std::string& groupPath, bool& exists) {
  const Lineage lineage(groupPath);
  Json answer;
  const int code = client.call(etcd::kRangePath,
                               existenceProbe(lineage.groupKey(lineage.depth())).toJson(), answer);
  if (code != kStoreOk) return code;
  std::int64_t count = 0;
  if (!etcd::readCount(answer, count)) return malformed();
  exists = count > 0;
  return kStoreOk;
}

// Whether the batch's tree holds the group at groupPath, not the root.
int batchHasGroup(etcd::Client& client, const etcd::PendingWrites& pending,
                  const std::string& groupPath, bool& exists) {
  exists = pending.createsGroup(groupPath);
  if (exists || pending.hidesGroup(groupPath)) return kStoreOk;
  return clusterHasGroup(client, groupPath, exists);
}

// A listing's code for the thread that has pending: a group that only the batch creates exists.
int inBatch(int code, const etcd::PendingWrites& pending, const std::string& groupPath) {
  return code == kStoreNoSuchGroup && pending.createsGroup(groupPath) ? kStoreOk : code;
}

// Removes a parameter's key, its entry and its attributes in one transaction that holds only if
// its group exists.
int removeParameter(etcd::Client& client, const std::string& parameterPath) {
  const Lineage lineage(paths::parentOf(parameterPath));
  const etcd::Id& group = lineage.id(lineage.depth());
  const std::string_view name = paths::nameOf(parameterPath);
  Json compare = Json::array();
  if (lineage.depth() > 0) {
    compare.push_back(etcd::versionIsAboveZero(lineage.groupKey(lineage.depth())));
  }
  const std::string attributes = etcd::attributePrefix(group, name);
  Json success = Json::array({etcd::deleteOperation(parameterPath, {}),
                              etcd::deleteOperation(etcd::parameterPrefix(group).append(name), {}),
                              etcd::deleteOperation(attributes, etcd::prefixEnd(attributes))});
  Json answer;
  const int code = client.call(etcd::kTxnPath,
                               etcd::transaction(std::move(compare), std::move(success)), answer);
  if (code != kStoreOk) return code;
  if (!etcd::readSucceeded(answer)) return kStoreNoSuchGroup;
  std::int64_t key = 0;
  std::int64_t entry = 0;
  if (!etcd::readDeletedAt(answer, 0, key) || !etcd::readDeletedAt(answer, 1, entry)) {
    return malformed();
  }
  return key + entry > 0 ? kStoreOk : kStoreNoSuchParam;
}

int removeGroup(etcd::Client& client, const std::string& groupPath) {
  etcd::PendingWrites removal;
  removal.removeGroup(groupPath);
  return etcd::Commit(removal, /*groupsMustExist=*/true).run(client);
}

// The cluster's revision now, as a read's answer reports it.
int currentRevision(etcd::Client& client, std::int64_t& revision) {
  Json answer;
  const int code =
      client.call(etcd::kRangePath, existenceProbe(std::string(etcd::kParamRoot)).toJson(), answer);
  if (code != kStoreOk) return code;
  return etcd::readRevision(answer, revision) ? kStoreOk : malformed();
}

// The code of a read made at the revision of a snapshot (0: none): a revision compacted away is
// gone for good, so the snapshot can read no more.
int inSnapshot(int code, std::int64_t snapshot) {
  if (code != etcd::kRevisionCompacted || snapshot == 0) return code;
  etcd::noteFailure("the revision " + std::to_string(snapshot) +
                    " of this thread's snapshot was compacted away meanwhile; end the snapshot "
                    "and begin another");
  return kStoreFailed;
}

}  // namespace

EtcdBackend::EtcdBackend(const EtcdOptions& options)
    : client_(std::make_unique<etcd::Client>(options)),
      batches_(std::make_unique<etcd::BatchTable>()),
      listPageSize_(std::max(1, options.listPageSize)),
      location_(locationOf(options)) {}

EtcdBackend::~EtcdBackend() = default;

int EtcdBackend::getParamValue(const std::string& parameterPath, std::string& value) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  const etcd::BatchTable::View open = batches_->view();
  if (open.batch != nullptr)
    return report(readInBatch(*client_, *open.batch, parameterPath, value));
  return report(
      inSnapshot(readParameter(*client_, parameterPath, value, open.snapshot), open.snapshot));
}

int EtcdBackend::modParam(const std::string& parameterPath,
                          const std::map<std::string, std::string>& attributes) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  if (!paths::withinWriteLimits(parameterPath)) return kStoreBadPath;
  if (refusesWrites()) return damaged();
  const etcd::BatchTable::View open = batches_->view();
  if (open.snapshot != 0) return readOnly();
  etcd::PendingWrites* pending = open.batch;
  if (pending == nullptr) return report(writeParameter(*client_, parameterPath, attributes));
  pending->add(parameterPath, attributes);
  return kStoreOk;
}

int EtcdBackend::delParam(const std::string& parameterPath) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  if (refusesWrites()) return damaged();
  const etcd::BatchTable::View open = batches_->view();
  if (open.snapshot != 0) return readOnly();
  etcd::PendingWrites* pending = open.batch;
  if (pending == nullptr) return report(removeParameter(*client_, parameterPath));
  std::string value;
  const int code = readInBatch(*client_, *pending, parameterPath, value);
  if (code == kStoreOk) pending->removeParam(parameterPath);
  return report(code);
}

int EtcdBackend::delGroup(const std::string& groupPath) {
  if (!paths::isGroupPath(groupPath) || groupPath == paths::kRoot) return kStoreBadPath;
  if (refusesWrites()) return damaged();
  const etcd::BatchTable::View open = batches_->view();
  if (open.snapshot != 0) return readOnly();
  etcd::PendingWrites* pending = open.batch;
  if (pending == nullptr) return report(removeGroup(*client_, groupPath));
  bool exists = false;
  const int code = batchHasGroup(*client_, *pending, groupPath, exists);
  if (code != kStoreOk) return report(code);
  if (!exists) return kStoreNoSuchGroup;
  pending->removeGroup(groupPath);
  return kStoreOk;
}

int EtcdBackend::getGroupSubGroups(const std::string& groupPath,
                                   std::list<std::string>& subGroups) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  const etcd::BatchTable::View open = batches_->view();
  const etcd::PendingWrites* pending = open.batch;
  int code = kStoreNoSuchGroup;
  if (pending == nullptr || !pending->hidesGroup(groupPath)) {
    code = inSnapshot(listSubGroups(*client_, listPageSize_, groupPath, open.snapshot, subGroups),
                      open.snapshot);
  }
  if (pending != nullptr) {
    code = inBatch(code, *pending, groupPath);
    if (code == kStoreOk) pending->overlaySubGroups(groupPath, subGroups);
  }
  return report(code);
}

int EtcdBackend::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                std::list<std::string>& values) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  const etcd::BatchTable::View open = batches_->view();
  const etcd::PendingWrites* pending = open.batch;
  int code = kStoreNoSuchGroup;
  if (pending == nullptr || !pending->hidesGroup(groupPath)) {
    code =
        inSnapshot(listParameters(*client_, listPageSize_, groupPath, open.snapshot, names, values),
                   open.snapshot);
  }
  if (pending != nullptr) {
    code = inBatch(code, *pending, groupPath);
    if (code == kStoreOk) pending->overlayParams(groupPath, names, values);
  }
  return report(code);
}

int EtcdBackend::beginBatch() {
  if (batches_->begin()) return kStoreOk;
  etcd::noteFailure("a batch or a snapshot is already open on this thread");
  return report(kStoreFailed);
}

int EtcdBackend::commitBatch() {
  etcd::PendingWrites pending;
  if (!batches_->take(pending)) {
    etcd::noteFailure("no batch is open on this thread");
    return report(kStoreFailed);
  }
  if (refusesWrites()) return damaged();
  return report(etcd::Commit(pending, /*groupsMustExist=*/false).run(*client_));
}

void EtcdBackend::abortBatch() {
  etcd::PendingWrites discarded;
  batches_->take(discarded);
}

int EtcdBackend::beginSnapshot() {
  const etcd::BatchTable::View open = batches_->view();
  if (open.batch != nullptr || open.snapshot != 0) {
    etcd::noteFailure("a batch or a snapshot is already open on this thread");
    return report(kStoreFailed);
  }
  std::int64_t revision = 0;
  int code = currentRevision(*client_, revision);
  if (code == kStoreOk && !batches_->beginSnapshot(revision)) code = kStoreFailed;
  return report(code);
}

void EtcdBackend::endSnapshot() { batches_->endSnapshot(); }

int EtcdBackend::check(std::list<std::string>& problems) {
  std::vector<std::string> found;
  const int code = findProblems(*client_, found);
  if (code != kStoreOk) return report(code);
  if (found.empty()) return kStoreOk;
  const std::size_t shown = found.size() <= kProblemLines ? found.size() : kProblemLines - 1;
  for (std::size_t i = 0; i < shown; ++i) problems.push_back(std::move(found[i]));
  if (shown < found.size()) {
    problems.push_back("and " + std::to_string(found.size() - shown) + " more problems");
  }
  damaged_.store(true, std::memory_order_relaxed);
  etcd::noteFailure("the settings tree in the cluster is damaged: " + std::to_string(found.size()) +
                    " problems found");
  return report(kStoreCorrupt);
}

int EtcdBackend::damaged() const {
  etcd::noteFailure(
      "a check found the settings tree in the cluster damaged, so this store writes no more");
  return report(kStoreCorrupt);
}

int EtcdBackend::readOnly() const {
  etcd::noteFailure("this thread has a snapshot open, and a snapshot is read-only");
  return report(kStoreFailed);
}

int EtcdBackend::watch(const std::string& groupPath, WatchCallback callback,
                       std::unique_ptr<Subscription>& out) {
  return report(etcd::startWatch(client_->options(), groupPath, std::move(callback), out));
}

int EtcdBackend::report(int code) const {
  if (code == etcd::kRevisionCompacted) {
    etcd::noteFailure("the revision of a listing was compacted away while it read, each time");
  }
  if (code < 0) code = kStoreFailed;
  if (code != kStoreOk && code != kStoreNoSuchGroup && code != kStoreNoSuchParam) {
    setLastError("settings store \"" + location_ + "\": " + etcd::failureText());
  }
  return code;
}

}  // namespace VeskSetting
