/*
 * Reads parameters, sub-groups and whole parameter listings from the cluster. Each public read
 * puts the layout key, and below the root the group's own entry, into the same transaction as the
 * data, so that one revision answers whether the layout is known, whether the group exists and
 * what it holds. Listing pages through a group's entries pinned to that revision. parametersOf
 * then turns entries into names and values, going back to the parameter keys through readKeys only
 * for entries that carry no value themselves. Listings start again when their revision is
 * compacted away, unless the caller fixed it.
 */
#include "EtcdReads.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "EtcdExchangeFailure.h"
#include "EtcdRollForward.h"
#include "SettingPaths.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// Starts of a listing whose revision was compacted away while it read.
constexpr int kListingAttempts = 3;
// Values read per transaction: etcd's default bound on the operations of one.
constexpr std::size_t kValuesPerRead = 128;

// Without an end the range covers one key; revision 0 reads the newest state.
Range singleKey(std::string key, std::int64_t revision) {
  Range range;
  range.key = std::move(key);
  range.revision = revision;
  return range;
}

// The entries under one prefix of the group at the end of a lineage (their names, and with
// withValues their values), read page by page at one revision (given, or that of the first
// page), which also checks that the group exists and the cluster's layout.
class Listing {
 public:
  Listing(const Lineage& lineage, std::string prefix, int pageSize, bool withValues)
      : lineage_(lineage),
        prefix_(std::move(prefix)),
        pageSize_(pageSize),
        withValues_(withValues) {}

  // entries must come in empty, since the prefix is cut from all of them at the end. revision goes
  // in as 0 for the newest state and comes back as the one the first page was read at, which the
  // caller needs for reads that must agree with the listing. On failure entries may hold part of
  // the listing, with keys still whole.
  Status read(Client& client, std::vector<KeyValue>& entries, std::int64_t& revision) const {
    Range page;
    page.key = prefix_;
    page.end = prefixEnd(prefix_);
    page.limit = pageSize_;
    page.keysOnly = !withValues_;
    page.revision = revision;
    // The positions matter below: 0 is the page, 1 the layout key, and 2 the group's entry, which
    // is asked for only below the root.
    Json success = Json::array({rangeOperation(page), rangeOperation(layoutRead(revision))});
    if (lineage_.depth() > 0) {
      success.push_back(
          rangeOperation(existenceProbe(lineage_.groupKey(lineage_.depth()), revision)));
    }
    Json answer;
    Status outcome =
        callAfterRollingForward(client, kTxnPath, transaction(Json::array(), success), answer);
    if (!outcome.ok()) return outcome;
    LayoutMark layout = LayoutMark::kAbsent;
    // The layout is judged before the group, so a cluster in an unknown layout is reported as that
    // and not as a missing group.
    outcome = layoutOf(rangeAnswerAt(answer, 1), layout);
    bool exists = false;
    if (outcome.ok()) outcome = groupExists(lineage_, answer, 2, exists);
    if (!outcome.ok()) return outcome;
    if (!exists) return kStoreNoSuchGroup;
    const Json* first = rangeAnswerAt(answer, 0);
    // Only a revision of 0 is replaced by the answer's; a given one stays as it is.
    if (first == nullptr || (revision == 0 && !readRevision(answer, revision))) {
      return malformedAnswer();
    }
    bool more = false;
    outcome = take(*first, entries, more);
    // Later pages are pinned to the first page's revision; otherwise a write between two pages
    // could make the listing mix two states of the group.
    page.revision = revision;
    while (outcome.ok() && more) {
      // The last key plus a zero byte is the smallest key after it, so the next page neither
      // repeats nor skips an entry. With a page size of 2 and entries a, b, c, the second page
      // starts just after b and brings c.
      page.key = entries.back().key + '\0';
      outcome = client.call(kRangePath, page.toJson(), answer);
      if (outcome.ok()) outcome = take(answer, entries, more);
    }
    // Cut only now, because the loop above needs the last key whole to start the next page.
    for (KeyValue& entry : entries) entry.key.erase(0, prefix_.size());
    return outcome;
  }

