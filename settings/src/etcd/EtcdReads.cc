#include "EtcdReads.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "EtcdRollForward.h"
#include "EtcdVerdict.h"
#include "SettingPaths.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// Starts of a listing whose revision was compacted away while it read.
constexpr int kListingAttempts = 3;
// Values read per transaction: etcd's default bound on the operations of one.
constexpr std::size_t kValuesPerRead = 128;

Range singleKey(std::string key, std::int64_t revision) {
  Range range;
  range.key = std::move(key);
  range.revision = revision;
  return range;
}

// The names of the entries under one prefix of the group at the end of a lineage, read page by
// page at one revision (given, or that of the first page), which also checks that the group
// exists.
class Listing {
 public:
  Listing(const Lineage& lineage, std::string prefix, int pageSize)
      : lineage_(lineage), prefix_(std::move(prefix)), pageSize_(pageSize) {}

  Outcome read(Client& client, std::vector<std::string>& names, std::int64_t& revision) const {
    Range page;
    page.key = prefix_;
    page.end = prefixEnd(prefix_);
    page.limit = pageSize_;
    page.keysOnly = true;
    page.revision = revision;
    Json success = Json::array({rangeOperation(page)});
    if (lineage_.depth() > 0) {
      success.push_back(
          rangeOperation(existenceProbe(lineage_.groupKey(lineage_.depth()), revision)));
    }
    Json answer;
    Outcome outcome = callHonouring(client, kTxnPath, transaction(Json::array(), success), answer);
    if (!outcome.ok()) return outcome;
    bool exists = false;
    outcome = groupExists(lineage_, answer, 1, exists);
    if (!outcome.ok()) return outcome;
    if (!exists) return kStoreNoSuchGroup;
    const Json* first = rangeAnswerAt(answer, 0);
    if (first == nullptr || (revision == 0 && !readRevision(answer, revision))) {
      return malformedAnswer();
    }
    bool more = false;
    outcome = takeNames(*first, names, more);
    page.revision = revision;
    while (outcome.ok() && more) {
      page.key = prefix_ + names.back() + '\0';
      outcome = client.call(kRangePath, page.toJson(), answer);
      if (outcome.ok()) outcome = takeNames(answer, names, more);
    }
    return outcome;
  }

 private:
  Outcome takeNames(const Json& rangeAnswer, std::vector<std::string>& names, bool& more) const {
    std::vector<KeyValue> entries;
    if (!readKeyValues(rangeAnswer, entries)) return malformedAnswer();
    for (KeyValue& entry : entries) {
      if (entry.key.compare(0, prefix_.size(), prefix_) != 0) return malformedAnswer();
      names.push_back(entry.key.substr(prefix_.size()));
    }
    more = readMore(rangeAnswer) && !entries.empty();
    return kStoreOk;
  }

  const Lineage& lineage_;
  const std::string prefix_;
  const int pageSize_;
};

// The values of the parameters names of groupPath at revision, in transactions of a bounded
// number of reads. A name whose key is gone (deleted by hand) is left out.
Outcome readValues(Client& client, const std::string& groupPath, std::int64_t revision,
                   const std::vector<std::string>& names, std::list<std::string>& listedNames,
                   std::list<std::string>& values) {
  for (std::size_t start = 0; start < names.size(); start += kValuesPerRead) {
    const std::size_t end = std::min(names.size(), start + kValuesPerRead);
    Json success = Json::array();
    for (std::size_t i = start; i < end; ++i) {
      success.push_back(rangeOperation(singleKey(groupPath + names[i], revision)));
    }
    Json answer;
    Outcome outcome = client.call(kTxnPath, transaction(Json::array(), std::move(success)), answer);
    if (!outcome.ok()) return outcome;
    for (std::size_t i = start; i < end; ++i) {
      std::vector<KeyValue> found;
      const Json* read = rangeAnswerAt(answer, i - start);
      if (read == nullptr || !readKeyValues(*read, found)) return malformedAnswer();
      if (found.empty()) continue;
      listedNames.push_back(names[i]);
      values.push_back(std::move(found.front().value));
    }
  }
  return kStoreOk;
}

