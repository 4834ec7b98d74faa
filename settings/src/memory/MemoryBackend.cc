#include "MemoryBackend.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ChangeAuthor.h"
#include "HistoryRecords.h"
#include "MemoryHistory.h"
#include "MemoryWatch.h"
#include "Mutex.h"
#include "SettingPaths.h"
#include "SettingTypes.h"
#include "ShardedSharedMutex.h"
#include "Status.h"
#include "ThreadAnnotations.h"

namespace VeskSetting {

// Groups and parameters by their paths: the store's own, or a batch's copy of it. Its functions
// change it in place; each either completes or, when an allocation fails, throws and leaves the
// tree as it was.
struct MemoryBackend::Tree {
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
  struct ChangeSet;

  Tree() { groups.emplace(std::string(paths::kRoot), Group{}); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Sets attributes on parameter: all of them, or none when an allocation fails.
  static void assign(Parameter& parameter, const std::map<std::string, std::string>& attributes);
  // Whether parameter holds each of attributes already.
  static bool holds(const Parameter& parameter,
                    const std::map<std::string, std::string>& attributes);
  Group& groupFor(const std::string& groupPath, CreatedGroups& created);
  void takeBack(const CreatedGroups& created) noexcept;
  void collect(Groups::iterator top, Subtree& subtree);

  // The reads, of paths already checked: the answer of getParamValue, getGroupSubGroups and
  // getGroupParams on this tree. Inline, for the plain reads' sake: a hidden call, not one through
  // the library's exported symbols.
  int value(const std::string& parameterPath, std::string& out) const;
  int subGroupsOf(const std::string& groupPath, std::list<std::string>& out) const;
  int paramsOf(const std::string& groupPath, std::list<std::string>& names,
               std::list<std::string>& values) const;

  // The write and the removals, each recording what it changed in changes (values longer than
  // maxValueBytes by their digest).
  int write(const std::string& parameterPath, const std::map<std::string, std::string>& attributes,
            ChangeSet& changes, std::size_t maxValueBytes);
  // The removals take the path's parent and last name made by the caller, before the lock.
  int removeParam(const std::string& parameterPath, const std::string& groupPath,
                  const std::string& name, ChangeSet& changes, std::size_t maxValueBytes);
  int removeGroup(const std::string& groupPath, const std::string& parentPath,
                  const std::string& name, ChangeSet& changes, std::size_t maxValueBytes);

  Groups groups;  // key: group path
  Params params;  // key: parameter path
};

// What the steps of one change set changed: its records for the history, the changes to tell,
// and what its removals took out, released after the lock.
struct MemoryBackend::Tree::ChangeSet {
  struct Told {
    Change::Kind kind = Change::Kind::kResync;
    std::string path;
    std::string value;
  };
  bool telling = false;  // whether anyone subscribes: the changes are kept to tell only then
  // The history's spare records, which the steps fill before new ones; null for none.
  MemoryHistory::Records* spares = nullptr;
  MemoryHistory::Records records;
  std::vector<Told> told;
  std::vector<Params::node_type> releasedParams;
  std::vector<Groups::node_type> releasedGroups;
};

// The store: its tree, its history and the lock that guards them, and the writers' turn.
struct MemoryBackend::State {
  struct Batch;

  // Whether condition holds in batch, with the history as it is.
  bool holds(const Batch& batch, const Precondition& condition) const REQUIRES_SHARED(mutex);
  // Records changes as one change set of author, tells them, and notes the change set's position
  // for the calling thread. Never throws.
  void commit(Tree::ChangeSet& changes, const std::shared_ptr<const Author>& author) noexcept
      REQUIRES(mutex);

