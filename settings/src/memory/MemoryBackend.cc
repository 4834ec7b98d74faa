#include "MemoryBackend.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ChangeAuthor.h"
#include "HistoryRecords.h"
#include "LastError.h"
#include "MemoryHistory.h"
#include "MemoryWatch.h"
#include "Mutex.h"
#include "Setting.h"
#include "SettingPaths.h"
#include "SpreadSharedMutex.h"
#include "ThreadAnnotations.h"

namespace VeskSetting {
namespace {

// Makes room for `more` elements beyond those a vector holds, growing its capacity geometrically,
// so that a batch of n changes reserves in O(n) in all, never one element at a time (a reserve of
// exactly one more reallocates and copies every time).
template <typename Vector>
void reserveMore(Vector& vector, std::size_t more) {
  const std::size_t wanted = vector.size() + more;
  if (wanted > vector.capacity()) vector.reserve(std::max(wanted, 2 * vector.capacity()));
}

// The memory store whose snapshot the calling thread holds, or null. A plain word in the thread's
// static TLS block, as SpreadSharedMutex's slot number is, since every read consults it.
thread_local const MemoryBackend* heldSnapshot __attribute__((tls_model("initial-exec"))) = nullptr;
// The memory store whose batch the calling thread holds, or null.
thread_local const MemoryBackend* heldBatch __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace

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
  // A copy whose groups point at the copy's own parameters.
  Tree(const Tree& other);
  Tree& operator=(const Tree&) = delete;

  // Sets attributes on parameter: all of them, or none when an allocation fails.
  static void assign(Parameter& parameter, const std::map<std::string, std::string>& attributes);
  // Whether parameter holds each of attributes already.
  static bool holds(const Parameter& parameter,
                    const std::map<std::string, std::string>& attributes);
  Group& groupFor(const std::string& groupPath, CreatedGroups& created);
  void takeBack(const CreatedGroups& created) noexcept;
  void collect(Groups::iterator top, Subtree& subtree);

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
    Change::Kind kind;
    std::string path;
    std::string value;
  };
  MemoryHistory::Records records;
  std::vector<Told> told;
  std::vector<Params::node_type> releasedParams;
  std::vector<Groups::node_type> releasedGroups;
};

// The store: its tree, its history and the lock that guards them, and the writers' turn.
struct MemoryBackend::State {
  // A thread's open batch: a copy of the tree made at beginBatch, which the thread's calls read
  // and change until the commit puts it in the store's place; its change set so far; the code
  // that lost it (kStoreOk while it stands). Used by its thread alone.
  struct Batch {
    explicit Batch(const Tree& from, std::size_t bound) : tree(from), maxValueBytes(bound) {}
    Tree tree;
    std::size_t maxValueBytes;
    Tree::ChangeSet changes;
    int lostCode = kStoreOk;
  };

  // Whether condition holds in tree, with the history as it is.
  bool holds(const Tree& tree, const Precondition& condition) const REQUIRES_SHARED(mutex);
  // Records changes as one change set of author, tells them, and notes the change set's position
  // for the calling thread. Never throws.
  void commit(Tree::ChangeSet& changes, std::shared_ptr<const Author> author) noexcept
      REQUIRES(mutex);

  // Every writer holds writing for the whole of its change: a write or removal for the call, a
  // batch from beginBatch to its end, so that a batch's tree stays the store's but for the batch.
  // Taken before mutex.
  Mutex writing;
  SpreadSharedMutex mutex;
  Tree tree GUARDED_BY(mutex);
  MemoryHistory history GUARDED_BY(mutex);
  std::unique_ptr<Batch> batch;  // the open batch, of the thread that holds writing for it
  // The subscriptions, which may outlive the store; a writer queues its change while it holds
  // mutex, so that the changes of one path are told in the order of the writes.
  const std::shared_ptr<MemoryWatchers> watchers = std::make_shared<MemoryWatchers>();
};

