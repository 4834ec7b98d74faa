/*
 * Connects the writers of a store to its subscribers' dispatchers. Subscribing starts a
 * dispatcher, lists it and hands the caller an entry whose destruction unlists it. Publishing
 * builds one shared change and posts it to each listed dispatcher, all under the mutex that guards
 * the list.
 */
#include "MemoryWatch.h"

#include <algorithm>
#include <utility>

namespace VeskSetting {

// Ends a subscription: it leaves the list first, so no writer posts to it any more, then its
// dispatcher stops.
class MemoryWatchers::Entry final : public watching::DispatchingSubscription {
 public:
  Entry(std::shared_ptr<MemoryWatchers> owner, std::shared_ptr<watching::Dispatcher> dispatcher)
      : DispatchingSubscription(dispatcher), owner_(std::move(owner)), key_(dispatcher.get()) {}
  // Runs before the base class's destructor, which gives the order described above.
  ~Entry() override { owner_->remove(key_); }

 private:
  const std::shared_ptr<MemoryWatchers> owner_;
  const watching::Dispatcher* const key_;
};

Status MemoryWatchers::subscribe(const std::string& groupPath, WatchCallback callback,
                                 std::unique_ptr<Subscription>& out) {
  std::shared_ptr<watching::Dispatcher> dispatcher;
  Status status =
      watching::Dispatcher::start(groupPath, std::move(callback), kWatchQueueBound, dispatcher);
  if (!status.ok()) return status;
  std::unique_ptr<Entry> entry;
  try {
    entry = std::make_unique<Entry>(shared_from_this(), dispatcher);
  } catch (...) {
    // No entry exists yet to end the dispatcher already started, so it is stopped here.
    dispatcher->stop();
    throw;
  }
  {
    MutexLock lock(mutex_);
    dispatchers_.push_back(std::move(dispatcher));
    // Stored under the mutex so that it matches the list, though anyone() reads it without
    // locking.
    count_.store(dispatchers_.size(), std::memory_order_release);
  }
  out = std::move(entry);
  return kStoreOk;
}

void MemoryWatchers::remove(const watching::Dispatcher* dispatcher) {
  MutexLock lock(mutex_);
  const auto found =
      std::find_if(dispatchers_.begin(), dispatchers_.end(),
                   [dispatcher](const auto& entry) { return entry.get() == dispatcher; });
  // Nothing is found when push_back threw in subscribe and the unlisted entry is being destroyed.
  if (found != dispatchers_.end()) dispatchers_.erase(found);
  count_.store(dispatchers_.size(), std::memory_order_release);
}

void MemoryWatchers::publish(Change::Kind kind, const std::string& path,
                             const std::string& value) noexcept {
  MutexLock lock(mutex_);
  watching::Dispatcher::Shared change;
  try {
    auto made = std::make_shared<Change>();
    made->kind = kind;
    made->path = path;
    if (kind == Change::Kind::kSet) made->value = value;
    change = std::move(made);
  } catch (...) {
    // Copying the strings or allocating failed, so subscribers get a resync instead of silently
    // missing the change.
    for (const auto& dispatcher : dispatchers_) dispatcher->postResync();
    return;
  }
  for (const auto& dispatcher : dispatchers_) dispatcher->post(change);
}

}  // namespace VeskSetting
