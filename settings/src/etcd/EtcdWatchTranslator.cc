/*
 * Turns raw etcd events into changes by two routes. A key under the watched group is itself the
 * parameter's path, while a group's entry names its parent only by id, which add looks up in
 * known_. That map grows from the events themselves, so they must come in stream order for a later
 * delete to find its path.
 */
#include "EtcdWatchTranslator.h"

#include <algorithm>
#include <utility>

#include "EtcdLayout.h"
#include "SettingPaths.h"

namespace VeskSetting {
namespace etcd {
namespace {

// The group paths from the root down to groupPath, each with its id as the layout spells it.
void addLineage(const std::string& groupPath, std::map<std::string, std::string>& known) {
  const Lineage lineage(groupPath);
  // end is the length of the path at each level: with "/" as root, "/a/b/" gives 1, 3 and 5.
  std::size_t end = paths::kRoot.size();
  for (std::size_t level = 0; level <= lineage.depth(); ++level) {
    known.emplace(hexOf(lineage.id(level)), groupPath.substr(0, end));
    if (level < lineage.depth()) end = groupPath.find('/', end) + 1;
  }
}

}  // namespace

Translator::Translator(const std::string& groupPath) : group_(groupPath) {
  addLineage(groupPath, known_);
}

void Translator::add(bool put, const std::string& key, const std::string& value,
                     std::vector<Shared>& changes, std::vector<std::string>& removed) {
  if (key.compare(0, group_.size(), group_) == 0) {
    // Learnt on a delete too, so that the later removal of this group can be resolved.
    learn(std::string(paths::parentOf(key)));
    auto change = std::make_shared<Change>();
    change->kind = put ? Change::Kind::kSet : Change::Kind::kUnset;
    change->path = key;
    if (put) change->value = value;
    changes.push_back(std::move(change));
    return;
  }
  const std::string entries = std::string(kMetaRoot) + "g/";
  if (key.compare(0, entries.size(), entries) != 0) return;
  const std::size_t slash = key.find('/', entries.size());
  if (slash == std::string::npos) return;
  const auto parent = known_.find(key.substr(entries.size(), slash - entries.size()));
  // Without the parent's path the entry's own path cannot be built, so the event is dropped.
  if (parent == known_.end()) return;
  const std::string path = parent->second + key.substr(slash + 1) + "/";
  if (put) {
    learn(path);
  } else {
    auto change = std::make_shared<Change>();
    change->kind = Change::Kind::kRemoved;
    change->path = path;
    changes.push_back(std::move(change));
    removed.push_back(path);
  }
}

void Translator::fold(std::vector<Shared>& changes, const std::vector<std::string>& removed) {
  if (removed.empty()) return;
  const auto within = [&](const Change& change) {
    for (const std::string& group : removed) {
      // Strictly longer, so a group's own removal stays: with "/a/" and "/a/b/" removed, only the
      // removal of "/a/" is kept.
      if (change.path.size() > group.size() && change.path.compare(0, group.size(), group) == 0)
        return true;
    }
    return false;
  };
  changes.erase(std::remove_if(changes.begin(), changes.end(),
                               [&](const Shared& change) {
                                 // A set stays even below a removed group.
                                 return change->kind != Change::Kind::kSet && within(*change);
                               }),
                changes.end());
}

void Translator::learn(const std::string& groupPath) {
  if (groupPath.compare(0, group_.size(), group_) != 0) return;
  // Bounds the map by starting over from the watched group's lineage; other groups are learnt
  // again as events name them.
  if (known_.size() > kMostKnown) known_.clear(), addLineage(group_, known_);
  addLineage(groupPath, known_);
}

}  // namespace etcd
}  // namespace VeskSetting
