// The subscriptions on one memory store. The store's writers publish each change while they hold
// the store's lock exclusively, so that the changes of one path are queued in the order of the
// writes; publishing takes this object's own mutex, which a subscribe or an end of subscription
// holds only briefly, and appends to each concerned queue. A store without subscriptions pays one
// atomic load per write. Internal to the settings library.

#ifndef VESK_SETTING_MEMORY_WATCH_H_
#define VESK_SETTING_MEMORY_WATCH_H_

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Mutex.h"
#include "SettingTypes.h"
#include "ThreadAnnotations.h"
#include "WatchDispatcher.h"

namespace VeskSetting {

class MemoryWatchers : public std::enable_shared_from_this<MemoryWatchers> {
 public:
  // Subscribes callback to groupPath (see Setting::watch). The subscription keeps this object
  // alive, so that it may outlive the store.
  [[nodiscard]] Status subscribe(const std::string& groupPath, WatchCallback callback,
                                 std::unique_ptr<Subscription>& out) EXCLUDES(mutex_);

  bool anyone() const { return count_.load(std::memory_order_acquire) != 0; }

  // Hands a change to every subscription it concerns; never throws (a change that cannot be
  // made becomes a resync of each subscription).
  void publish(Change::Kind kind, const std::string& path, const std::string& value) noexcept
      EXCLUDES(mutex_);

 private:
  class Entry;
  void remove(const watching::Dispatcher* dispatcher) EXCLUDES(mutex_);

  Mutex mutex_;
  std::vector<std::shared_ptr<watching::Dispatcher>> dispatchers_ GUARDED_BY(mutex_);
  std::atomic<std::size_t> count_{0};
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_MEMORY_WATCH_H_