  // Every writer holds writing for the whole of its change: a write or removal for the call, a
  // batch from its opening to its commit or destruction, so that the store's tree stays as the
  // batch found it but for the batch. Taken before mutex.
  Mutex writing;
  ShardedSharedMutex mutex;
  Tree tree GUARDED_BY(mutex);
  MemoryHistory history GUARDED_BY(mutex);
  // The subscriptions, which may outlive the store; a writer queues its change while it holds
  // mutex, so that the changes of one path are told in the order of the writes.
  const std::shared_ptr<MemoryWatchers> watchers = std::make_shared<MemoryWatchers>();
};

// An open batch's own part: its steps, made on the store's tree at the commit, and what they did so
// far as the batch's own reads see it: each parameter path and group path the steps touched, with
// its state in the batch (a group's removal marks everything that was below it). The store's tree
// stays as it was until the commit, as every other writer waits for the writing turn, so that the
// commit makes exactly what the steps answered. Owned by the batch's handle, used by its thread
// alone.
struct MemoryBackend::State::Batch {
  struct Step {
    enum class Kind { kWrite, kRemoveParam, kRemoveGroup };
    Kind kind;
    std::string path;
    std::map<std::string, std::string> attributes;  // of a write
  };
  std::vector<Step> steps;
  std::map<std::string, std::optional<Tree::Parameter>> params;  // nullopt: removed
  std::map<std::string, bool> groups;                            // false: removed
  int lostCode = kStoreOk;  // the code that lost the batch, kStoreOk while it stands

  // What the batch sees of the store's tree base.
  bool groupExists(const Tree& base, const std::string& groupPath) const;
  const Tree::Parameter* parameter(const Tree& base, const std::string& parameterPath) const;
  // The steps, answering as the commit will.
  int write(const Tree& base, const std::string& parameterPath,
            const std::map<std::string, std::string>& attributes);
  int removeParam(const Tree& base, const std::string& parameterPath);
  int removeGroup(const Tree& base, const std::string& groupPath);
  // The batch's listings of a group that exists in it, in byte order of the names.
  void subGroups(const Tree& base, const std::string& groupPath, std::list<std::string>& out) const;
  void parameters(const Tree& base, const std::string& groupPath, std::list<std::string>& names,
                  std::list<std::string>& values) const;
};

MemoryBackend::MemoryBackend() : state_(std::make_unique<State>()) {}

MemoryBackend::~MemoryBackend() = default;

inline int MemoryBackend::Tree::value(const std::string& parameterPath, std::string& out) const {
  const auto found = params.find(parameterPath);
  if (found != params.end()) {
    out = found->second.value;
    return kStoreOk;
  }
  const bool groupExists = groups.count(std::string(paths::parentOf(parameterPath))) != 0;
  return groupExists ? kStoreNoSuchParam : kStoreNoSuchGroup;
}

inline int MemoryBackend::Tree::subGroupsOf(const std::string& groupPath,
                                            std::list<std::string>& out) const {
  const auto found = groups.find(groupPath);
  if (found == groups.end()) return kStoreNoSuchGroup;
  for (const std::string& name : found->second.subGroups) {
    std::string& path = out.emplace_back();
    path.reserve(groupPath.size() + name.size() + 1);
    path.append(groupPath).append(name).push_back('/');
  }
  return kStoreOk;
}

inline int MemoryBackend::Tree::paramsOf(const std::string& groupPath,
                                         std::list<std::string>& names,
                                         std::list<std::string>& values) const {
  const auto found = groups.find(groupPath);
  if (found == groups.end()) return kStoreNoSuchGroup;
  for (const auto& [name, parameter] : found->second.params) {
    names.push_back(name);
    values.push_back(parameter->value);
  }
  return kStoreOk;
}

Status MemoryBackend::getParamValue(const std::string& parameterPath, std::string& value) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  State& state = *state_;
  const ShardedReadLock lock(state.mutex);
  return state.tree.value(parameterPath, value);
}

Status MemoryBackend::getGroupSubGroups(const std::string& groupPath,
                                        std::list<std::string>& subGroups) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  State& state = *state_;
  const ShardedReadLock lock(state.mutex);
  return state.tree.subGroupsOf(groupPath, subGroups);
}

Status MemoryBackend::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                     std::list<std::string>& values) {
  if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
  State& state = *state_;
  const ShardedReadLock lock(state.mutex);
  return state.tree.paramsOf(groupPath, names, values);
}

// The groups that one write created, so that a write that fails part way takes them back.
struct MemoryBackend::Tree::CreatedGroups {
  struct Link {
    const std::string* path;               // the group's path, in missing
    Group* parent;                         // the group it was linked into
    std::set<std::string>::iterator name;  // its entry among parent's sub-groups
  };
  std::vector<std::string> missing;  // the groups that did not exist, deepest first
  std::vector<Link> links;           // those created so far, in the order of creation
};

