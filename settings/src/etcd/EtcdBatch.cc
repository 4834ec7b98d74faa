/*
 * Keeps the net effect of a batch in sorted containers keyed by path, with a journal of the
 * operations beside them. Group paths end in a slash, so everything below a group is one run of
 * neighbours that starts at lower_bound of its path; the removals, createsGroup and the overlays
 * rest on that. A removal drops earlier writes, while a later write leaves the removal recorded,
 * so hidden paths and written ones are looked up separately.
 */
#include "EtcdBatch.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>
#include <utility>

#include "EtcdLayout.h"
#include "SettingPaths.h"

namespace VeskSetting {
namespace etcd {
namespace {

const std::string& keyOf(const PendingWrites::Writes::value_type& entry) { return entry.first; }
const std::string& keyOf(const std::string& path) { return path; }

// Erases from paths (a map or set keyed by path) every path that starts with prefix.
template <typename Container>
void eraseBelow(Container& paths, const std::string& prefix) {
  // The slash at the end of a group path keeps siblings out of the run: for g/ it holds g/h/y and
  // g/x, but not g2/x. An entry equal to prefix goes too.
  const auto begin = paths.lower_bound(prefix);
  auto end = begin;
  while (end != paths.end() && startsWith(keyOf(*end), prefix)) ++end;
  paths.erase(begin, end);
}

}  // namespace

void PendingWrites::add(const std::string& parameterPath, const Attributes& attributes) {
  // Merged into a copy first, so that a failed allocation leaves the batch as it was.
  auto found = writes_.find(parameterPath);
  Attributes merged = found == writes_.end() ? Attributes() : found->second;
  for (const auto& [name, text] : attributes) merged[name] = text;
  // The journal takes the attributes as given, not the merged ones, as it tells what each
  // operation did.
  journal_.push_back({Operation::Kind::kWrite, parameterPath, attributes});
  if (found == writes_.end()) {
    writes_.emplace(parameterPath, std::move(merged));
  } else {
    found->second.swap(merged);
  }
}

void PendingWrites::removeParam(const std::string& parameterPath) {
  const std::string group(paths::parentOf(parameterPath));
  // Asked before the erase below, which may drop the one write that made the group. Writing g/x
  // and removing it again gives made true and createsGroup false afterwards, so keepMade keeps g/
  // as an empty group.
  const bool made = createsGroup(group);
  journal_.push_back({Operation::Kind::kRemoveParam, parameterPath, {}});
  removedParams_.insert(parameterPath);
  writes_.erase(parameterPath);
  keepMade(group, made);
}

void PendingWrites::removeGroup(const std::string& groupPath) {
  const std::string parent(paths::parentOf(groupPath));
  const bool made = createsGroup(parent);
  journal_.push_back({Operation::Kind::kRemoveGroup, groupPath, {}});
  removedGroups_.insert(groupPath);
  eraseBelow(writes_, groupPath);
  eraseBelow(madeGroups_, groupPath);
  eraseBelow(removedParams_, groupPath);
  keepMade(parent, made);
  Paths::iterator self = removedGroups_.find(groupPath);
  // The removed groups below it are covered by it now; it stays.
  removedGroups_.erase(std::next(self), std::find_if_not(std::next(self), removedGroups_.end(),
                                                         [&](const std::string& path) {
                                                           return startsWith(path, groupPath);
                                                         }));
}

bool PendingWrites::hidesGroup(std::string_view groupPath) const {
  if (removedGroups_.empty()) return false;
  // Each group path that groupPath starts with, from its first sub-group of the root down.
  for (std::size_t slash = groupPath.find('/', kParamRoot.size()); slash != std::string_view::npos;
       slash = groupPath.find('/', slash + 1)) {
    // The lookup runs from the outermost group inwards and ends with groupPath itself. A group
    // that was removed and then written again still counts as hidden.
    if (removedGroups_.count(std::string(groupPath.substr(0, slash + 1))) != 0) return true;
  }
  return false;
}

bool PendingWrites::hidesParam(std::string_view parameterPath) const {
  return removedParams_.count(std::string(parameterPath)) != 0 ||
         hidesGroup(paths::parentOf(parameterPath));
}

const PendingWrites::Attributes* PendingWrites::find(const std::string& parameterPath) const {
  const auto found = writes_.find(parameterPath);
  // The pointer leads into writes_ and is valid until a removal drops that entry.
  return found == writes_.end() ? nullptr : &found->second;
}

bool PendingWrites::createsGroup(const std::string& groupPath) const {
  // The first entry from lower_bound decides: if it does not start with groupPath, no later one
  // does.
  const auto written = writes_.lower_bound(groupPath);
  const auto kept = madeGroups_.lower_bound(groupPath);
  return (written != writes_.end() && startsWith(written->first, groupPath)) ||
         (kept != madeGroups_.end() && startsWith(*kept, groupPath));
}

void PendingWrites::keepMade(const std::string& groupPath, bool wasMade) {
  // With g/x and g/y written, removing g/x keeps nothing, as g/y still makes g/.
  if (wasMade && groupPath != kParamRoot && !createsGroup(groupPath)) {
    madeGroups_.insert(groupPath);
  }
}

void PendingWrites::overlaySubGroups(const std::string& groupPath,
                                     std::list<std::string>& subGroups) const {
  std::set<std::string> merged;
  for (const std::string& listed : subGroups) {
    // Hidden groups are dropped before the batch's own are added, so one removed and written again
    // is listed.
    if (!hidesGroup(listed)) merged.insert(listed);
  }
  const auto addChildOnTheWayTo = [&](const std::string& path) {
    // For g/ the search starts at index 2: g/h/k/x yields g/h/, while g/x, a parameter of the
    // group itself, has no further slash and adds nothing.
    const std::size_t slash = path.find('/', groupPath.size());
    if (slash != std::string::npos) merged.insert(path.substr(0, slash + 1));
  };
  for (auto it = writes_.lower_bound(groupPath);
       it != writes_.end() && startsWith(it->first, groupPath); ++it) {
    addChildOnTheWayTo(it->first);
  }
  for (auto it = madeGroups_.lower_bound(groupPath);
       it != madeGroups_.end() && startsWith(*it, groupPath); ++it) {
    addChildOnTheWayTo(*it);
  }
  std::list<std::string> listed;
  for (const std::string& path : merged) listed.push_back(path);
  subGroups.swap(listed);
}

void PendingWrites::overlayParams(const std::string& groupPath, std::list<std::string>& names,
                                  std::list<std::string>& values) const {
  std::map<std::string, std::string> merged;
  for (auto name = names.begin(), value = values.begin();
       name != names.end() && value != values.end(); ++name, ++value) {
    if (!hidesParam(groupPath + *name)) merged.emplace(*name, *value);
  }
  for (auto it = writes_.lower_bound(groupPath);
       it != writes_.end() && startsWith(it->first, groupPath); ++it) {
    if (it->first.find('/', groupPath.size()) != std::string::npos) continue;
    const auto written = it->second.find("value");
    // The slot is created empty when absent, so a write without a value keeps the listed one, or
    // an empty one if the parameter is new or its listed value was hidden by a removal.
    std::string& slot = merged[it->first.substr(groupPath.size())];
    if (written != it->second.end()) slot = written->second;
  }
  std::list<std::string> listedNames;
  std::list<std::string> listedValues;
  for (const auto& [name, value] : merged) {
    listedNames.push_back(name);
    listedValues.push_back(value);
  }
  names.swap(listedNames);
  values.swap(listedValues);
}

}  // namespace etcd
}  // namespace VeskSetting