// A listing at the snapshot's revision is made once: that revision cannot be read again later.
// Any other starts again at a later revision when its own was compacted away while it read.
int listingAttempts(std::int64_t snapshot) { return snapshot > 0 ? 1 : kListingAttempts; }

}  // namespace

Outcome groupExists(const Lineage& lineage, const Json& answer, std::size_t index, bool& exists) {
  if (lineage.depth() == 0) {
    exists = true;
    return kStoreOk;
  }
  std::int64_t count = 0;
  const Json* probe = rangeAnswerAt(answer, index);
  if (probe == nullptr || !readCount(*probe, count)) return malformedAnswer();
  exists = count > 0;
  return kStoreOk;
}

Outcome readParameter(Client& client, const std::string& parameterPath, std::string& value,
                      std::int64_t revision) {
  const Lineage lineage(paths::parentOf(parameterPath));
  Json success = Json::array({rangeOperation(singleKey(parameterPath, revision))});
  if (lineage.depth() > 0) {
    success.push_back(rangeOperation(existenceProbe(lineage.groupKey(lineage.depth()), revision)));
  }
  Json answer;
  Outcome outcome =
      callHonouring(client, kTxnPath, transaction(Json::array(), std::move(success)), answer);
  if (!outcome.ok()) return outcome;
  std::vector<KeyValue> found;
  const Json* parameter = rangeAnswerAt(answer, 0);
  if (parameter == nullptr || !readKeyValues(*parameter, found)) return malformedAnswer();
  if (!found.empty()) {
    value = std::move(found.front().value);
    return kStoreOk;
  }
  bool exists = false;
  outcome = groupExists(lineage, answer, 1, exists);
  if (!outcome.ok()) return outcome;
  return exists ? kStoreNoSuchParam : kStoreNoSuchGroup;
}

Outcome listSubGroups(Client& client, int pageSize, const std::string& groupPath,
                      std::int64_t snapshot, std::list<std::string>& subGroups) {
  const Lineage lineage(groupPath);
  const Listing listing(lineage, subGroupPrefix(lineage.id(lineage.depth())), pageSize);
  std::vector<std::string> names;
  Outcome outcome = kRevisionCompacted;
  for (int attempt = 0; attempt < listingAttempts(snapshot) && outcome.code() == kRevisionCompacted;
       ++attempt) {
    names.clear();
    std::int64_t revision = snapshot;
    outcome = listing.read(client, names, revision);
  }
  if (!outcome.ok()) return outcome;
  for (const std::string& name : names) subGroups.push_back(groupPath + name + '/');
  return kStoreOk;
}

Outcome listParameters(Client& client, int pageSize, const std::string& groupPath,
                       std::int64_t snapshot, std::list<std::string>& names,
                       std::list<std::string>& values) {
  const Lineage lineage(groupPath);
  const Listing listing(lineage, parameterPrefix(lineage.id(lineage.depth())), pageSize);
  std::list<std::string> listedNames;
  std::list<std::string> listedValues;
  Outcome outcome = kRevisionCompacted;
  for (int attempt = 0; attempt < listingAttempts(snapshot) && outcome.code() == kRevisionCompacted;
       ++attempt) {
    listedNames.clear();
    listedValues.clear();
    std::vector<std::string> entries;
    std::int64_t revision = snapshot;
    outcome = listing.read(client, entries, revision);
    if (outcome.ok()) {
      outcome = readValues(client, groupPath, revision, entries, listedNames, listedValues);
    }
  }
  if (!outcome.ok()) return outcome;
  names.splice(names.end(), listedNames);
  values.splice(values.end(), listedValues);
  return kStoreOk;
}

}  // namespace etcd
}  // namespace VeskSetting
