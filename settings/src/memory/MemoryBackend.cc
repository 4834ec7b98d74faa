#include "MemoryBackend.h"

#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "LastError.h"
#include "MemoryWatch.h"
#include "Setting.h"
#include "SettingPaths.h"
#include "SpreadSharedMutex.h"
#include "ThreadAnnotations.h"

namespace VeskSetting {
namespace {

// The memory store whose snapshot the calling thread holds, or null. A plain word in the thread's
// static TLS block, as SpreadSharedMutex's slot number is, since every read consults it.
thread_local const MemoryBackend* heldSnapshot __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace

// The tree: every group and parameter by its path, and the lock that guards them. Its functions
// are called with the lock held exclusively.
struct MemoryBackend::State {
  struct Parameter {
    std::string value;
    std::map<std::string, std::string> otherAttributes;
  };
  struct Group {
    std::set<std::string> subGroups;                 // names, without the trailing "/"
    std::map<std::string, const Parameter*> params;  // name to its entry in params
  };
  using Groups = std::unordered_map<std::string, Group>;
  using Params = std::unordered_map<std::string, Parameter>;

  struct CreatedGroups;
  struct Subtree;

  State() { groups.emplace(std::string(paths::kRoot), Group{}); }

  // Sets attributes on parameter: all of them, or none when an allocation fails.
  static void assign(Parameter& parameter, const std::map<std::string, std::string>& attributes);
  // Whether parameter holds each of attributes already.
  static bool holds(const Parameter& parameter,
                    const std::map<std::string, std::string>& attributes);
  Group& groupFor(const std::string& groupPath, CreatedGroups& created) REQUIRES(mutex);
  void takeBack(const CreatedGroups& created) noexcept REQUIRES(mutex);
  void collect(Groups::iterator top, Subtree& subtree) REQUIRES(mutex);
  void unlink(Subtree& subtree) noexcept REQUIRES(mutex);

