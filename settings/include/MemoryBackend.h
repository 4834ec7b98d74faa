// MemoryBackend: a settings store held in the process's memory, the default behind Setting. It
// lives as long as the object and is lost with it.
//
// Any number of readers run at once, on separate threads without contending with each other; a
// write or removal excludes everyone else for its duration, so every call, listings included,
// sees one consistent state. Parameters keep every attribute written to them; getParamValue reads
// "value", which a parameter that was never given one holds empty.
//
// Removal. delParam removes one parameter with its attributes; delGroup removes a group with
// every parameter and group below it, under one hold of the lock, and takes time in proportion to
// that subtree only. Neither removes the root. A removal that runs out of memory throws
// std::bad_alloc and leaves the store as it was.
//
// Snapshots. beginSnapshot holds the store's lock shared for the calling thread until its
// endSnapshot, so the thread's reads and listings meanwhile see one state (and take no lock of
// their own). While it is held, writes and removals of other threads wait for endSnapshot, and so
// may reads of other threads that queue behind such a waiting write; a write or removal of the
// holding thread answers kStoreFailed at once, with the reason in lastError(). A thread holds one
// snapshot at a time, of one memory store: a second beginSnapshot answers kStoreFailed, and
// endSnapshot without one does nothing. A thread ends its snapshot before it ends, and before the
// store is destroyed.
//
// Change notification. watch delivers the changes of this store's writers in this process (see
// Setting::watch); a writer queues each change while it holds the lock, so changes of one path are
// told in the order of the writes. A subscription may outlive the store.
//
// There are no batches: beginBatch and commitBatch answer kStoreFailed.

#ifndef VESK_SETTING_MEMORY_BACKEND_H_
#define VESK_SETTING_MEMORY_BACKEND_H_

#include <list>
#include <map>
#include <memory>
#include <string>

#include "SettingBackend.h"
#include "vesk_setting_export.h"

namespace VeskSetting {

class VESK_SETTING_EXPORT MemoryBackend final : public SettingBackend {
 public:
  MemoryBackend();
  ~MemoryBackend() override;

  MemoryBackend(const MemoryBackend&) = delete;
  MemoryBackend& operator=(const MemoryBackend&) = delete;

  int getParamValue(const std::string& parameterPath, std::string& value) override;
  int modParam(const std::string& parameterPath,
               const std::map<std::string, std::string>& attributes) override;
  int delParam(const std::string& parameterPath) override;
  int delGroup(const std::string& groupPath) override;
  int getGroupSubGroups(const std::string& groupPath, std::list<std::string>& subGroups) override;
  int getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                     std::list<std::string>& values) override;

  int beginSnapshot() override;
  void endSnapshot() override;

  int watch(const std::string& groupPath, WatchCallback callback,
            std::unique_ptr<Subscription>& out) override;

 private:
  struct State;  // the tree and the lock that guards it
  class ReadLock;

  // Whether the calling thread holds this store's snapshot, which refuses its writes; the answer
  // to such a write.
  bool holdsSnapshot() const;
  [[nodiscard]] static int refuseWrite();

  const std::unique_ptr<State> state_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_MEMORY_BACKEND_H_
