#include "EtcdWatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "EtcdClient.h"
#include "EtcdConnection.h"
#include "EtcdFailure.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "EtcdWatchAnswers.h"
#include "EtcdWatchStream.h"
#include "EtcdWatchTap.h"
#include "EtcdWatchUnits.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"
#include "WatchDispatcher.h"

namespace VeskSetting {
namespace etcd {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kGiveUp = std::chrono::seconds(30);
// The longest wait between two tries to open the stream, so that a member that answers again is
// streamed from within a quarter of a second.
constexpr auto kLongestPause = std::chrono::milliseconds(250);

}  // namespace

// The shared watch stream of one backend, and the taps it hands each revision to (EtcdWatch.h).
// join and leave are thread-safe; the stream itself runs on the hub's one thread, which exists
// while the hub has a tap.
class WatchHub final : private WatchStream::Reader {
 public:
  explicit WatchHub(const EtcdOptions& options) : client_(options) {
    for (std::string& url : memberUrls(options)) urls_.push_back(std::move(url) + kWatchPath);
  }

  // Every subscription holds the hub, so none is left when it goes; its thread has ended or is
  // ending.
  ~WatchHub() {
    {
      MutexLock lock(mutex_);
      stop_ = true;
      if (wakeable_ != nullptr) wakeable_->wake();
    }
    if (thread_.joinable()) thread_.join();
  }

  WatchHub(const WatchHub&) = delete;
  WatchHub& operator=(const WatchHub&) = delete;

  Client& client() { return client_; }

  // Adds tap, to be told the revisions from at on, or from the stream's next revision when that is
  // later (the revisions between were committed before the subscription's start answered);
  // clusterId is the cluster's id as the subscription's first read found it. Starts the stream
  // when tap is the first; kStoreFailed when its thread cannot be started.
  Status join(Tap& tap, std::int64_t at, const std::string& clusterId) EXCLUDES(mutex_);

  // Removes tap, which the hub no longer touches once this returns; the last one stops the stream.
  void leave(Tap& tap) EXCLUDES(mutex_);

 private:
  enum class Ending { kStopped, kBroken, kCompacted, kRefused, kBehind };

  void run() EXCLUDES(mutex_);
  // Whether the thread goes on: it does while a subscription is left; otherwise it marks itself
  // ended, under the same lock as join looks.
  bool goesOn() EXCLUDES(mutex_);
  // Streams from url until it ends; why says what ended it, unless the hub stopped it.
  Ending stream(const std::string& url, const std::string& token, std::string& why)
      EXCLUDES(mutex_);
  // WatchStream::Reader: one line of the stream in progress, and memory that ran out reading it.
  bool line(const std::string& text) override EXCLUDES(mutex_);  // false ends the stream
  void outOfMemory() override EXCLUDES(mutex_);
  // Hands one unit to every tap, and moves the stream past it.
  void handOn(const std::vector<WatchEvent>& unit, bool batch, std::int64_t revision)
      REQUIRES(mutex_);
  // Whether a read through the cluster confirms that it is behind what was told, or another
  // cluster; if so every tap is told a resync and the stream goes on from the cluster's revision.
  bool confirmBehind() EXCLUDES(mutex_);
  void resyncAll() REQUIRES(mutex_);

  Client client_;
  std::vector<std::string> urls_;
  Mutex mutex_;
  std::vector<Tap*> taps_ GUARDED_BY(mutex_);
  std::int64_t next_ GUARDED_BY(mutex_) = 0;            // the revision the stream starts at
  std::string clusterId_ GUARDED_BY(mutex_);            // the cluster's id, once known
  bool running_ GUARDED_BY(mutex_) = false;             // the thread has not ended
  WatchStream* wakeable_ GUARDED_BY(mutex_) = nullptr;  // the stream in progress
  std::atomic<bool> stop_{false};                       // written under mutex_
  // Of the stream in progress, on the thread only.
  bool created_ = false;
  bool compacted_ = false;
  bool refused_ = false;
  bool behind_ = false;
  std::string refusal_;
  WatchUnits units_;
  std::thread thread_;
};

namespace {

class HubSubscription final : public watching::DispatchingSubscription {
 public:
  HubSubscription(std::shared_ptr<watching::Dispatcher> dispatcher, std::shared_ptr<WatchHub> hub,
                  const std::string& groupPath)
      : DispatchingSubscription(dispatcher), hub_(std::move(hub)), tap_(dispatcher, groupPath) {}
  // Leaves the hub first, so nothing posts to the dispatcher that the base then stops.
  ~HubSubscription() override { hub_->leave(tap_); }

