#include "MemoryBackend.h"

#include <mutex>
#include <utility>
#include <vector>

#include "LastError.h"
#include "MemoryWatch.h"
#include "Setting.h"
#include "SettingPaths.h"
#include "SpreadSharedMutex.h"

namespace VeskSetting {
namespace {

// The memory store whose snapshot the calling thread holds, or null. A plain word in the thread's
// static TLS block, as SpreadSharedMutex's slot number is, since every read consults it.
thread_local const MemoryBackend* heldSnapshot __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace

// The lock of one read: the store's, shared, unless the calling thread's snapshot holds it already
// (taking it again could wait behind a writer that waits for the snapshot).
class MemoryBackend::ReadLock {
 public:
  explicit ReadLock(const MemoryBackend& store)
      : mutex_(heldSnapshot == &store ? nullptr : store.mutex_.get()) {
    if (mutex_ != nullptr) mutex_->lock_shared();
  }
  ~ReadLock() {
    if (mutex_ != nullptr) mutex_->unlock_shared();
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  SpreadSharedMutex* const mutex_;
};

MemoryBackend::MemoryBackend()
    : mutex_(std::make_unique<SpreadSharedMutex>()), watchers_(std::make_shared<MemoryWatchers>()) {
  groups_.emplace(std::string(paths::kRoot), Group{});
}

// A snapshot of the destroying thread is released, so that no later store at the same address
// takes it for its own.
MemoryBackend::~MemoryBackend() { endSnapshot(); }

int MemoryBackend::getParamValue(const std::string& parameterPath, std::string& value) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  const ReadLock lock(*this);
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
  if (refusesWrites()) return kStoreFailed;
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  if (!paths::withinWriteLimits(parameterPath)) return kStoreBadPath;
  std::unique_lock<SpreadSharedMutex> lock(*mutex_);
  const auto found = params_.find(parameterPath);
  if (found != params_.end()) {
    assign(found->second, attributes);
    if (watchers_->anyone())
      watchers_->publish(Change::Kind::kSet, parameterPath, found->second.value);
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
  if (watchers_->anyone()) {
    watchers_->publish(Change::Kind::kSet, parameterPath,
                       params_.find(parameterPath)->second.value);
  }
  return kStoreOk;
}

bool MemoryBackend::refusesWrites() const {
  if (heldSnapshot != this) return false;
  setLastError("the settings store is read-only while this thread holds a snapshot of it");
  return true;
}

// The strings a removal looks up with are made before it takes the lock, and the parameter's
// entry is released after it lets the lock go.
int MemoryBackend::delParam(const std::string& parameterPath) {
  if (refusesWrites()) return kStoreFailed;
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  const std::string groupPath(paths::parentOf(parameterPath));
  const std::string name(paths::nameOf(parameterPath));
  Params::node_type removed;
  std::unique_lock<SpreadSharedMutex> lock(*mutex_);
  const auto group = groups_.find(groupPath);
  if (group == groups_.end()) return kStoreNoSuchGroup;
  auto& params = group->second.params;
  const auto entry = params.find(name);
  if (entry == params.end()) return kStoreNoSuchParam;
  params.erase(entry);
  removed = params_.extract(parameterPath);
  if (watchers_->anyone()) watchers_->publish(Change::Kind::kUnset, parameterPath, {});
  return kStoreOk;
}

// What one delGroup takes out. Everything that the unlinking needs is made before it starts (room
// for every entry it takes out, and a path buffer long enough for any parameter path, since writes
// keep them within kMaxPathBytes), so that the unlinking allocates nothing and cannot fail part
// way.
struct MemoryBackend::Subtree {
  std::vector<Groups::iterator> groups;  // the group removed, then every group below it
  std::size_t params = 0;                // the parameters of those groups
  std::string path;
  std::vector<Groups::node_type> removedGroups;
  std::vector<Params::node_type> removedParams;
};

// Finds top and every group below it, walking down from top through each group's own entries,
// and makes room for unlinking them all. Called with the lock held exclusively.
void MemoryBackend::collect(Groups::iterator top, Subtree& subtree) {
  subtree.groups.push_back(top);
  for (std::size_t i = 0; i < subtree.groups.size(); ++i) {
    const auto& [groupPath, group] = *subtree.groups[i];
    subtree.params += group.params.size();
    for (const std::string& name : group.subGroups) {
      subtree.path.assign(groupPath).append(name).push_back('/');
      subtree.groups.push_back(groups_.find(subtree.path));
    }
  }
  subtree.path.reserve(kMaxPathBytes);
  subtree.removedGroups.reserve(subtree.groups.size());
  subtree.removedParams.reserve(subtree.params);
}

// Takes every group and parameter that collect found out of the store, into subtree.
void MemoryBackend::unlink(Subtree& subtree) noexcept {
  for (const auto& group : subtree.groups) {
    const auto& [groupPath, entries] = *group;
    for (const auto& entry : entries.params) {
      subtree.path.assign(groupPath).append(entry.first);
      subtree.removedParams.push_back(params_.extract(subtree.path));
    }
  }
  for (const auto& group : subtree.groups) subtree.removedGroups.push_back(groups_.extract(group));
}

int MemoryBackend::delGroup(const std::string& groupPath) {
  if (refusesWrites()) return kStoreFailed;
  if (!paths::isGroupPath(groupPath) || groupPath == paths::kRoot) return kStoreBadPath;
  const std::string parentPath(paths::parentOf(groupPath));
  const std::string name(paths::nameOf(groupPath));
  Subtree subtree;  // declared before the lock, so that it is released after it
  std::unique_lock<SpreadSharedMutex> lock(*mutex_);
  const auto top = groups_.find(groupPath);
  if (top == groups_.end()) return kStoreNoSuchGroup;
  auto& siblings = groups_.find(parentPath)->second.subGroups;
  const auto link = siblings.find(name);
  collect(top, subtree);
  siblings.erase(link);
  unlink(subtree);
  if (watchers_->anyone()) watchers_->publish(Change::Kind::kRemoved, groupPath, {});
  return kStoreOk;
}

int MemoryBackend::beginSnapshot() {
  if (heldSnapshot != nullptr) {
    setLastError(heldSnapshot == this ? "this thread holds a snapshot of this store already"
                                      : "this thread holds a snapshot of another memory store");
    return kStoreFailed;
  }
  mutex_->lock_shared();
  heldSnapshot = this;
  return kStoreOk;
}

void MemoryBackend::endSnapshot() {
  if (heldSnapshot != this) return;
  heldSnapshot = nullptr;
  mutex_->unlock_shared();
}

int MemoryBackend::watch(const std::string& groupPath, WatchCallback callback,
                         std::unique_ptr<Subscription>& out) {
  return watchers_->subscribe(groupPath, std::move(callback), out);
}

int MemoryBackend::getGroupSubGroups(const std::string& groupPath,
                                     std::list<std::string>& subGroups) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  const ReadLock lock(*this);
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
  const ReadLock lock(*this);
  const auto found = groups_.find(groupPath);
  if (found == groups_.end()) return kStoreNoSuchGroup;
  for (const auto& [name, parameter] : found->second.params) {
    names.push_back(name);
    values.push_back(parameter->value);
  }
  return kStoreOk;
}

}  // namespace VeskSetting