void MemoryBackend::Tree::assign(Parameter& parameter,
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

bool MemoryBackend::Tree::holds(const Parameter& parameter,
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
MemoryBackend::Tree::Group& MemoryBackend::Tree::groupFor(const std::string& groupPath,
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
void MemoryBackend::Tree::takeBack(const CreatedGroups& created) noexcept {
  for (auto link = created.links.rbegin(); link != created.links.rend(); ++link) {
    link->parent->subGroups.erase(link->name);
    groups.erase(*link->path);
  }
}

namespace {

// Makes room in items for more entries, so that adding them cannot fail; growing geometrically, so
// that a change set of many steps (a batch's) grows in amortised constant time per step.
template <typename Items>
void roomFor(Items& items, std::size_t more) {
  const std::size_t needed = items.size() + more;
  if (needed > items.capacity()) items.reserve(std::max(needed, 2 * items.capacity()));
}

// Fills value's record: absent for none, else as the history records it, in the storage that
// out holds.
void recordValue(const std::string* value, std::size_t maxValueBytes, RecordedValue& out) {
  if (value == nullptr) {
    out.state = RecordedValue::State::kAbsent;
    out.bytes.clear();
    out.length = 0;
    return;
  }
  history::record(*value, maxValueBytes, out);
}

// The history's record of one change, made before the change so that recording it cannot fail:
// in a spare record of the history when spares holds one (the store's lock held), else in a new
// one. Either way it records the same.
MemoryHistory::Records recordOf(HistoryEntry::Kind kind, const std::string& path,
                                const std::string* before, const std::string* after,
                                std::size_t maxValueBytes, MemoryHistory::Records* spares) {
  MemoryHistory::Records records;
  if (spares != nullptr && !spares->empty()) {
    records.splice(records.end(), *spares, spares->begin());
  } else {
    records.emplace_back();
  }
  HistoryEntry& entry = records.front().entry;
  entry.kind = kind;
  entry.path.assign(path);
  recordValue(before, maxValueBytes, entry.before);
  recordValue(after, maxValueBytes, entry.after);
  return records;
}

}  // namespace

// What the write records and tells is made before it changes the tree, and kept after without
// allocating.
int MemoryBackend::Tree::write(const std::string& parameterPath,
                               const std::map<std::string, std::string>& attributes,
                               ChangeSet& changes, std::size_t maxValueBytes) {
  const auto found = params.find(parameterPath);
  if (found != params.end()) {
    Parameter& parameter = found->second;
    // A write of what the parameter holds changes nothing, and nothing is recorded or told.
    if (holds(parameter, attributes)) return kStoreOk;
    const auto given = attributes.find("value");
    const std::string& after = given != attributes.end() ? given->second : parameter.value;
    MemoryHistory::Records records =
        recordOf(HistoryEntry::Kind::kSet, parameterPath, &parameter.value, &after, maxValueBytes,
                 changes.spares);
    ChangeSet::Told told;
    if (changes.telling) {
      told = {Change::Kind::kSet, parameterPath, after};
      roomFor(changes.told, 1);
    }
    assign(parameter, attributes);
    changes.records.splice(changes.records.end(), records);
    if (changes.telling) changes.told.push_back(std::move(told));
    return kStoreOk;
  }
  Parameter fresh;
  assign(fresh, attributes);
  MemoryHistory::Records records = recordOf(HistoryEntry::Kind::kSet, parameterPath, nullptr,
                                            &fresh.value, maxValueBytes, changes.spares);
  ChangeSet::Told told;
  if (changes.telling) {
    told = {Change::Kind::kSet, parameterPath, fresh.value};
    roomFor(changes.told, 1);
  }
  CreatedGroups created;
  try {
    Group& group = groupFor(std::string(paths::parentOf(parameterPath)), created);
    const auto entry = params.emplace(parameterPath, std::move(fresh)).first;
    try {
      group.params.emplace(paths::nameOf(parameterPath), &entry->second);
    } catch (...) {
      params.erase(entry);
      throw;
    }
  } catch (...) {
    takeBack(created);
    throw;
  }
  changes.records.splice(changes.records.end(), records);
  if (changes.telling) changes.told.push_back(std::move(told));
  return kStoreOk;
}

int MemoryBackend::Tree::removeParam(const std::string& parameterPath, const std::string& groupPath,
                                     const std::string& name, ChangeSet& changes,
                                     std::size_t maxValueBytes) {
  const auto group = groups.find(groupPath);
  if (group == groups.end()) return kStoreNoSuchGroup;
  auto& entries = group->second.params;
  const auto entry = entries.find(name);
  if (entry == entries.end()) return kStoreNoSuchParam;
  MemoryHistory::Records records =
      recordOf(HistoryEntry::Kind::kUnset, parameterPath, &entry->second->value, nullptr,
               maxValueBytes, changes.spares);
  ChangeSet::Told told;
  if (changes.telling) {
    told = {Change::Kind::kUnset, parameterPath, {}};
    roomFor(changes.told, 1);
  }
  roomFor(changes.releasedParams, 1);
  entries.erase(entry);
  changes.releasedParams.push_back(params.extract(parameterPath));
  changes.records.splice(changes.records.end(), records);
  if (changes.telling) changes.told.push_back(std::move(told));
  return kStoreOk;
}

// What one group removal takes out. Everything that the unlinking needs is made before it starts
// (room for every entry it takes out, and a path buffer long enough for any parameter path, since
// writes keep them within kMaxPathBytes), so that the unlinking allocates nothing and cannot fail
// part way.
struct MemoryBackend::Tree::Subtree {
  std::vector<Groups::iterator> groups;  // the group removed, then every group below it
  std::size_t params = 0;                // the parameters of those groups
  std::string path;
};

// Finds top and every group below it, walking down from top through each group's own entries,
// and makes room in changes for unlinking them all.
void MemoryBackend::Tree::collect(Groups::iterator top, Subtree& subtree) {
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
}

// A group removal is recorded as the removal of each parameter below it, with its value, then
// the removal of the group; it is told as the latter alone.
int MemoryBackend::Tree::removeGroup(const std::string& groupPath, const std::string& parentPath,
                                     const std::string& name, ChangeSet& changes,
                                     std::size_t maxValueBytes) {
  const auto top = groups.find(groupPath);
  if (top == groups.end()) return kStoreNoSuchGroup;
  auto& siblings = groups.find(parentPath)->second.subGroups;
  const auto link = siblings.find(name);
  Subtree subtree;
  collect(top, subtree);
  MemoryHistory::Records records;
  for (const auto& group : subtree.groups) {
    for (const auto& [name, parameter] : group->second.params) {
      MemoryHistory::Records one =
          recordOf(HistoryEntry::Kind::kUnset, group->first + name, &parameter->value, nullptr,
                   maxValueBytes, changes.spares);
      records.splice(records.end(), one);
    }
  }
  MemoryHistory::Records removal = recordOf(HistoryEntry::Kind::kRemoved, groupPath, nullptr,
                                            nullptr, maxValueBytes, changes.spares);
  records.splice(records.end(), removal);
  ChangeSet::Told told;
  if (changes.telling) {
    told = {Change::Kind::kRemoved, groupPath, {}};
    roomFor(changes.told, 1);
  }
  roomFor(changes.releasedGroups, subtree.groups.size());
  roomFor(changes.releasedParams, subtree.params);
  siblings.erase(link);
  subtree.path.clear();
  for (const auto& group : subtree.groups) {
    for (const auto& entry : group->second.params) {
      subtree.path.assign(group->first).append(entry.first);
      changes.releasedParams.push_back(params.extract(subtree.path));
    }
  }
  for (const auto& group : subtree.groups) changes.releasedGroups.push_back(groups.extract(group));
  changes.records.splice(changes.records.end(), records);
  if (changes.telling) changes.told.push_back(std::move(told));
  return kStoreOk;
}

void MemoryBackend::State::commit(Tree::ChangeSet& changes,
                                  const std::shared_ptr<const Author>& author) noexcept {
  noteCommitPosition(history.commit(changes.records, author));
  if (!watchers->anyone()) return;
  for (const Tree::ChangeSet::Told& told : changes.told) {
    watchers->publish(told.kind, told.path, told.value);
  }
}

bool MemoryBackend::State::holds(const Batch& open, const Precondition& condition) const {
  const Tree::Parameter* found = open.parameter(tree, condition.path);
  switch (condition.kind) {
    case Precondition::Kind::kValueIs:
      return found != nullptr && found->value == condition.value;
    case Precondition::Kind::kAbsent:
      return found == nullptr;
    case Precondition::Kind::kUnchangedSince:
      return !history.changedSince(condition.path, condition.position);
  }
  return false;
}

namespace {

// Whether path lies below groupPath (a group path), and whether it is a direct entry of it: a
// parameter of it, or (with the slash that ends it) a sub-group.
bool below(const std::string& path, const std::string& groupPath) {
  return path.size() > groupPath.size() && path.compare(0, groupPath.size(), groupPath) == 0;
}
bool directEntry(const std::string& path, const std::string& groupPath, bool group) {
  if (!below(path, groupPath)) return false;
  const std::size_t slash = path.find('/', groupPath.size());
  return group ? slash == path.size() - 1 : slash == std::string::npos;
}

}  // namespace

bool MemoryBackend::State::Batch::groupExists(const Tree& base,
                                              const std::string& groupPath) const {
  const auto found = groups.find(groupPath);
  if (found != groups.end()) return found->second;
  return base.groups.count(groupPath) != 0;
}

const MemoryBackend::Tree::Parameter* MemoryBackend::State::Batch::parameter(
    const Tree& base, const std::string& parameterPath) const {
  const auto found = params.find(parameterPath);
  if (found != params.end()) return found->second ? &*found->second : nullptr;
  const auto stored = base.params.find(parameterPath);
  return stored != base.params.end() ? &stored->second : nullptr;
}

int MemoryBackend::State::Batch::write(const Tree& base, const std::string& parameterPath,
                                       const std::map<std::string, std::string>& attributes) {
  const Tree::Parameter* found = parameter(base, parameterPath);
  if (found != nullptr && Tree::holds(*found, attributes)) return kStoreOk;
  Tree::Parameter updated = found != nullptr ? *found : Tree::Parameter();
  Tree::assign(updated, attributes);
  steps.push_back({Step::Kind::kWrite, parameterPath, attributes});
  params[parameterPath] = std::move(updated);
  for (std::string_view group = paths::parentOf(parameterPath);; group = paths::parentOf(group)) {
    groups[std::string(group)] = true;
    if (group.size() <= paths::kRoot.size()) break;
  }
  return kStoreOk;
}

int MemoryBackend::State::Batch::removeParam(const Tree& base, const std::string& parameterPath) {
  if (!groupExists(base, std::string(paths::parentOf(parameterPath)))) return kStoreNoSuchGroup;
  if (parameter(base, parameterPath) == nullptr) return kStoreNoSuchParam;
  steps.push_back({Step::Kind::kRemoveParam, parameterPath, {}});
  params[parameterPath] = std::nullopt;
  return kStoreOk;
}

// Everything below the group, in the store's tree and in the batch, is marked removed.
int MemoryBackend::State::Batch::removeGroup(const Tree& base, const std::string& groupPath) {
  if (!groupExists(base, groupPath)) return kStoreNoSuchGroup;
  steps.push_back({Step::Kind::kRemoveGroup, groupPath, {}});
  std::vector<std::string> walk;
  if (base.groups.count(groupPath) != 0) walk.push_back(groupPath);
  std::string path;
  for (std::size_t i = 0; i < walk.size(); ++i) {
    const Tree::Group& group = base.groups.find(walk[i])->second;
    for (const auto& entry : group.params) {
      path.assign(walk[i]).append(entry.first);
      params.emplace(path, std::nullopt).first->second = std::nullopt;
    }
    for (const std::string& name : group.subGroups) {
      path.assign(walk[i]).append(name).push_back('/');
      walk.push_back(path);
    }
    groups[walk[i]] = false;
  }
  for (auto entry = params.lower_bound(groupPath);
       entry != params.end() && below(entry->first, groupPath); ++entry) {
    entry->second = std::nullopt;
  }
  for (auto entry = groups.lower_bound(groupPath);
       entry != groups.end() && entry->first.compare(0, groupPath.size(), groupPath) == 0;
       ++entry) {
    entry->second = false;
  }
  groups[groupPath] = false;
  return kStoreOk;
}

void MemoryBackend::State::Batch::subGroups(const Tree& base, const std::string& groupPath,
                                            std::list<std::string>& out) const {
  std::set<std::string> found;
  const auto stored = base.groups.find(groupPath);
  if (stored != base.groups.end()) {
    for (const std::string& name : stored->second.subGroups) {
      std::string path = groupPath + name + "/";
      if (groupExists(base, path)) found.insert(std::move(path));
    }
  }
  for (auto entry = groups.lower_bound(groupPath);
       entry != groups.end() && entry->first.compare(0, groupPath.size(), groupPath) == 0;
       ++entry) {
    if (entry->second && directEntry(entry->first, groupPath, true)) found.insert(entry->first);
  }
  out.insert(out.end(), found.begin(), found.end());
}

void MemoryBackend::State::Batch::parameters(const Tree& base, const std::string& groupPath,
                                             std::list<std::string>& names,
                                             std::list<std::string>& values) const {
  std::map<std::string, const std::string*> found;
  const auto stored = base.groups.find(groupPath);
  std::string path;
  if (stored != base.groups.end()) {
    for (const auto& entry : stored->second.params) {
      path.assign(groupPath).append(entry.first);
      if (const Tree::Parameter* now = parameter(base, path)) found[entry.first] = &now->value;
    }
  }
  for (auto entry = params.lower_bound(groupPath);
       entry != params.end() && below(entry->first, groupPath); ++entry) {
    if (entry->second && directEntry(entry->first, groupPath, false)) {
      found[entry->first.substr(groupPath.size())] = &entry->second->value;
    }
  }
  for (const auto& [name, value] : found) {
    names.push_back(name);
    values.push_back(*value);
  }
}

namespace {

// A write's path: kStoreOk, or the answer to a path that cannot be written.
Status checkWritePath(const std::string& parameterPath) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  return paths::checkWriteLimits(parameterPath);
}

bool removableGroup(const std::string& groupPath) {
  return paths::isGroupPath(groupPath) && groupPath != paths::kRoot;
}

}  // namespace

// A change of its own: the writers' turn, then the lock; the change set, declared before both, is
// released after them.
template <typename Step>
Status MemoryBackend::change(Step step) {
  State& state = *state_;
  Tree::ChangeSet changes;
  const std::shared_ptr<const Author>& author = currentAuthorShared();
  const MutexLock turn(state.writing);
  const ShardedWriteLock lock(state.mutex);
  changes.telling = state.watchers->anyone();
  changes.spares = &state.history.spares();
  const int code = step(state.tree, changes, state.history.retention().maxValueBytes);
  if (code == kStoreOk) state.commit(changes, author);
  return code;
}

Status MemoryBackend::modParam(const std::string& parameterPath,
                               const std::map<std::string, std::string>& attributes) {
  if (Status refused = checkWritePath(parameterPath); !refused.ok()) return refused;
  return change([&](Tree& tree, Tree::ChangeSet& changes, std::size_t bound) {
    return tree.write(parameterPath, attributes, changes, bound);
  });
}

Status MemoryBackend::delParam(const std::string& parameterPath) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  const std::string groupPath(paths::parentOf(parameterPath));
  const std::string name(paths::nameOf(parameterPath));
  return change([&](Tree& tree, Tree::ChangeSet& changes, std::size_t bound) {
    return tree.removeParam(parameterPath, groupPath, name, changes, bound);
  });
}

Status MemoryBackend::delGroup(const std::string& groupPath) {
  if (!removableGroup(groupPath)) return kStoreBadPath;
  const std::string parentPath(paths::parentOf(groupPath));
  const std::string name(paths::nameOf(groupPath));
  return change([&](Tree& tree, Tree::ChangeSet& changes, std::size_t bound) {
    return tree.removeGroup(groupPath, parentPath, name, changes, bound);
  });
}

Status MemoryBackend::history(const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  State& state = *state_;
  const ShardedReadLock lock(state.mutex);
  state.history.read(query, out);
  return kStoreOk;
}

Status MemoryBackend::historyBounds(HistoryBounds& out) {
  State& state = *state_;
  const ShardedReadLock lock(state.mutex);
  out = state.history.bounds();
  return kStoreOk;
}

Status MemoryBackend::historyRetention(HistoryRetention& out) {
  State& state = *state_;
  const ShardedReadLock lock(state.mutex);
  out = state.history.retention();
  return kStoreOk;
}

Status MemoryBackend::setHistoryRetention(const HistoryRetention& retention) {
  State& state = *state_;
  const ShardedWriteLock lock(state.mutex);
  state.history.setRetention(retention);
  return kStoreOk;
}

Status MemoryBackend::watch(const std::string& groupPath, WatchCallback callback,
                            std::unique_ptr<Subscription>& out) {
  return state_->watchers->subscribe(groupPath, std::move(callback), out);
}

// A snapshot: the store's lock, held shared from the constructor to the destructor on the opening
// thread, and the reads of the tree and history it pins.
class MemoryBackend::OpenSnapshot final : public SettingBackend::Snapshot {
 public:
  // The lock is held across the calls of the thread until the destructor, which an analysis of
  // one function at a time cannot follow.
  explicit OpenSnapshot(State& state) NO_THREAD_SAFETY_ANALYSIS : state_(state) {
    state_.mutex.lock_shared();
  }
  ~OpenSnapshot() override NO_THREAD_SAFETY_ANALYSIS { state_.mutex.unlock_shared(); }

  // No read takes the lock again: a writer that waits for this snapshot would hold it off, and
  // the thread would wait for itself.
  Status getParamValue(const std::string& parameterPath, std::string& value) override {
    if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
    return tree().value(parameterPath, value);
  }
  Status getGroupSubGroups(const std::string& groupPath,
                           std::list<std::string>& subGroups) override {
    if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
    return tree().subGroupsOf(groupPath, subGroups);
  }
  Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                        std::list<std::string>& values) override {
    if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
    return tree().paramsOf(groupPath, names, values);
  }
  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override {
    pinnedHistory().read(query, out);
    return kStoreOk;
  }
  Status historyBounds(HistoryBounds& out) override {
    out = pinnedHistory().bounds();
    return kStoreOk;
  }
  Status historyRetention(HistoryRetention& out) override {
    out = pinnedHistory().retention();
    return kStoreOk;
  }

 private:
  // The store's tree and history, read under the lock that this object holds.
  const Tree& tree() const NO_THREAD_SAFETY_ANALYSIS { return state_.tree; }
  const MemoryHistory& pinnedHistory() const NO_THREAD_SAFETY_ANALYSIS { return state_.history; }

  State& state_;
};