  Tap& tap() { return tap_; }

 private:
  const std::shared_ptr<WatchHub> hub_;
  Tap tap_;
};

}  // namespace

Status WatchHub::join(Tap& tap, std::int64_t at, const std::string& clusterId) {
  MutexLock lock(mutex_);
  if (clusterId_.empty()) clusterId_ = clusterId;
  if (running_) {
    tap.setFrom(std::max(at, next_));
    taps_.push_back(&tap);
    return kStoreOk;
  }
  // An ended thread set running_ last, under this lock, and touches nothing after it.
  if (thread_.joinable()) thread_.join();
  tap.setFrom(at);
  next_ = at;
  taps_.push_back(&tap);
  stop_ = false;
  try {
    thread_ = std::thread(&WatchHub::run, this);
  } catch (const std::system_error& failure) {
    taps_.pop_back();
    return {kStoreFailed,
            std::string("cannot start the thread of the watch stream: ") + failure.what()};
  }
  running_ = true;
  return kStoreOk;
}

void WatchHub::leave(Tap& tap) {
  MutexLock lock(mutex_);
  taps_.erase(std::remove(taps_.begin(), taps_.end(), &tap), taps_.end());
  if (!taps_.empty()) return;
  stop_ = true;
  if (wakeable_ != nullptr) wakeable_->wake();
}

bool WatchHub::goesOn() {
  MutexLock lock(mutex_);
  if (taps_.empty()) {
    running_ = false;
    return false;
  }
  stop_ = false;
  return true;
}

bool WatchHub::line(const std::string& text) {
  WatchAnswer answer;
  switch (decodeWatchLine(text, answer)) {
    case WatchLine::kBlank:
      return true;
    case WatchLine::kRefusal:
      refused_ = true;
      refusal_ = text.size() <= 200 ? text : text.substr(0, 200) + "...";
      return false;
    case WatchLine::kAnswer:
      break;
  }
  if (answer.created) created_ = true;
  // Every answer's header carries the member's revision and the cluster's id: a member whose
  // revision is below the last one told, or another cluster, is behind what was told.
  if (answer.hasRevision) {
    MutexLock lock(mutex_);
    if (clusterId_.empty()) clusterId_ = answer.clusterId;
    if (answer.revision < next_ - 1 ||
        (!answer.clusterId.empty() && answer.clusterId != clusterId_)) {
      behind_ = true;
      return false;
    }
  }
  if (answer.compactRevision > 0) {
    compacted_ = true;
    MutexLock lock(mutex_);
    next_ = answer.compactRevision;
    return false;
  }
  units_.add(std::move(answer.events),
             [this](const std::vector<WatchEvent>& unit, bool batch, std::int64_t revision) {
               MutexLock lock(mutex_);
               handOn(unit, batch, revision);
             });
  return !answer.canceled;
}

void WatchHub::outOfMemory() {
  MutexLock lock(mutex_);
  resyncAll();
}

void WatchHub::handOn(const std::vector<WatchEvent>& unit, bool batch, std::int64_t revision) {
  for (Tap* tap : taps_) tap->tell(unit, batch);
  if (revision > 0) next_ = std::max(next_, revision + 1);
}

void WatchHub::resyncAll() {
  for (Tap* tap : taps_) tap->dispatcher().postResync();
}

bool WatchHub::confirmBehind() {
  Json answer;
  const Status read = callAfterRollingForward(
      client_, kRangePath, existenceProbe(std::string(kMetaRoot)).toJson(), answer);
  std::int64_t revision = 0;
  if (!read.ok() || !readRevision(answer, revision)) return false;
  const std::string clusterId = clusterIdIn(answer);
  MutexLock lock(mutex_);
  const bool another = !clusterId.empty() && clusterId != clusterId_;
  if (revision >= next_ - 1 && !another) return false;  // that member was still catching up
  if (!clusterId.empty()) clusterId_ = clusterId;
  next_ = revision + 1;
  for (Tap* tap : taps_) tap->setFrom(next_);
  resyncAll();
  return true;
}

WatchHub::Ending WatchHub::stream(const std::string& url, const std::string& token,
                                  std::string& why) {
  WatchStream stream(*this);
  created_ = compacted_ = refused_ = behind_ = false;
  // The stream starts again at the revision after the last one told, before any record held.
  units_.reset();
  std::int64_t start = 0;
  {
    MutexLock lock(mutex_);
    start = next_;
  }
  if (!stream.open(client_.options(), url, token, start)) {
    why = "libcurl cannot make a watch stream";
    return Ending::kBroken;
  }
  {
    MutexLock lock(mutex_);
    wakeable_ = &stream;
  }
  stream.run(stop_);
  {
    MutexLock lock(mutex_);
    wakeable_ = nullptr;
  }
  if (stop_) return Ending::kStopped;
  if (compacted_) return Ending::kCompacted;
  if (behind_) {
    why = url + " answered a revision below the last one told, or another cluster's id";
    return Ending::kBehind;
  }
  const long status = stream.httpStatus();
  if (refused_ || (status != 0 && status != 200)) {
    why = url + " refused the watch (HTTP " + std::to_string(status) + "): " + refusal_;
    return Ending::kRefused;
  }
  why = url + ": " + stream.endReason();
  return Ending::kBroken;
}

void WatchHub::run() {
  std::size_t endpoint = 0;
  auto since = Clock::now();  // the start of the current run of failures
  auto pause = std::chrono::milliseconds(0);
  std::string token, stale;
  while (goesOn()) {
    const Status tokened = client_.token(token, stale);
    const int code = tokened.code();
    std::string why = tokened.text();  // what the latest attempt met
    stale.clear();
    Ending ending = Ending::kBroken;
    if (code == kStoreOk && !urls_.empty()) ending = stream(urls_[endpoint], token, why);
    if (code == kStoreOk && urls_.empty()) why = "no endpoints";
    if (ending == Ending::kStopped) continue;
    if (created_) {
      since = Clock::now();
      pause = std::chrono::milliseconds(0);
    }
    if (ending == Ending::kCompacted) {
      MutexLock lock(mutex_);
      resyncAll();
      continue;
    }
    if (ending == Ending::kBehind && confirmBehind()) {
      since = Clock::now();
      pause = std::chrono::milliseconds(0);
      continue;  // from the cluster's revision, on the member that answered it
    }
    if (ending == Ending::kRefused) stale = token;
    if (Clock::now() - since > kGiveUp) {
      MutexLock lock(mutex_);
      for (Tap* tap : taps_)
        tap->dispatcher().postFailure(code != kStoreOk ? code : kStoreUnavailable, why);
      taps_.clear();
      running_ = false;
      return;
    }
    if (!urls_.empty()) endpoint = (endpoint + 1) % urls_.size();
    // A stream that was open goes straight to the next member; failing ones wait, longer each
    // round, and the stop cuts the wait short.
    const auto resume = Clock::now() + pause;
    while (!stop_ && Clock::now() < resume)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pause = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPause),
                     pause + std::chrono::milliseconds(100));
  }
}

std::shared_ptr<WatchHub> makeWatchHub(const EtcdOptions& options) {
  return std::make_shared<WatchHub>(options);
}

Status startWatch(const std::shared_ptr<WatchHub>& hub, const std::string& groupPath,
                  WatchCallback callback, std::unique_ptr<Subscription>& out) {
  Json answer;
  const Status read = callAfterRollingForward(
      hub->client(), kRangePath, existenceProbe(std::string(kMetaRoot)).toJson(), answer);
  if (!read.ok()) return read;
  std::int64_t revision = 0;
  if (!readRevision(answer, revision)) {
    return {kStoreFailed, "the cluster's answer holds no revision"};
  }
  std::shared_ptr<watching::Dispatcher> dispatcher;
  const Status started =
      watching::Dispatcher::start(groupPath, std::move(callback), kWatchQueueBound, dispatcher);
  if (!started.ok()) return {started.code(), started.text()};
  auto subscription = std::make_unique<HubSubscription>(dispatcher, hub, groupPath);
  const Status joined = hub->join(subscription->tap(), revision + 1, clusterIdIn(answer));
  if (!joined.ok()) return joined;
  out = std::move(subscription);
  return kStoreOk;
}

}  // namespace etcd
}  // namespace VeskSetting