// The lock of one read: the store's, shared, unless the calling thread's snapshot holds it already
// (taking it again could wait behind a writer that waits for the snapshot) or, for a read of the
// tree, the thread reads its batch's own tree, which no other thread touches. Either way what is
// read is not changed while it lives, which is what the analysis is told; it cannot follow the
// condition.
class SCOPED_CAPABILITY MemoryBackend::ReadLock {
 public:
  enum class Of { kTree, kStore };
  explicit ReadLock(const MemoryBackend& store, Of what = Of::kTree)
      ACQUIRE_SHARED(store.state_->mutex) NO_THREAD_SAFETY_ANALYSIS
      : mutex_(heldSnapshot == &store || (what == Of::kTree && heldBatch == &store)
                   ? nullptr
                   : &store.state_->mutex) {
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

// A snapshot or batch of the destroying thread is released, so that no later store at the same
// address takes it for its own.
MemoryBackend::~MemoryBackend() {
  endSnapshot();
  abortBatch();
}

MemoryBackend::Tree::Tree(const Tree& other) : groups(other.groups), params(other.params) {
  std::string path;
  for (auto& [groupPath, group] : groups) {
    for (auto& [name, parameter] : group.params) {
      path.assign(groupPath).append(name);
      parameter = &params.find(path)->second;
    }
  }
}

const MemoryBackend::Tree& MemoryBackend::readTree() const NO_THREAD_SAFETY_ANALYSIS {
  return holdsBatch() ? state_->batch->tree : state_->tree;
}

int MemoryBackend::getParamValue(const std::string& parameterPath, std::string& value) {
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  const ReadLock lock(*this);
  const Tree& tree = readTree();
  const auto found = tree.params.find(parameterPath);
  if (found != tree.params.end()) {
    value = found->second.value;
    return kStoreOk;
  }
  const bool groupExists = tree.groups.count(std::string(paths::parentOf(parameterPath))) != 0;
  return groupExists ? kStoreNoSuchParam : kStoreNoSuchGroup;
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

// The history's record of one change, made before the change so that recording it cannot fail.
MemoryHistory::Records recordOf(HistoryEntry::Kind kind, const std::string& path,
                                const std::string* before, const std::string* after,
                                std::size_t maxValueBytes) {
  MemoryHistory::Records records;
  HistoryEntry& entry = records.emplace_back().entry;
  entry.kind = kind;
  entry.path = path;
  if (before != nullptr) entry.before = history::recorded(*before, maxValueBytes);
  if (after != nullptr) entry.after = history::recorded(*after, maxValueBytes);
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
        recordOf(HistoryEntry::Kind::kSet, parameterPath, &parameter.value, &after, maxValueBytes);
    ChangeSet::Told told{Change::Kind::kSet, parameterPath, after};
    reserveMore(changes.told, 1);
    assign(parameter, attributes);
    changes.records.splice(changes.records.end(), records);
    changes.told.push_back(std::move(told));
    return kStoreOk;
  }
  Parameter fresh;
  assign(fresh, attributes);
  MemoryHistory::Records records =
      recordOf(HistoryEntry::Kind::kSet, parameterPath, nullptr, &fresh.value, maxValueBytes);
  ChangeSet::Told told{Change::Kind::kSet, parameterPath, fresh.value};
  reserveMore(changes.told, 1);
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
  changes.told.push_back(std::move(told));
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
  MemoryHistory::Records records = recordOf(HistoryEntry::Kind::kUnset, parameterPath,
                                            &entry->second->value, nullptr, maxValueBytes);
  ChangeSet::Told told{Change::Kind::kUnset, parameterPath, {}};
  reserveMore(changes.told, 1);
  reserveMore(changes.releasedParams, 1);
  entries.erase(entry);
  changes.releasedParams.push_back(params.extract(parameterPath));
  changes.records.splice(changes.records.end(), records);
  changes.told.push_back(std::move(told));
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
      MemoryHistory::Records one = recordOf(HistoryEntry::Kind::kUnset, group->first + name,
                                            &parameter->value, nullptr, maxValueBytes);
      records.splice(records.end(), one);
    }
  }
  MemoryHistory::Records removal =
      recordOf(HistoryEntry::Kind::kRemoved, groupPath, nullptr, nullptr, maxValueBytes);
  records.splice(records.end(), removal);
  ChangeSet::Told told{Change::Kind::kRemoved, groupPath, {}};
  reserveMore(changes.told, 1);
  reserveMore(changes.releasedGroups, subtree.groups.size());
  reserveMore(changes.releasedParams, subtree.params);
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
  changes.told.push_back(std::move(told));
  return kStoreOk;
}

