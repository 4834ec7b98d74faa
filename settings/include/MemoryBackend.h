// MemoryBackend: a settings store held in the process's memory, the default behind Setting. Each
// call keeps the contract that Setting.h states; what is particular to memory is said above each
// declaration here.

#ifndef VESK_SETTING_MEMORY_BACKEND_H_
#define VESK_SETTING_MEMORY_BACKEND_H_

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SettingBackend.h"
#include "vesk_setting_export.h"

namespace VeskSetting {

// A store that lives as long as the object and is lost with it. Any number of readers run at
// once, on separate threads without contending with each other; a write or removal excludes
// everyone else for its duration, so every call, listings included, sees one consistent state.
// Parameters keep every attribute written to them; getParamValue reads "value", which a
// parameter that was never given one holds empty.
//
// Batches and snapshots. A batch holds the store's writers' turn from the call that opens it until
// its commit or its destruction, and a snapshot holds the store's lock shared until its
// destruction; both are the opening thread's under std::mutex's rules: that thread alone calls
// the handle and destroys it, before the store (the store's destructor does not end them). So a
// thread holds at most one batch or snapshot of a memory store at a time and, while it does,
// makes no write or removal of the store outside it (the write would wait for the thread's own
// handle). A thread that holds a batch may read the store plainly (the batch's steps are not in
// what it sees); one that holds a snapshot reads the store only through the snapshot (a plain
// read may queue behind a writer that waits for that snapshot). Handles of two stores are locks
// of two stores: threads that hold several at once take them in one order.
class VESK_SETTING_EXPORT MemoryBackend final : public SettingBackend {
 public:
  // An empty store: the root group alone.
  MemoryBackend();
  // Every batch and snapshot of the store is destroyed first.
  ~MemoryBackend() override;

  MemoryBackend(const MemoryBackend&) = delete;
  MemoryBackend& operator=(const MemoryBackend&) = delete;

  // The store as it is, under the lock shared for the call alone.
  Status getParamValue(const std::string& parameterPath, std::string& value) override;
  Status modParam(const std::string& parameterPath,
                  const std::map<std::string, std::string>& attributes) override;
  // Removes one parameter with its attributes.
  Status delParam(const std::string& parameterPath) override;
  // Removes the group with every parameter and group below it, under one hold of the lock, in
  // time in proportion to that subtree only; never the root. A removal that runs out of memory
  // throws std::bad_alloc and leaves the store as it was.
  Status delGroup(const std::string& groupPath) override;
  Status getGroupSubGroups(const std::string& groupPath,
                           std::list<std::string>& subGroups) override;
  Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                        std::list<std::string>& values) override;

  // Opens a batch that holds the store's writers' turn until it is committed or destroyed: other
  // writers wait for it (the call itself waits for the turn), other readers go on reading the
  // store as it was. The batch's writes and removals answer at once, as they will be made, and
  // its reads see them over the store's tree, but the tree is changed only by the commit, which
  // makes them all under one hold of the lock: a batch costs time and memory in proportion to
  // what it does, not to the store. Its reads and its conditions take the lock shared as plain
  // reads do. A commit that runs out of memory part way throws std::bad_alloc with what it made
  // so far kept (and recorded); the batch has ended then. Its setHistoryRetention takes effect
  // at once, not with the commit. A condition is checked when it is named, against the store as
  // the batch has made it so far and the store's history: as the batch holds the writers' turn,
  // no other change can come between it and the commit. A condition that does not hold loses the
  // batch: its later writes and removals and its commit answer kStoreConflict and change nothing.
  // Always kStoreOk, unless memory runs out (std::bad_alloc, with no batch opened).
  Status beginBatch(std::unique_ptr<Batch>& out) override;

  // Opens a snapshot that holds the store's lock shared until it is destroyed, so that its reads,
  // listings and history reads see one state and take no lock of their own. While it is held,
  // writes and removals of other threads wait for it, and so may plain reads of other threads
  // that queue behind such a waiting write. Always kStoreOk, unless memory runs out
  // (std::bad_alloc, with no snapshot opened).
  Status beginSnapshot(std::unique_ptr<Snapshot>& out) override;

  // Every write, removal and committed batch that changes something is one change set of the
  // store's history, kept in the process (and lost with the store) within its retention; its
  // positions count the change sets from 1.
  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override;
  Status historyBounds(HistoryBounds& out) override;
  Status historyRetention(HistoryRetention& out) override;
  Status setHistoryRetention(const HistoryRetention& retention) override;

  // Tells the changes of this store's writers in this process; a writer queues each change while
  // it holds the lock, so changes of one path are told in the order of the writes. A subscription
  // may outlive the store, and then tells nothing more.
  Status watch(const std::string& groupPath, WatchCallback callback,
               std::unique_ptr<Subscription>& out) override;

 private:
  struct Tree;   // groups and parameters
  struct State;  // the tree, its history and the lock that guards them
  class OpenSnapshot;
  class OpenBatch;

  // Runs a write or removal as one change set of its own.
  template <typename Step>
  Status change(Step step);

  const std::unique_ptr<State> state_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_MEMORY_BACKEND_H_
