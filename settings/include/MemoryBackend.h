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
// parameter that was never given one holds empty. A thread ends its batch or snapshot before the
// thread ends, and before the store is destroyed; a thread holds one batch or snapshot at a time,
// of one memory store.
class VESK_SETTING_EXPORT MemoryBackend final : public SettingBackend {
 public:
  // An empty store: the root group alone.
  MemoryBackend();
  ~MemoryBackend() override;

  MemoryBackend(const MemoryBackend&) = delete;
  MemoryBackend& operator=(const MemoryBackend&) = delete;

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

  // Gives the calling thread the store's writing turn until its commitBatch or abortBatch: other
  // writers wait for it, other readers go on reading the store as it was. The batch's writes and
  // removals answer at once, as they will be made, and the thread's reads see them, but the
  // store's tree is changed only by the commit, which makes them all under one hold of the lock:
  // a batch costs time and memory in proportion to what it does, not to the store.
  Status beginBatch() override;
  // A commit that runs out of memory part way throws std::bad_alloc with what it made so far kept
  // (and recorded).
  Status commitBatch() override;
  void abortBatch() override;

  // Holds the store's lock shared for the calling thread until its endSnapshot, so the thread's
  // reads and listings meanwhile see one state (and take no lock of their own). While it is held,
  // writes and removals of other threads wait for endSnapshot, and so may reads of other threads
  // that queue behind such a waiting write; a write or removal of the holding thread answers
  // kStoreFailed at once, with its reason.
  Status beginSnapshot() override;
  void endSnapshot() override;

  // Every write, removal and committed batch that changes something is one change set of the
  // store's history, kept in the process (and lost with the store) within its retention; its
  // positions count the change sets from 1.
  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override;
  Status historyBounds(HistoryBounds& out) override;
  Status historyRetention(HistoryRetention& out) override;
  Status setHistoryRetention(const HistoryRetention& retention) override;
  // A condition is checked when it is named, against the store as the batch has made it so far
  // and the store's history: as the batch holds the writing turn, no other change can come
  // between it and the commit. A condition that does not hold loses the batch: its later writes
  // and removals and its commit answer kStoreConflict and change nothing.
  Status expect(const Precondition& condition) override;

  // Tells the changes of this store's writers in this process; a writer queues each change while
  // it holds the lock, so changes of one path are told in the order of the writes. A subscription
  // may outlive the store, and then tells nothing more.
  Status watch(const std::string& groupPath, WatchCallback callback,
               std::unique_ptr<Subscription>& out) override;

 private:
  struct Tree;   // groups and parameters
  struct State;  // the tree, its history and the lock that guards them
  class ReadLock;

  // The store's tree, for a caller that holds a ReadLock.
  const Tree& storeTree() const;
  // Runs a write or removal as one change set of its own; or as a step of the thread's batch.
  template <typename Step>
  Status change(Step step);
  template <typename Step>
  Status inBatch(Step step);

  // Whether the calling thread holds this store's snapshot, which refuses its writes; the answer
  // to such a write.
  bool holdsSnapshot() const;
  // Whether the calling thread holds this store's batch, and with it the writing turn.
  bool holdsBatch() const;
  [[nodiscard]] static Status refuseWrite();

  const std::unique_ptr<State> state_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_MEMORY_BACKEND_H_