 private:
  // Appends the entries of one page, keys whole (the last one starts the next page).
  Status take(const Json& rangeAnswer, std::vector<KeyValue>& entries, bool& more) const {
    const std::size_t before = entries.size();
    if (!readKeyValues(rangeAnswer, entries)) return malformedAnswer();
    for (std::size_t i = before; i < entries.size(); ++i) {
      // Guarantees that read() cuts exactly the prefix, leaving the bare name.
      if (entries[i].key.compare(0, prefix_.size(), prefix_) != 0) return malformedAnswer();
    }
    // A page that brought nothing new ends the listing even if the answer claims more: the next
    // request would start at the same key again, or find no last entry to start from.
    more = readMore(rangeAnswer) && entries.size() > before;
    return kStoreOk;
  }

  // Held by reference, so the lineage must outlive the listing.
  const Lineage& lineage_;
  const std::string prefix_;
  const int pageSize_;
  const bool withValues_;
};

// The values of the parameters of groupPath whose entries are of the first layout (their names in
// entries, the values left empty), read from their keys at revision. Where such a key is gone
// (deleted by hand), kept[i] becomes false.
Status readBareValues(Client& client, const std::string& groupPath, std::int64_t revision,
                      std::vector<KeyValue>& entries, const std::vector<std::size_t>& bare,
                      std::vector<bool>& kept) {
  std::vector<std::string> keys;
  // keys follows the order of bare, so found[i] below belongs to entries[bare[i]]. With bare
  // empty, readKeys sends no request.
  for (const std::size_t i : bare) keys.push_back(groupPath + entries[i].key);
  std::vector<std::optional<KeyValue>> found;
  Status outcome = readKeys(client, keys, revision, kValuesPerRead, found);
  if (!outcome.ok()) return outcome;
  for (std::size_t i = 0; i < bare.size(); ++i) {
    if (found[i]) {
      entries[bare[i]].value = std::move(found[i]->value);
    } else {
      kept[bare[i]] = false;
    }
  }
  return kStoreOk;
}

// The names and values of a parameter listing from its entries: the value each carries, or for
// an entry of the first layout the value of its key, read after the range.
Status parametersOf(Client& client, const std::string& groupPath, std::int64_t revision,
                    std::vector<KeyValue>& entries, std::list<std::string>& names,
                    std::list<std::string>& values) {
  std::vector<std::size_t> bare;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string_view carried;
    if (readEntry(entries[i].value, carried) == EntryForm::kCarriesValue) {
      // carried is a view into this very string, so only its length is used: for "=443" it is 3 of
      // 4 characters, and the one in front is erased.
      entries[i].value.erase(0, entries[i].value.size() - carried.size());
    } else {
      // An entry of unknown form lands here too and takes its value from the parameter's key.
      bare.push_back(i);
    }
  }
  std::vector<bool> kept(entries.size(), true);
  // Reading at the listing's revision keeps these values in step with the names already listed.
  const Status outcome = readBareValues(client, groupPath, revision, entries, bare, kept);
  if (!outcome.ok()) return outcome;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Skipping name and value together keeps the two lists parallel, the nth value belonging to
    // the nth name.
    if (!kept[i]) continue;
    names.push_back(std::move(entries[i].key));
    values.push_back(std::move(entries[i].value));
  }
  return kStoreOk;
}

// A listing at the snapshot's revision is made once: that revision cannot be read again later.
// Any other starts again at a later revision when its own was compacted away while it read.
int listingAttempts(std::int64_t snapshot) { return snapshot > 0 ? 1 : kListingAttempts; }

}  // namespace

