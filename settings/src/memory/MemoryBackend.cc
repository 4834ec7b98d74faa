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
  const bool groupExists = groups_.count(std::string(paths::parentOf(parameterPath))) != 0;
  return groupExists ? kStoreNoSuchParam : kStoreNoSuchGroup;
}

// The groups that one write created, so that a write that fails part way takes them back.
struct MemoryBackend::CreatedGroups {
  struct Link {
    const std::string* path;               // the group's path, in missing
    Group* parent;                         // the group it was linked into
    std::set<std::string>::iterator name;  // its entry among parent's sub-groups
  };
  std::vector<std::string> missing;  // the groups that did not exist, deepest first
  std::vector<Link> links;           // those created so far, in the order of creation
};

void MemoryBackend::assign(Parameter& parameter,
                           const std::map<std::string, std::string>& attributes) {
  if (attributes.size() == 1 && attributes.begin()->first == "value") {
    parameter.value = attributes.begin()->second;  // a failed copy leaves the old value
    return;
  }
  Parameter updated = parameter;
  for (const auto& [key, text] : attributes) {
    if (key == "value") {
      updated.value = text;
    } else {
      updated.otherAttributes[key] = text;
    }
  }
  parameter = std::move(updated);
}

// Finds the group at groupPath, creating it and every missing group above it, from the top down;
// created records each group made, for takeBack. Called with the lock held exclusively.
MemoryBackend::Group& MemoryBackend::groupFor(const std::string& groupPath,
                                              CreatedGroups& created) {
  std::string path = groupPath;
  auto found = groups_.find(path);
  while (found == groups_.end()) {
    std::string parent(paths::parentOf(path));
    created.missing.push_back(std::move(path));
    path = std::move(parent);
    found = groups_.find(path);
  }
  created.links.reserve(created.missing.size());  // so that recording a link never fails
  Group* group = &found->second;
  for (auto child = created.missing.rbegin(); child != created.missing.rend(); ++child) {
    const auto name = group->subGroups.emplace(paths::nameOf(*child)).first;
    Group* made;
    try {
      made = &groups_.emplace(*child, Group{}).first->second;
    } catch (...) {
      group->subGroups.erase(name);
      throw;
    }
    created.links.push_back({&*child, group, name});
    group = made;
  }
  return *group;
}

// Undoes groupFor's creations, newest first. Erasing allocates nothing.
void MemoryBackend::takeBack(const CreatedGroups& created) noexcept {
  for (auto link = created.links.rbegin(); link != created.links.rend(); ++link) {
    link->parent->subGroups.erase(link->name);
    groups_.erase(*link->path);
  }
}

// A write either completes or, when an allocation fails, throws and leaves the store as it was.
int MemoryBackend::modParam(const std::string& parameterPath,
                            const std::map<std::string, std::string>& attributes) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  if (!paths::withinWriteLimits(parameterPath)) return kStoreBadPath;
  std::unique_lock<SpreadSharedMutex> lock(*mutex_);
  const auto found = params_.find(parameterPath);
  if (found != params_.end()) {
    assign(found->second, attributes);
    return kStoreOk;
  }
  Parameter fresh;
  assign(fresh, attributes);
  CreatedGroups created;
  try {
    Group& group = groupFor(std::string(paths::parentOf(parameterPath)), created);
    const auto entry = params_.emplace(parameterPath, std::move(fresh)).first;
    try {
      group.params.emplace(paths::nameOf(parameterPath), &entry->second);
    } catch (...) {
      params_.erase(entry);
      throw;
    }
  } catch (...) {
    takeBack(created);
    throw;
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