void MemoryBackend::State::commit(Tree::ChangeSet& changes,
                                  std::shared_ptr<const Author> author) noexcept {
  noteCommitPosition(history.commit(changes.records, std::move(author)));
  if (!watchers->anyone()) return;
  for (const Tree::ChangeSet::Told& told : changes.told) {
    watchers->publish(told.kind, told.path, told.value);
  }
}

bool MemoryBackend::State::holds(const Tree& in, const Precondition& condition) const {
  const auto found = in.params.find(condition.path);
  switch (condition.kind) {
    case Precondition::Kind::kValueIs:
      return found != in.params.end() && found->second.value == condition.value;
    case Precondition::Kind::kAbsent:
      return found == in.params.end();
    case Precondition::Kind::kUnchangedSince:
      return !history.changedSince(condition.path, condition.position);
  }
  return false;
}

bool MemoryBackend::holdsSnapshot() const { return heldSnapshot == this; }

bool MemoryBackend::holdsBatch() const { return heldBatch == this; }

int MemoryBackend::refuseWrite() {
  return recordFailure(kStoreFailed,
                       "the settings store is read-only while this thread holds a snapshot of it");
}

// A change of its own: the writers' turn, then the lock; the change set, declared before both, is
// released after them. Inside the thread's batch: a step of the batch, on its tree.
template <typename Step>
int MemoryBackend::change(Step step) {
  State& state = *state_;
  if (holdsBatch()) {
    State::Batch& batch = *state.batch;
    noteCommitPosition(kNoPosition);  // a step of a batch commits nothing yet
    if (batch.lostCode != kStoreOk) return batch.lostCode;
    return step(batch.tree, batch.changes, batch.maxValueBytes);
  }
  Tree::ChangeSet changes;
  const Author author = currentAuthor();
  const MutexLock turn(state.writing);
  const SpreadWriteLock lock(state.mutex);
  std::shared_ptr<const Author> shared = state.history.authorOf(author);
  const int code = step(state.tree, changes, state.history.retention().maxValueBytes);
  if (code == kStoreOk) state.commit(changes, std::move(shared));
  return code;
}

int MemoryBackend::modParam(const std::string& parameterPath,
                            const std::map<std::string, std::string>& attributes) {
  if (holdsSnapshot()) return refuseWrite();
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  if (const int code = paths::checkWriteLimits(parameterPath); code != kStoreOk) return code;
  return change([&](Tree& tree, Tree::ChangeSet& changes, std::size_t bound) {
    return tree.write(parameterPath, attributes, changes, bound);
  });
}

int MemoryBackend::delParam(const std::string& parameterPath) {
  if (holdsSnapshot()) return refuseWrite();
  if (!paths::isParameterPath(parameterPath)) return kStoreBadPath;
  const std::string groupPath(paths::parentOf(parameterPath));
  const std::string name(paths::nameOf(parameterPath));
  return change([&](Tree& tree, Tree::ChangeSet& changes, std::size_t bound) {
    return tree.removeParam(parameterPath, groupPath, name, changes, bound);
  });
}

int MemoryBackend::delGroup(const std::string& groupPath) {
  if (holdsSnapshot()) return refuseWrite();
  if (!paths::isGroupPath(groupPath) || groupPath == paths::kRoot) return kStoreBadPath;
  const std::string parentPath(paths::parentOf(groupPath));
  const std::string name(paths::nameOf(groupPath));
  return change([&](Tree& tree, Tree::ChangeSet& changes, std::size_t bound) {
    return tree.removeGroup(groupPath, parentPath, name, changes, bound);
  });
}

