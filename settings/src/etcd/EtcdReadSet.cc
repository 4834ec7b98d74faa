#include "EtcdReadSet.h"

#include <string_view>

#include "EtcdLayout.h"
#include "EtcdRollForward.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// The parts of the layout that a batch reads: parameter keys, group entries, parameter entries
// and attributes.
constexpr std::string_view kParts[] = {"/vesk/", "/vesk-meta/g/", "/vesk-meta/p/", "/vesk-meta/a/"};

std::string keyEnd(std::string_view key) {
  std::string end(key);
  end.push_back('\0');
  return end;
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
  if (ranges_.size() < kGuards) {
    for (const auto& [begin, end] : ranges_) {
      compares.push_back(noneModifiedSince(begin, end, revision_ + 1));
    }
    return compares;
  }
  for (const std::string_view part : kParts) {
    for (const auto& range : ranges_) {
      if (range.first.compare(0, part.size(), part) != 0) continue;
      compares.push_back(noneModifiedSince(std::string(part), prefixEnd(part), revision_ + 1));
      break;
    }
  }
  return compares;
}

Outcome readsStillHold(Client& client, const ReadSet& reads, bool& hold) {
  hold = true;
  if (reads.empty()) return kStoreOk;
  Json answer;
  Outcome outcome = client.call(kTxnPath, transaction(reads.guards(), Json::array()), answer);
  if (outcome.ok()) hold = readSucceeded(answer);
  return outcome;
}

Outcome readsChanged() {
  return {kStoreConflict,
          "what the batch read was changed by another writer before its commit, so nothing of "
          "the batch was applied; run the batch again"};
}

}  // namespace etcd
}  // namespace VeskSetting
