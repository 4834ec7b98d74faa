#include "EtcdSubtree.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "EtcdExchangeFailure.h"
#include "EtcdLayout.h"
#include "EtcdReads.h"
#include "EtcdRequests.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// Entries per range of a level's transaction, and per page read after it: a group of more
// entries than the first costs a request per page after it.
constexpr std::int64_t kEntriesPerRange = 1000;
constexpr std::int64_t kEntriesPerPage = 10000;
// Transactions of one level in flight at once: the member answers them on several cores.
constexpr std::size_t kParallelReads = 4;

// A group of a level still to read.
struct Pending {
  std::string path;
  Id id;
};

Range entriesOf(const std::string& prefix, std::int64_t revision, bool withValues) {
  Range range;
  range.key = prefix;
  range.end = prefixEnd(prefix);
  range.limit = kEntriesPerRange;
  range.revision = revision;
  range.keysOnly = !withValues;
  return range;
}

// The entries under prefix from the answer of its range (whose request was range), and the pages
// after it, names without the prefix.
Status allEntries(Client& client, Range range, const Json* answer, std::vector<KeyValue>& out) {
  const std::string& prefix = range.key;
  const std::size_t cut = prefix.size();
  range.limit = kEntriesPerPage;
  Json page;
  while (true) {
    const std::size_t before = out.size();
    if (answer == nullptr || !readKeyValues(*answer, out)) return malformedAnswer();
    for (std::size_t i = before; i < out.size(); ++i) {
      if (out[i].key.compare(0, cut, prefix) != 0) return malformedAnswer();
    }
    if (!readMore(*answer) || out.size() == before) break;
    Range next = range;
    next.key = out.back().key + '\0';
    const Status outcome = client.call(kRangePath, next.toJson(), page);
    if (!outcome.ok()) return outcome;
    answer = &page;
  }
  for (KeyValue& entry : out) entry.key.erase(0, cut);
  return kStoreOk;
}

// What one transaction read of some groups of a level: each group's listings, and its sub-groups
// with their ids, for the next level.
struct LevelPart {
  struct Read {
    std::string path;
    std::list<std::string> names;
    std::list<std::string> values;
    std::vector<Pending> subGroups;
  };
  std::vector<Read> groups;
  Status outcome = kStoreOk;
};

// Reads the groups from first to last of a level at revision in one transaction and the pages
// after it; with lineage (the subtree's group, alone in its level) also the layout and whether
// that group exists.
void readPart(Client& client, std::int64_t revision, const Pending* first, const Pending* last,
              const Lineage* lineage, LevelPart& part) {
  Json success = Json::array();
  for (const Pending* group = first; group != last; ++group) {
    success.push_back(rangeOperation(entriesOf(parameterPrefix(group->id), revision, true)));
    success.push_back(rangeOperation(entriesOf(subGroupPrefix(group->id), revision, false)));
  }
  const std::size_t checks = success.size();
  if (lineage != nullptr) {
    success.push_back(rangeOperation(layoutRead(revision)));
    if (lineage->depth() > 0) {
      success.push_back(
          rangeOperation(existenceProbe(lineage->groupKey(lineage->depth()), revision)));
    }
  }
  Json answer;
  Status& outcome = part.outcome;
  outcome = client.call(kTxnPath, transaction(Json::array(), std::move(success)), answer);
  if (!outcome.ok()) return;
  if (lineage != nullptr) {
    LayoutMark layout = LayoutMark::kAbsent;
    outcome = layoutOf(rangeAnswerAt(answer, checks), layout);
    bool exists = false;
    if (outcome.ok()) outcome = groupExists(*lineage, answer, checks + 1, exists);
    if (outcome.ok() && !exists) outcome = kStoreNoSuchGroup;
    if (!outcome.ok()) return;
  }
  for (const Pending* group = first; group != last && outcome.ok(); ++group) {
    const std::size_t at = 2 * static_cast<std::size_t>(group - first);
    LevelPart::Read& read = part.groups.emplace_back();
    read.path = group->path;
    std::vector<KeyValue> params, subGroups;
    outcome = allEntries(client, entriesOf(parameterPrefix(group->id), revision, true),
                         rangeAnswerAt(answer, at), params);
    if (outcome.ok()) {
      outcome = allEntries(client, entriesOf(subGroupPrefix(group->id), revision, false),
                           rangeAnswerAt(answer, at + 1), subGroups);
    }
    if (outcome.ok()) {
      outcome =
          parametersFromEntries(client, group->path, revision, params, read.names, read.values);
    }
    for (const KeyValue& entry : subGroups) {
      read.subGroups.push_back({group->path + entry.key + '/', subGroupId(group->id, entry.key)});
    }
  }
}