  SpreadSharedMutex mutex;
  Groups groups GUARDED_BY(mutex);  // key: group path
  Params params GUARDED_BY(mutex);  // key: parameter path
  // The subscriptions, which may outlive the store; a writer queues its change while it holds
  // mutex, so that the changes of one path are told in the order of the writes.
  const std::shared_ptr<MemoryWatchers> watchers = std::make_shared<MemoryWatchers>();
};

// The lock of one read: the store's, shared, unless the calling thread's snapshot holds it already
// (taking it again could wait behind a writer that waits for the snapshot). Either way the lock is
// held shared while it lives, which is what the analysis is told; it cannot follow the condition.
class SCOPED_CAPABILITY MemoryBackend::ReadLock {
 public:
  explicit ReadLock(const MemoryBackend& store)
      ACQUIRE_SHARED(store.state_->mutex) NO_THREAD_SAFETY_ANALYSIS
      : mutex_(heldSnapshot == &store ? nullptr : &store.state_->mutex) {
    if (mutex_ != nullptr) mutex_->lock_shared();
  }
  ~ReadLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (mutex_ != nullptr) mutex_->unlock_shared();
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  SpreadSharedMutex* const mutex_;
};

MemoryBackend::MemoryBackend() : state_(std::make_unique<State>()) {}

// A snapshot of the destroying thread is released, so that no later store at the same address
// takes it for its own.
MemoryBackend::~MemoryBackend() { endSnapshot(); }

int MemoryBackend::getParamValue(const std::string& parameterPath, std::string& value) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  const ReadLock lock(*this);
  const auto found = state_->params.find(parameterPath);
  if (found != state_->params.end()) {
    value = found->second.value;
    return kStoreOk;
  }
  const bool groupExists = state_->groups.count(std::string(paths::parentOf(parameterPath))) != 0;
  return groupExists ? kStoreNoSuchParam : kStoreNoSuchGroup;
}

// The groups that one write created, so that a write that fails part way takes them back.
struct MemoryBackend::State::CreatedGroups {
  struct Link {
    const std::string* path;               // the group's path, in missing
    Group* parent;                         // the group it was linked into
    std::set<std::string>::iterator name;  // its entry among parent's sub-groups
  };
  std::vector<std::string> missing;  // the groups that did not exist, deepest first
  std::vector<Link> links;           // those created so far, in the order of creation
};

void MemoryBackend::State::assign(Parameter& parameter,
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

bool MemoryBackend::State::holds(const Parameter& parameter,
                                 const std::map<std::string, std::string>& attributes) {
  for (const auto& [key, text] : attributes) {
    if (key == "value") {
      if (parameter.value != text) return false;
    } else {
      const auto found = parameter.otherAttributes.find(key);
      if (found == parameter.otherAttributes.end() || found->second != text) return false;
    }
  }
  return true;
}

// Finds the group at groupPath, creating it and every missing group above it, from the top down;
// created records each group made, for takeBack.
MemoryBackend::State::Group& MemoryBackend::State::groupFor(const std::string& groupPath,
                                                            CreatedGroups& created) {
  std::string path = groupPath;
  auto found = groups.find(path);
  while (found == groups.end()) {
    std::string parent(paths::parentOf(path));
    created.missing.push_back(std::move(path));
    path = std::move(parent);
    found = groups.find(path);
  }
  created.links.reserve(created.missing.size());  // so that recording a link never fails
  Group* group = &found->second;
  for (auto child = created.missing.rbegin(); child != created.missing.rend(); ++child) {
    const auto name = group->subGroups.emplace(paths::nameOf(*child)).first;
    Group* made;
    try {
      made = &groups.emplace(*child, Group{}).first->second;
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
void MemoryBackend::State::takeBack(const CreatedGroups& created) noexcept {
  for (auto link = created.links.rbegin(); link != created.links.rend(); ++link) {
    link->parent->subGroups.erase(link->name);
    groups.erase(*link->path);
  }
}

// A write either completes or, when an allocation fails, throws and leaves the store as it was.
int MemoryBackend::modParam(const std::string& parameterPath,
                            const std::map<std::string, std::string>& attributes) {
  if (holdsSnapshot()) return refuseWrite();
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  if (const int code = paths::checkWriteLimits(parameterPath); code != kStoreOk) return code;
  State& state = *state_;
  const SpreadWriteLock lock(state.mutex);
  const auto found = state.params.find(parameterPath);
  if (found != state.params.end()) {
    // A write of what the parameter holds changes nothing, and nothing is told.
    if (State::holds(found->second, attributes)) return kStoreOk;
    State::assign(found->second, attributes);
    if (state.watchers->anyone())
      state.watchers->publish(Change::Kind::kSet, parameterPath, found->second.value);
    return kStoreOk;
  }
  State::Parameter fresh;
  State::assign(fresh, attributes);
  State::CreatedGroups created;
  try {
    State::Group& group = state.groupFor(std::string(paths::parentOf(parameterPath)), created);
    const auto entry = state.params.emplace(parameterPath, std::move(fresh)).first;
    try {
      group.params.emplace(paths::nameOf(parameterPath), &entry->second);
    } catch (...) {
      state.params.erase(entry);
      throw;
    }
  } catch (...) {
    state.takeBack(created);
    throw;
  }
  if (state.watchers->anyone()) {
    state.watchers->publish(Change::Kind::kSet, parameterPath,
                            state.params.find(parameterPath)->second.value);
  }
  return kStoreOk;
}

bool MemoryBackend::holdsSnapshot() const { return heldSnapshot == this; }

int MemoryBackend::refuseWrite() {
  return recordFailure(kStoreFailed,
                       "the settings store is read-only while this thread holds a snapshot of it");
}

// The strings a removal looks up with are made before it takes the lock, and the parameter's
// entry is released after it lets the lock go.
int MemoryBackend::delParam(const std::string& parameterPath) {
  if (holdsSnapshot()) return refuseWrite();
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  const std::string groupPath(paths::parentOf(parameterPath));
  const std::string name(paths::nameOf(parameterPath));
  State& state = *state_;
  State::Params::node_type removed;
  const SpreadWriteLock lock(state.mutex);
  const auto group = state.groups.find(groupPath);
  if (group == state.groups.end()) return kStoreNoSuchGroup;
  auto& params = group->second.params;
  const auto entry = params.find(name);
  if (entry == params.end()) return kStoreNoSuchParam;
  params.erase(entry);
  removed = state.params.extract(parameterPath);
  if (state.watchers->anyone()) state.watchers->publish(Change::Kind::kUnset, parameterPath, {});
  return kStoreOk;
}

// What one delGroup takes out. Everything that the unlinking needs is made before it starts (room
// for every entry it takes out, and a path buffer long enough for any parameter path, since writes
// keep them within kMaxPathBytes), so that the unlinking allocates nothing and cannot fail part
// way.
struct MemoryBackend::State::Subtree {
  std::vector<Groups::iterator> groups;  // the group removed, then every group below it
  std::size_t params = 0;                // the parameters of those groups
  std::string path;
  std::vector<Groups::node_type> removedGroups;
  std::vector<Params::node_type> removedParams;
};

// Finds top and every group below it, walking down from top through each group's own entries,
// and makes room for unlinking them all.
void MemoryBackend::State::collect(Groups::iterator top, Subtree& subtree) {
  subtree.groups.push_back(top);
  for (std::size_t i = 0; i < subtree.groups.size(); ++i) {
    const auto& [groupPath, group] = *subtree.groups[i];
    subtree.params += group.params.size();
    for (const std::string& name : group.subGroups) {
      subtree.path.assign(groupPath).append(name).push_back('/');
      subtree.groups.push_back(groups.find(subtree.path));
    }
  }
  subtree.path.reserve(kMaxPathBytes);
  subtree.removedGroups.reserve(subtree.groups.size());
  subtree.removedParams.reserve(subtree.params);
}

// Takes every group and parameter that collect found out of the store, into subtree.
void MemoryBackend::State::unlink(Subtree& subtree) noexcept {
  for (const auto& group : subtree.groups) {
    const auto& [groupPath, entries] = *group;
    for (const auto& entry : entries.params) {
      subtree.path.assign(groupPath).append(entry.first);
      subtree.removedParams.push_back(params.extract(subtree.path));
    }
  }
  for (const auto& group : subtree.groups) subtree.removedGroups.push_back(groups.extract(group));
}

int MemoryBackend::delGroup(const std::string& groupPath) {
  if (holdsSnapshot()) return refuseWrite();
  if (!paths::isGroupPath(groupPath) || groupPath == paths::kRoot) return kStoreBadPath;
  const std::string parentPath(paths::parentOf(groupPath));
  const std::string name(paths::nameOf(groupPath));
  State& state = *state_;
  State::Subtree subtree;  // declared before the lock, so that it is released after it
  const SpreadWriteLock lock(state.mutex);
  const auto top = state.groups.find(groupPath);
  if (top == state.groups.end()) return kStoreNoSuchGroup;
  auto& siblings = state.groups.find(parentPath)->second.subGroups;
  const auto link = siblings.find(name);
  state.collect(top, subtree);
  siblings.erase(link);
  state.unlink(subtree);
  if (state.watchers->anyone()) state.watchers->publish(Change::Kind::kRemoved, groupPath, {});
  return kStoreOk;
}

// The snapshot holds the lock shared from beginSnapshot to endSnapshot, across the calls of the
// thread in between, which an analysis of one function at a time cannot follow.
int MemoryBackend::beginSnapshot() NO_THREAD_SAFETY_ANALYSIS {
  if (heldSnapshot != nullptr) {
    return recordFailure(kStoreFailed,
                         heldSnapshot == this
                             ? "this thread holds a snapshot of this store already"
                             : "this thread holds a snapshot of another memory store");
  }
  state_->mutex.lock_shared();
  heldSnapshot = this;
  return kStoreOk;
}

void MemoryBackend::endSnapshot() NO_THREAD_SAFETY_ANALYSIS {
  if (heldSnapshot != this) return;
  heldSnapshot = nullptr;
  state_->mutex.unlock_shared();
}

int MemoryBackend::watch(const std::string& groupPath, WatchCallback callback,
                         std::unique_ptr<Subscription>& out) {
  return state_->watchers->subscribe(groupPath, std::move(callback), out);
}

int MemoryBackend::getGroupSubGroups(const std::string& groupPath,
                                     std::list<std::string>& subGroups) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  const ReadLock lock(*this);
  const auto found = state_->groups.find(groupPath);
  if (found == state_->groups.end()) return kStoreNoSuchGroup;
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
  const auto found = state_->groups.find(groupPath);
  if (found == state_->groups.end()) return kStoreNoSuchGroup;
  for (const auto& [name, parameter] : found->second.params) {
    names.push_back(name);
    values.push_back(parameter->value);
  }
  return kStoreOk;
}

}  // namespace VeskSetting