// found ends up parallel to keys, with nullopt where a key does not exist; after a failure it may
// be partly filled. perTransaction must not be 0, or the loop would not advance. With revision 0
// each transaction reads the newest state at its own moment, so callers that need one consistent
// view of many keys must give a revision.
Status readKeys(Client& client, const std::vector<std::string>& keys, std::int64_t revision,
                std::size_t perTransaction, std::vector<std::optional<KeyValue>>& found) {
  found.assign(keys.size(), std::nullopt);
  // 300 keys at 128 per transaction make three requests, of 128, 128 and 44 keys; answers count
  // from 0 in each, hence i - start.
  for (std::size_t start = 0; start < keys.size(); start += perTransaction) {
    const std::size_t end = std::min(keys.size(), start + perTransaction);
    Json success = Json::array();
    for (std::size_t i = start; i < end; ++i) {
      success.push_back(rangeOperation(singleKey(keys[i], revision)));
    }
    Json answer;
    Status outcome = client.call(kTxnPath, transaction(Json::array(), std::move(success)), answer);
    if (!outcome.ok()) return outcome;
    for (std::size_t i = start; i < end; ++i) {
      std::vector<KeyValue> kvs;
      const Json* read = rangeAnswerAt(answer, i - start);
      if (read == nullptr || !readKeyValues(*read, kvs)) return malformedAnswer();
      if (!kvs.empty()) found[i] = std::move(kvs.front());
    }
  }
  return kStoreOk;
}

// Expects entries whose keys are already cut down to names, as Listing::read leaves them, and
// moves their contents out.
Status parametersFromEntries(Client& client, const std::string& groupPath, std::int64_t revision,
                             std::vector<KeyValue>& entries, std::list<std::string>& names,
                             std::list<std::string>& values) {
  return parametersOf(client, groupPath, revision, entries, names, values);
}

