/*
 * Keeps a settings tree in memory, in two maps under one reader-writer lock. params_ holds each
 * parameter by its full path, so a read by path needs one lookup; groups_ holds each group by its
 * path, with the names of its subgroups and pointers to its parameters for the listings. Writes go
 * through modParam, which has groupFor make the missing groups and then keeps both maps in step.
 * Paths are checked before the lock is taken.
 */
#include "MemoryBackend.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "Setting.h"
#include "SettingPaths.h"
#include "SpreadSharedMutex.h"

namespace VeskSetting {

MemoryBackend::MemoryBackend() : mutex_(std::make_unique<SpreadSharedMutex>()) {
  // The root must exist from the start: groupFor climbs until it finds a group, and this one ends
  // the climb.
  groups_.emplace(std::string(paths::kRoot), Group{});
}

MemoryBackend::~MemoryBackend() = default;

int MemoryBackend::getParamValue(const std::string& parameterPath, std::string& value) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  std::shared_lock<SpreadSharedMutex> lock(*mutex_);
  const auto found = params_.find(parameterPath);
  if (found != params_.end()) {
    value = found->second.value;
    return kStoreOk;
  }
  // The second lookup is made only on a miss, to tell a missing parameter from a missing group.
  const bool groupExists = groups_.count(std::string(paths::parentOf(parameterPath))) != 0;
  return groupExists ? kStoreNoSuchParam : kStoreNoSuchGroup;
}

// Finds the group at groupPath, creating it and every missing group above it. Called with the
// lock held exclusively. Groups are created from the top down and each is linked to its parent at
// once, so an allocation failure part way leaves a consistent tree.
MemoryBackend::Group& MemoryBackend::groupFor(const std::string& groupPath) {
  std::vector<std::string> missing;
  std::string path = groupPath;
  auto found = groups_.find(path);
  // With /a/ present and /a/b/c/ wanted, missing becomes /a/b/c/, /a/b/; the reverse walk below
  // then creates /a/b/ first.
  while (found == groups_.end()) {
    std::string parent(paths::parentOf(path));
    missing.push_back(std::move(path));
    path = std::move(parent);
    found = groups_.find(path);
  }
  Group* group = &found->second;
  for (auto child = missing.rbegin(); child != missing.rend(); ++child) {
    const auto created = groups_.emplace(*child, Group{}).first;
    try {
      group->subGroups.emplace(paths::nameOf(*child));
    } catch (...) {
      // Takes back the group that its parent could not list, or lookups would find it while
      // listings did not.
      groups_.erase(created);
      throw;
    }
    group = &created->second;
  }
  return *group;
}

int MemoryBackend::modParam(const std::string& parameterPath,
                            const std::map<std::string, std::string>& attributes) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  std::unique_lock<SpreadSharedMutex> lock(*mutex_);
  auto found = params_.find(parameterPath);
  if (found == params_.end()) {
    Group& group = groupFor(std::string(paths::parentOf(parameterPath)));
    found = params_.emplace(parameterPath, Parameter{}).first;
    try {
      // The group points into params_, so a parameter's address must hold while other parameters
      // are added.
      group.params.emplace(paths::nameOf(parameterPath), &found->second);
    } catch (...) {
      // Undoes the new parameter only; groups made for it stay, empty but linked.
      params_.erase(found);
      throw;
    }
  }
  Parameter& parameter = found->second;
  for (const auto& [key, text] : attributes) {
    // Attributes are merged: those not named keep their text, and without a "value" key the value
    // stays as it was.
    if (key == "value") {
      parameter.value = text;
    } else {
      parameter.otherAttributes[key] = text;
    }
  }
  return kStoreOk;
}

int MemoryBackend::getGroupSubGroups(const std::string& groupPath,
                                     std::list<std::string>& subGroups) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  std::shared_lock<SpreadSharedMutex> lock(*mutex_);
  const auto found = groups_.find(groupPath);
  if (found == groups_.end()) return kStoreNoSuchGroup;
  for (const std::string& name : found->second.subGroups) {
    std::string& path = subGroups.emplace_back();
    // Room for the closing slash as well: /a/ and b make /a/b/, five characters. Paths are
    // appended to whatever subGroups already holds.
    path.reserve(groupPath.size() + name.size() + 1);
    path.append(groupPath).append(name).push_back('/');
  }
  return kStoreOk;
}

int MemoryBackend::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                  std::list<std::string>& values) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  std::shared_lock<SpreadSharedMutex> lock(*mutex_);
  const auto found = groups_.find(groupPath);
  if (found == groups_.end()) return kStoreNoSuchGroup;
  for (const auto& [name, parameter] : found->second.params) {
    names.push_back(name);
    values.push_back(parameter->value);
  }
  return kStoreOk;
}

}  // namespace VeskSetting