// A batch: the writers' turn, held from the constructor to the commit or the destructor on the
// opening thread, and the batch's own part (State::Batch) while it is open.
class MemoryBackend::OpenBatch final : public SettingBackend::Batch {
 public:
  // The turn is held across the calls of the thread until the commit or the destructor, which an
  // analysis of one function at a time cannot follow.
  explicit OpenBatch(State& state) NO_THREAD_SAFETY_ANALYSIS : state_(state), open_(std::in_place) {
    state_.writing.lock();  // other writers wait for the turn, so the store's tree stays as it is
  }
  ~OpenBatch() override NO_THREAD_SAFETY_ANALYSIS {
    if (open_) state_.writing.unlock();
  }

  // The batch's reads: its own part over the store's tree, which no writer changes meanwhile.
  Status getParamValue(const std::string& parameterPath, std::string& value) override {
    if (!open_) return ended();
    if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
    const ShardedReadLock lock(state_.mutex);
    if (const Tree::Parameter* found = open_->parameter(state_.tree, parameterPath)) {
      value = found->value;
      return kStoreOk;
    }
    return open_->groupExists(state_.tree, std::string(paths::parentOf(parameterPath)))
               ? kStoreNoSuchParam
               : kStoreNoSuchGroup;
  }
  Status getGroupSubGroups(const std::string& groupPath,
                           std::list<std::string>& subGroups) override {
    if (!open_) return ended();
    if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
    const ShardedReadLock lock(state_.mutex);
    if (!open_->groupExists(state_.tree, groupPath)) return kStoreNoSuchGroup;
    open_->subGroups(state_.tree, groupPath, subGroups);
    return kStoreOk;
  }
  Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                        std::list<std::string>& values) override {
    if (!open_) return ended();
    if (!paths::isGroupPath(groupPath)) return kStoreBadPath;
    const ShardedReadLock lock(state_.mutex);
    if (!open_->groupExists(state_.tree, groupPath)) return kStoreNoSuchGroup;
    open_->parameters(state_.tree, groupPath, names, values);
    return kStoreOk;
  }

  // The history as the store has it: the batch's steps are not in it before the commit.
  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override {
    if (!open_) return ended();
    const ShardedReadLock lock(state_.mutex);
    state_.history.read(query, out);
    return kStoreOk;
  }
  Status historyBounds(HistoryBounds& out) override {
    if (!open_) return ended();
    const ShardedReadLock lock(state_.mutex);
    out = state_.history.bounds();
    return kStoreOk;
  }
  Status historyRetention(HistoryRetention& out) override {
    if (!open_) return ended();
    const ShardedReadLock lock(state_.mutex);
    out = state_.history.retention();
    return kStoreOk;
  }

  Status modParam(const std::string& parameterPath,
                  const std::map<std::string, std::string>& attributes) override {
    if (!open_) return ended();
    if (Status refused = checkWritePath(parameterPath); !refused.ok()) return refused;
    return step([&](State::Batch& batch, const Tree& base) {
      return batch.write(base, parameterPath, attributes);
    });
  }
  Status delParam(const std::string& parameterPath) override {
    if (!open_) return ended();
    if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
    return step([&](State::Batch& batch, const Tree& base) {
      return batch.removeParam(base, parameterPath);
    });
  }
  Status delGroup(const std::string& groupPath) override {
    if (!open_) return ended();
    if (!removableGroup(groupPath)) return kStoreBadPath;
    return step(
        [&](State::Batch& batch, const Tree& base) { return batch.removeGroup(base, groupPath); });
  }

  Status expect(const Precondition& condition) override {
    if (!open_) return ended();
    if (open_->lostCode != kStoreOk) return open_->lostCode;
    bool holds;
    {
      const ShardedReadLock lock(state_.mutex);
      holds = state_.holds(*open_, condition);
    }
    if (holds) return kStoreOk;
    open_->lostCode = kStoreConflict;
    return kStoreConflict;
  }

  // Takes effect at once, as a change of its own: the turn keeps writers of the tree out, not the
  // history's retention, which the store's lock guards.
  Status setHistoryRetention(const HistoryRetention& retention) override {
    if (!open_) return ended();
    const ShardedWriteLock lock(state_.mutex);
    state_.history.setRetention(retention);
    return kStoreOk;
  }

  Status commit() override;

 private:
  [[nodiscard]] static Status ended() { return Status(kStoreFailed, "the batch has ended"); }

  // A step of the batch, against the store's tree as the batch sees it.
  template <typename Make>
  Status step(Make make) {
    noteCommitPosition(kNoPosition);  // a step of a batch commits nothing yet
    if (open_->lostCode != kStoreOk) return open_->lostCode;
    const ShardedReadLock lock(state_.mutex);
    return make(*open_, state_.tree);
  }

  State& state_;
  std::optional<State::Batch> open_;  // empty once the batch has ended
};

