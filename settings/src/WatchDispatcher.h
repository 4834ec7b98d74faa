// The delivering half of a subscription, shared by every backend: a bounded queue of changes and
// the thread that hands them to the subscriber's callback. A backend's source of changes (a
// writer of this process, a thread that reads a change log or a stream) posts to it; posting
// takes the queue's mutex for as long as it takes to append, never for the length of a callback,
// so a source never waits on the subscriber. Internal to the settings library.
//
// What is posted together is queued together: all of it, or, when the queue cannot take all of
// it within kWatchQueueBound, nothing of it and the whole queue dropped for one resync. Posting
// never throws: a change that cannot be allocated becomes a resync as well.

#ifndef VESK_SETTING_WATCH_DISPATCHER_H_
#define VESK_SETTING_WATCH_DISPATCHER_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Mutex.h"
#include "SettingTypes.h"
#include "ThreadAnnotations.h"

namespace VeskSetting {
namespace watching {

// Whether a subscription on groupPath is told of change: a change at or below the group, or the
// removal of a group that holds it.
bool concerns(const std::string& groupPath, const Change& change);

class Dispatcher {
 public:
  using Shared = std::shared_ptr<const Change>;

  // A dispatcher for a subscription on groupPath, its thread started; kStoreFailed (with the
  // reason as its text) when the thread cannot be.
  [[nodiscard]] static Status start(const std::string& groupPath, WatchCallback callback,
                                    std::size_t bound, std::shared_ptr<Dispatcher>& out);
  ~Dispatcher();

  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  const std::string& group() const { return group_; }

  // Queues those of changes that concern the group, as one unit (see above).
  void post(const std::vector<Shared>& changes) noexcept EXCLUDES(mutex_);
  void post(const Shared& change) noexcept EXCLUDES(mutex_);

  // Drops whatever is queued for one resync.
  void postResync() noexcept EXCLUDES(mutex_);

  // Drops whatever is queued for one last resync that carries the failure code and its reason;
  // nothing is told after it.
  void postFailure(int code, const std::string& reason) noexcept EXCLUDES(mutex_);

  // Ends delivery: no callback starts after it returns. Waits for a callback in progress, unless
  // called from the callback itself, whose thread then ends when the callback returns.
  void stop() EXCLUDES(mutex_);

 private:
  Dispatcher(std::string groupPath, WatchCallback callback, std::size_t bound);
  static void run(std::shared_ptr<Dispatcher> self);
  // Both posts: the changes from first up to last.
  void enqueue(const Shared* first, const Shared* last) noexcept EXCLUDES(mutex_);
  // Takes the next change to deliver into next, null for a resync (resync itself filled in when
  // it carries a failure); false when the dispatcher stops.
  bool take(Change& resync, Shared& next) EXCLUDES(mutex_);

  const std::string group_;
  const WatchCallback callback_;
  const std::size_t bound_;
  Mutex mutex_;
  std::condition_variable wake_;
  std::deque<Shared> queue_ GUARDED_BY(mutex_);
  bool resync_ GUARDED_BY(mutex_) = false;
  int failure_ GUARDED_BY(mutex_) = 0;  // a failure to tell; then nothing more
  std::string reason_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;  // no callback starts any more
  bool stopped_ GUARDED_BY(mutex_) = false;   // stop() has run
  std::thread thread_;
};

// A subscription's owner that stops a dispatcher, and first whatever feeds it.
class DispatchingSubscription : public Subscription {
 public:
  explicit DispatchingSubscription(std::shared_ptr<Dispatcher> dispatcher)
      : dispatcher_(std::move(dispatcher)) {}
  ~DispatchingSubscription() override { dispatcher_->stop(); }

 protected:
  Dispatcher& dispatcher() { return *dispatcher_; }

 private:
  const std::shared_ptr<Dispatcher> dispatcher_;
};

}  // namespace watching
}  // namespace VeskSetting

#endif  // VESK_SETTING_WATCH_DISPATCHER_H_