// The batch holds the writers' turn from beginBatch to its commit or abort, across the calls of
// the thread in between, which an analysis of one function at a time cannot follow.
int MemoryBackend::beginBatch() NO_THREAD_SAFETY_ANALYSIS {
  if (heldBatch != nullptr) {
    return recordFailure(
        kStoreFailed, heldBatch == this ? "a batch is already open on this thread"
                                        : "this thread has a batch of another memory store open");
  }
  if (heldSnapshot != nullptr) {
    return recordFailure(kStoreFailed, "a snapshot is open on this thread; end it first");
  }
  State& state = *state_;
  state.writing.lock();
  try {
    // Other writers wait for the turn, so the store's tree stays as copied; readers go on.
    const ReadLock lock(*this, ReadLock::Of::kStore);
    state.batch =
        std::make_unique<State::Batch>(state.tree, state.history.retention().maxValueBytes);
  } catch (...) {
    state.writing.unlock();
    throw;
  }
  heldBatch = this;
  return kStoreOk;
}

int MemoryBackend::commitBatch() NO_THREAD_SAFETY_ANALYSIS {
  if (!holdsBatch()) return recordFailure(kStoreFailed, "no batch is open on this thread");
  State& state = *state_;
  std::unique_ptr<State::Batch> open = std::move(state.batch);
  heldBatch = nullptr;
  int code = open->lostCode;
  if (code == kStoreOk) {
    try {
      const Author author = currentAuthor();
      const SpreadWriteLock lock(state.mutex);
      std::shared_ptr<const Author> shared = state.history.authorOf(author);
      if (!open->changes.records.empty()) state.tree.groups.swap(open->tree.groups);
      if (!open->changes.records.empty()) state.tree.params.swap(open->tree.params);
      state.commit(open->changes, std::move(shared));
    } catch (...) {
      state.writing.unlock();
      throw;
    }
  }
  state.writing.unlock();
  return code;  // open, now holding the tree as it was, is released after the locks
}

void MemoryBackend::abortBatch() NO_THREAD_SAFETY_ANALYSIS {
  if (!holdsBatch()) return;
  std::unique_ptr<State::Batch> open = std::move(state_->batch);
  heldBatch = nullptr;
  state_->writing.unlock();
}

int MemoryBackend::expect(const Precondition& condition) {
  if (!holdsBatch()) {
    return recordFailure(kStoreFailed, "a condition is named inside a batch of this thread");
  }
  State& state = *state_;
  State::Batch& batch = *state.batch;
  if (batch.lostCode != kStoreOk) return batch.lostCode;
  bool holds;
  {
    const ReadLock lock(*this, ReadLock::Of::kStore);
    holds = state_->holds(batch.tree, condition);
  }
  if (holds) return kStoreOk;
  batch.lostCode = kStoreConflict;
  return kStoreConflict;
}

int MemoryBackend::history(const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  const ReadLock lock(*this, ReadLock::Of::kStore);
  state_->history.read(query, out);
  return kStoreOk;
}

int MemoryBackend::historyBounds(HistoryBounds& out) {
  const ReadLock lock(*this, ReadLock::Of::kStore);
  out = state_->history.bounds();
  return kStoreOk;
}

int MemoryBackend::historyRetention(HistoryRetention& out) {
  const ReadLock lock(*this, ReadLock::Of::kStore);
  out = state_->history.retention();
  return kStoreOk;
}

int MemoryBackend::setHistoryRetention(const HistoryRetention& retention) {
  if (holdsSnapshot()) return refuseWrite();
  State& state = *state_;
  const SpreadWriteLock lock(state.mutex);
  state.history.setRetention(retention);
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
  if (heldBatch != nullptr) {
    return recordFailure(kStoreFailed, "a batch is open on this thread; end it first");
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
  const Tree& tree = readTree();
  const auto found = tree.groups.find(groupPath);
  if (found == tree.groups.end()) return kStoreNoSuchGroup;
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
  const Tree& tree = readTree();
  const auto found = tree.groups.find(groupPath);
  if (found == tree.groups.end()) return kStoreNoSuchGroup;
  for (const auto& [name, parameter] : found->second.params) {
    names.push_back(name);
    values.push_back(parameter->value);
  }
  return kStoreOk;
}

}  // namespace VeskSetting
