#include "EtcdReadSet.h"

#include <string_view>
#include <vector>

#include "EtcdLayout.h"
#include "EtcdRollForward.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// The parts of the layout that a batch reads: parameter keys, group entries, parameter entries
// and attributes.
constexpr std::string_view kParts[] = {"/vesk/", "/vesk-meta/g/", "/vesk-meta/p/", "/vesk-meta/a/"};

using Ranges = std::vector<std::pair<std::string, std::string>>;

// The prefix that a range of one key folds into: its group's, the key up to its last "/" (the
// names of groups and parameters hold none), so that the reads of many entries of one group
// become one range of them.
std::string byGroup(const std::string& key) { return entryPrefixOf(key); }

// The part of the layout that a key lies in, or the key itself outside them all.
std::string byPart(const std::string& key) {
  for (const std::string_view part : kParts) {
    if (key.compare(0, part.size(), part) == 0) return std::string(part);
  }
  return key;
}

// ranges with each one that fold widens replaced by the range of its prefix, sorted and with the
// ranges that others hold left out.
Ranges folded(const Ranges& ranges, std::string (*fold)(const std::string&)) {
  std::set<std::pair<std::string, std::string>> wider;
  for (const auto& range : ranges) {
    // By group, only single keys fold; by part, every range of a part does.
    const bool single = range.second == keyEnd(range.first);
    const std::string prefix = fold(range.first);
    if ((single || fold == byPart) && prefix != range.first) {
      wider.emplace(prefix, prefixEnd(prefix));
    } else {
      wider.insert(range);
    }
  }
  Ranges merged;
  for (const auto& range : wider) {
    if (!merged.empty() && range.first < merged.back().second) {
      if (merged.back().second < range.second) merged.back().second = range.second;
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

}  // namespace

void ReadSet::addKey(const std::string& key) { ranges_.emplace(key, keyEnd(key)); }

void ReadSet::addRange(const std::string& begin, const std::string& end) {
  ranges_.emplace(begin, end);
}

Json ReadSet::guards() const {
  Json compares = Json::array();
  if (ranges_.empty()) return compares;
  // A removal leaves no key to compare: it shows on the mark alone.
  compares.push_back(noneModifiedSince(kRemovalMark, keyEnd(kRemovalMark), revision_ + 1));
  Ranges ranges(ranges_.begin(), ranges_.end());
  if (ranges.size() >= kGuards) ranges = folded(ranges, byGroup);
  if (ranges.size() >= kGuards) ranges = folded(ranges, byPart);
  for (const auto& [begin, end] : ranges) {
    compares.push_back(noneModifiedSince(begin, end, revision_ + 1));
  }
  return compares;
}

Status readsStillHold(Client& client, const ReadSet& reads, bool& hold) {
  hold = true;
  if (reads.empty()) return kStoreOk;
  Json answer;
  Status outcome = client.call(kTxnPath, transaction(reads.guards(), Json::array()), answer);
  if (outcome.ok()) hold = readSucceeded(answer);
  return outcome;
}

Status readsChanged() {
  return {kStoreConflict,
          "what the batch read was changed by another writer before its commit, so nothing of "
          "the batch was applied; run the batch again"};
}

}  // namespace etcd
}  // namespace VeskSetting
