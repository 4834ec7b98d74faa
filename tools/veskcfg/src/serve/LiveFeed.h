// The console's live updates: one subscription to the whole store (Setting::watch of "/vesk/"),
// whose changes go to every open stream of Server-Sent Events.
//
// Each change becomes one event's data, in watch --json's form: {"event": "set", "path": P,
// "value": V}, "unset" and "rm" with their path, and "resync" (read again: changes may have been
// missed) with "failure" and "text" when the store failed for good. Each stream queues at most
// kStreamQueueBound events; one that falls further behind loses its queue for one resync, so a
// slow reader never holds up the store or other readers. At most maxStreams streams are open at
// once. A subscription that ended with a failure is made again when the next stream opens.
//
// Threads. Every call is safe from any thread; a stream is read by one thread at a time.

#ifndef VESKCFG_SERVE_LIVE_FEED_H_
#define VESKCFG_SERVE_LIVE_FEED_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Mutex.h"
#include "Setting.h"
#include "ThreadAnnotations.h"

namespace veskcfg {

inline constexpr std::size_t kStreamQueueBound = 1024;

// One reader's queue of events.
class LiveStream {
 public:
  // Waits up to wait for events: true with the queued events' data moved into events (empty
  // when none came in time); false once the stream is closed.
  bool next(std::vector<std::string>& events, std::chrono::milliseconds wait);

  // Adds an event's data, or replaces the queue with one resync when it is full.
  void post(const std::string& event);

  // Ends the stream: next answers false from now on.
  void close();

 private:
  VeskSetting::Mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

class LiveFeed {
 public:
  explicit LiveFeed(std::size_t maxStreams);
  ~LiveFeed();
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  // Opens a stream: kStoreOk with stream set; kStoreBusy when maxStreams are open; the store's
  // code when it cannot subscribe.
  int open(std::shared_ptr<LiveStream>& stream);

  // Gives back the slot of a stream that open gave, and closes it.
  void release(const std::shared_ptr<LiveStream>& stream);

  // Closes every stream and refuses new ones: for the server's end.
  void closeAll();

 private:
  void tell(const VeskSetting::Change& change);

  const std::size_t maxStreams_;
  VeskSetting::Mutex mutex_;
  std::vector<std::shared_ptr<LiveStream>> streams_ GUARDED_BY(mutex_);
  std::unique_ptr<VeskSetting::Subscription> subscription_ GUARDED_BY(mutex_);
  bool failed_ GUARDED_BY(mutex_) = false;  // the subscription told its last resync
  bool closing_ GUARDED_BY(mutex_) = false;
};

}  // namespace veskcfg

#endif  // VESKCFG_SERVE_LIVE_FEED_H_
