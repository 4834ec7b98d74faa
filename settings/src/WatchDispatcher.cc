/*
 * Passes changes from the threads that post them to one delivery thread per subscription. Posting
 * filters by group, appends under the mutex and wakes that thread, which loops in run: take picks
 * what comes next, then the callback is called with the mutex released. A pending resync goes out
 * before queued changes, and stopping overrides both.
 */
#include "WatchDispatcher.h"

#include <system_error>
#include <utility>

#include "Status.h"

namespace VeskSetting {
namespace watching {

// For the group "/vesk/a/", a change at "/vesk/a/b" matches by the first test and the removal of
// "/vesk/" by the second; "/vesk/ab" matches neither.
bool concerns(const std::string& groupPath, const Change& change) {
  const std::string& path = change.path;
  if (path.compare(0, groupPath.size(), groupPath) == 0) return true;
  return change.kind == Change::Kind::kRemoved && groupPath.compare(0, path.size(), path) == 0;
}

Dispatcher::Dispatcher(std::string groupPath, WatchCallback callback, std::size_t bound)
    : group_(std::move(groupPath)), callback_(std::move(callback)), bound_(bound) {}

// The thread is joined or detached by stop() before the last owner lets go.
Dispatcher::~Dispatcher() = default;

Status Dispatcher::start(const std::string& groupPath, WatchCallback callback, std::size_t bound,
                         std::shared_ptr<Dispatcher>& out) {
  std::shared_ptr<Dispatcher> made(new Dispatcher(groupPath, std::move(callback), bound));
  try {
    // The thread holds its own shared_ptr, so the dispatcher outlives run even when the
    // subscription lets go first.
    made->thread_ = std::thread(&Dispatcher::run, made);
  } catch (const std::system_error& failure) {
    return Status(kStoreFailed,
                  std::string("cannot start the thread of a subscription: ") + failure.what());
  }
  out = std::move(made);
  return kStoreOk;
}

void Dispatcher::post(const std::vector<Shared>& changes) noexcept {
  enqueue(changes.data(), changes.data() + changes.size());
}

void Dispatcher::post(const Shared& change) noexcept { enqueue(&change, &change + 1); }

void Dispatcher::enqueue(const Shared* first, const Shared* last) noexcept {
  // Counted before locking, which is sound because group_ is const; changes that do not concern
  // the group never touch the mutex.
  std::size_t wanted = 0;
  for (const Shared* change = first; change != last; ++change) {
    wanted += concerns(group_, **change) ? 1 : 0;
  }
  if (wanted == 0) return;
  {
    MutexLock lock(mutex_);
    if (stopping_ || failure_ != kStoreOk) return;
    // With a bound of 4 and 3 queued, 2 more do not fit: all 5 give way to one resync.
    bool fits = queue_.size() + wanted <= bound_;
    if (fits) {
      try {
        for (const Shared* change = first; change != last; ++change) {
          if (concerns(group_, **change)) queue_.push_back(*change);
        }
      } catch (...) {
        // Some of the changes may already be queued; the clear below drops them too, so no partial
        // unit is delivered.
        fits = false;
      }
    }
    if (!fits) {
      queue_.clear();
      resync_ = true;
    }
  }
  wake_.notify_one();
}

void Dispatcher::postResync() noexcept {
  {
    MutexLock lock(mutex_);
    if (stopping_ || failure_ != kStoreOk) return;
    queue_.clear();
    resync_ = true;
  }
  wake_.notify_one();
}

bool Dispatcher::take(Change& resync, Shared& next) {
  UniqueLock lock(mutex_);
  while (!stopping_ && !resync_ && queue_.empty()) wake_.wait(lock.forWaiting());
  if (stopping_) return false;
  if (failure_ != kStoreOk) {
    resync.failure = failure_;
    resync.value = std::move(reason_);
    stopping_ = true;  // the thread ends after this one; stop() still joins or detaches it
  }
  if (resync_) {
    resync_ = false;
    next = nullptr;
    return true;
  }
  next = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void Dispatcher::run(std::shared_ptr<Dispatcher> self) {
  Change resync;
  resync.kind = Change::Kind::kResync;
  resync.path = self->group_;
  Shared next;
  while (self->take(resync, next)) {
    self->callback_(next ? *next : resync);
    // Releases the change now, rather than keeping it alive while take waits.
    next = nullptr;
  }
}

void Dispatcher::postFailure(int code, const std::string& reason) noexcept {
  {
    MutexLock lock(mutex_);
    // The first failure wins; later ones are ignored.
    if (stopping_ || failure_ != kStoreOk) return;
    queue_.clear();
    resync_ = true;
    failure_ = code;
    try {
      reason_ = reason;
    } catch (...) {
      reason_.clear();
    }
  }
  wake_.notify_one();
}

void Dispatcher::stop() {
  {
    MutexLock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_one();
  // A thread cannot join itself, so a stop from within the callback detaches; take then returns
  // false and run ends.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace watching
}  // namespace VeskSetting