// The steps are made on the store's tree under its lock, as they would have been one by one; what
// they record is one change set. Should memory run out part way, what was made is recorded and
// told, the batch ends all the same, and the exception goes on. The turn is the one the
// constructor took (see there).
Status MemoryBackend::OpenBatch::commit() NO_THREAD_SAFETY_ANALYSIS {
  if (!open_) return ended();
  const State::Batch batch = std::move(*open_);
  open_.reset();
  State& state = state_;
  const int code = batch.lostCode;
  if (code != kStoreOk || batch.steps.empty()) {
    state.writing.unlock();
    if (code == kStoreOk) noteCommitPosition(kNoPosition);
    return code;
  }
  Tree::ChangeSet changes;  // declared before the lock, so that it is released after it
  try {
    const std::shared_ptr<const Author>& author = currentAuthorShared();
    const ShardedWriteLock lock(state.mutex);
    const std::size_t bound = state.history.retention().maxValueBytes;
    changes.telling = state.watchers->anyone();
    changes.spares = &state.history.spares();
    try {
      for (const State::Batch::Step& step : batch.steps) {
        const std::string parent(paths::parentOf(step.path));
        const std::string name(paths::nameOf(step.path));
        switch (step.kind) {
          case State::Batch::Step::Kind::kWrite:
            static_cast<void>(state.tree.write(step.path, step.attributes, changes, bound));
            break;
          case State::Batch::Step::Kind::kRemoveParam:
            static_cast<void>(state.tree.removeParam(step.path, parent, name, changes, bound));
            break;
          case State::Batch::Step::Kind::kRemoveGroup:
            static_cast<void>(state.tree.removeGroup(step.path, parent, name, changes, bound));
            break;
        }
      }
    } catch (...) {
      state.commit(changes, author);
      throw;
    }
    state.commit(changes, author);
  } catch (...) {
    state.writing.unlock();
    throw;
  }
  state.writing.unlock();
  return kStoreOk;
}

Status MemoryBackend::beginBatch(std::unique_ptr<Batch>& out) {
  out = std::make_unique<OpenBatch>(*state_);
  return kStoreOk;
}

Status MemoryBackend::beginSnapshot(std::unique_ptr<Snapshot>& out) {
  out = std::make_unique<OpenSnapshot>(*state_);
  return kStoreOk;
}

}  // namespace VeskSetting