// The root has no entry of its own and always exists, so index is not looked at for it and the
// transaction need not hold a probe.
Status groupExists(const Lineage& lineage, const Json& answer, std::size_t index, bool& exists) {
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

Range layoutRead(std::int64_t revision) { return singleKey(std::string(kLayoutKey), revision); }

// A missing key is a valid answer, kAbsent, not an error. Any value other than kLayoutVersion
// fails, so that no caller interprets entries whose form it does not know; mark is then left
// unchanged.
Status layoutOf(const Json* rangeAnswer, LayoutMark& mark) {
  std::vector<KeyValue> found;
  if (rangeAnswer == nullptr || !readKeyValues(*rangeAnswer, found)) return malformedAnswer();
  if (found.empty()) {
    mark = LayoutMark::kAbsent;
    return kStoreOk;
  }
  if (found.front().value == kLayoutVersion) {
    mark = LayoutMark::kCurrent;
    return kStoreOk;
  }
  return {kStoreFailed, "the cluster's settings are kept in a layout this program does not know (" +
                            std::string(kLayoutKey) + " is \"" + found.front().value +
                            "\"); a newer program wrote them"};
}

Status readLayout(Client& client, LayoutMark& mark) {
  Json answer;
  // A lone range request, so the answer as a whole is what layoutOf takes, with no transaction
  // around it.
  const Status outcome = client.call(kRangePath, layoutRead(0).toJson(), answer);
  return outcome.ok() ? layoutOf(&answer, mark) : outcome;
}

Status readParameter(Client& client, const std::string& parameterPath, std::string& value,
                     std::int64_t revision) {
  const Lineage lineage(paths::parentOf(parameterPath));
  const std::string entryKey =
      parameterPrefix(lineage.id(lineage.depth())).append(paths::nameOf(parameterPath));
  // Positions again matter: 0 is the entry, 1 the parameter's key, 2 the layout, 3 the group's
  // entry. The parameter's key is read along in case the entry carries no value, which saves a
  // second request.
  Json success = Json::array({rangeOperation(singleKey(entryKey, revision)),
                              rangeOperation(singleKey(parameterPath, revision)),
                              rangeOperation(layoutRead(revision))});
  if (lineage.depth() > 0) {
    success.push_back(rangeOperation(existenceProbe(lineage.groupKey(lineage.depth()), revision)));
  }
  Json answer;
  Status outcome = callAfterRollingForward(client, kTxnPath,
                                           transaction(Json::array(), std::move(success)), answer);
  if (!outcome.ok()) return outcome;
  LayoutMark layout = LayoutMark::kAbsent;
  outcome = layoutOf(rangeAnswerAt(answer, 2), layout);
  if (!outcome.ok()) return outcome;
  std::vector<KeyValue> entry;
  std::vector<KeyValue> key;
  const Json* entryRead = rangeAnswerAt(answer, 0);
  const Json* keyRead = rangeAnswerAt(answer, 1);
  if (entryRead == nullptr || keyRead == nullptr || !readKeyValues(*entryRead, entry) ||
      !readKeyValues(*keyRead, key)) {
    return malformedAnswer();
  }
  std::string_view carried;
  // The entry's own value wins over the parameter key's. It is copied, because carried points into
  // entry, which ends with this call.
  if (!entry.empty() && readEntry(entry.front().value, carried) == EntryForm::kCarriesValue) {
    value.assign(carried);
    return kStoreOk;
  }
  if (!entry.empty() && !key.empty()) {  // an entry of the first layout
    value = std::move(key.front().value);
    return kStoreOk;
  }
  // An entry without its key has no value to give, and its presence already makes a look at the
  // group needless. A key without an entry falls through and counts as no parameter, in line with
  // the listings, which go by entries.
  if (!entry.empty()) return kStoreNoSuchParam;
  bool exists = false;
  outcome = groupExists(lineage, answer, 3, exists);
  if (!outcome.ok()) return outcome;
  return exists ? kStoreNoSuchParam : kStoreNoSuchGroup;
}

Status listSubGroups(Client& client, int pageSize, const std::string& groupPath,
                     std::int64_t snapshot, std::list<std::string>& subGroups) {
  const Lineage lineage(groupPath);
  const Listing listing(lineage, subGroupPrefix(lineage.id(lineage.depth())), pageSize, false);
  std::vector<KeyValue> entries;
  // Starting from kRevisionCompacted lets the loop run its first attempt.
  Status outcome = kRevisionCompacted;
  for (int attempt = 0; attempt < listingAttempts(snapshot) && outcome.code() == kRevisionCompacted;
       ++attempt) {
    entries.clear();
    // Set anew for each attempt, since read() overwrites it; keeping the old one would ask for the
    // compacted revision again.
    std::int64_t revision = snapshot;
    outcome = listing.read(client, entries, revision);
  }
  if (!outcome.ok()) return outcome;
  // Results are appended as full group paths: "/vesk/a/" with entry b gives "/vesk/a/b/".
  for (const KeyValue& entry : entries) subGroups.push_back(groupPath + entry.key + '/');
  return kStoreOk;
}

Status listParameters(Client& client, int pageSize, const std::string& groupPath,
                      std::int64_t snapshot, std::list<std::string>& names,
                      std::list<std::string>& values) {
  const Lineage lineage(groupPath);
  const Listing listing(lineage, parameterPrefix(lineage.id(lineage.depth())), pageSize, true);
  // Local lists keep the caller's untouched until an attempt has succeeded as a whole.
  std::list<std::string> listedNames;
  std::list<std::string> listedValues;
  Status outcome = kRevisionCompacted;
  for (int attempt = 0; attempt < listingAttempts(snapshot) && outcome.code() == kRevisionCompacted;
       ++attempt) {
    listedNames.clear();
    listedValues.clear();
    std::vector<KeyValue> entries;
    std::int64_t revision = snapshot;
    outcome = listing.read(client, entries, revision);
    if (outcome.ok()) {
      // Inside the loop because its key reads use the same revision, which can be compacted after
      // the pages were read; the whole listing then starts again.
      outcome = parametersOf(client, groupPath, revision, entries, listedNames, listedValues);
    }
  }
  if (!outcome.ok()) return outcome;
  names.splice(names.end(), listedNames);
  values.splice(values.end(), listedValues);
  return kStoreOk;
}

}  // namespace etcd
}  // namespace VeskSetting