// Reads a level's parts, up to kParallelReads of them at once (each on a thread of its own, and
// on the calling thread when none can be started).
void readLevel(Client& client, std::int64_t revision, const std::vector<Pending>& level,
               std::vector<LevelPart>& parts) {
  const std::size_t perPart = std::clamp<std::size_t>(
      (level.size() + kParallelReads - 1) / kParallelReads, 1, Subtree::kGroupsPerRead);
  parts.resize((level.size() + perPart - 1) / perPart);
  for (std::size_t wave = 0; wave < parts.size(); wave += kParallelReads) {
    std::vector<std::thread> threads;
    for (std::size_t i = wave; i < std::min(parts.size(), wave + kParallelReads); ++i) {
      const Pending* first = level.data() + i * perPart;
      const Pending* last = level.data() + std::min(level.size(), (i + 1) * perPart);
      try {
        threads.emplace_back(readPart, std::ref(client), revision, first, last, nullptr,
                             std::ref(parts[i]));
      } catch (const std::system_error&) {
        readPart(client, revision, first, last, nullptr, parts[i]);
      }
    }
    for (std::thread& thread : threads) thread.join();
  }
}

}  // namespace

Status Subtree::read(Client& client, const std::string& groupPath, std::int64_t revision,
                     std::unique_ptr<Subtree>& out) {
  auto tree = std::make_unique<Subtree>();
  tree->root_ = groupPath;
  const Lineage lineage(groupPath);
  std::vector<Pending> level = {{groupPath, lineage.id(lineage.depth())}};
  std::vector<LevelPart> parts(1);
  readPart(client, revision, level.data(), level.data() + 1, &lineage, parts[0]);
  while (true) {
    std::vector<Pending> below;
    for (LevelPart& part : parts) {
      if (!part.outcome.ok()) return part.outcome;
      for (LevelPart::Read& read : part.groups) {
        Group& kept = tree->groups_[read.path];
        kept.names = std::move(read.names);
        kept.values = std::move(read.values);
        for (Pending& sub : read.subGroups) {
          kept.subGroups.push_back(sub.path);
          below.push_back(std::move(sub));
        }
      }
    }
    if (below.empty()) break;
    level = std::move(below);
    parts.clear();
    readLevel(client, revision, level, parts);
  }
  out = std::move(tree);
  return kStoreOk;
}

bool Subtree::covers(const std::string& groupPath) const {
  return groupPath.compare(0, root_.size(), root_) == 0;
}

Status Subtree::subGroups(const std::string& groupPath, std::list<std::string>& out) const {
  const auto found = groups_.find(groupPath);
  if (found == groups_.end()) return kStoreNoSuchGroup;
  out.insert(out.end(), found->second.subGroups.begin(), found->second.subGroups.end());
  return kStoreOk;
}

Status Subtree::parameters(const std::string& groupPath, std::list<std::string>& names,
                           std::list<std::string>& values) const {
  const auto found = groups_.find(groupPath);
  if (found == groups_.end()) return kStoreNoSuchGroup;
  names.insert(names.end(), found->second.names.begin(), found->second.names.end());
  values.insert(values.end(), found->second.values.begin(), found->second.values.end());
  return kStoreOk;
}

Status Walk::route(Client& client, const std::string& groupPath, std::int64_t revision,
                   const Subtree*& tree) {
  if (tree_ != nullptr && tree_->covers(groupPath)) {
    tree = tree_.get();
    return kStoreOk;
  }
  const bool below = !first_.empty() && groupPath.size() > first_.size() &&
                     groupPath.compare(0, first_.size(), first_) == 0;
  tree = nullptr;
  if (!below) {
    // A listing of its own, which may begin a walk of this group.
    if (first_ != groupPath) {
      first_ = groupPath;
      tree_.reset();
    }
    return kStoreOk;
  }
  // The walk descends: read the subtree of the group it began at, once.
  std::unique_ptr<Subtree> read;
  const Status outcome = Subtree::read(client, first_, revision, read);
  if (!outcome.ok()) return outcome;
  tree_ = std::move(read);
  tree = tree_.get();
  return kStoreOk;
}

}  // namespace etcd
}  // namespace VeskSetting
