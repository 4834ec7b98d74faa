#include "EtcdWatch.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Base64.h"
#include "EtcdClient.h"
#include "EtcdFailure.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "EtcdWatchTranslator.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"
#include "WatchDispatcher.h"

namespace VeskSetting {
namespace etcd {
namespace {

using Shared = watching::Dispatcher::Shared;
using Clock = std::chrono::steady_clock;

constexpr const char* kWatchPath = "/v3/watch";
constexpr auto kGiveUp = std::chrono::seconds(30);
// The longest wait between two tries to open the stream, so that a member that answers again is
// streamed from within a quarter of a second.
constexpr auto kLongestPause = std::chrono::milliseconds(250);
constexpr int kPollMs = 1000;  // a stop wakes the poll at once; this only bounds a missed wake

// A number of the gateway's JSON: a string of digits, or missing for 0.
std::int64_t numberIn(const Json& object, const char* field) {
  const auto found = object.find(field);
  if (found == object.end()) return 0;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (!found->is_string()) return -1;
  try {
    return std::stoll(found->get_ref<const std::string&>());
  } catch (const std::exception&) {
    return -1;
  }
}

// The cluster id of an answer's header, as the gateway spells it; empty when it has none.
std::string clusterIdIn(const Json& answer) {
  const auto header = answer.find("header");
  if (header == answer.end() || !header->is_object()) return std::string();
  const auto id = header->find("cluster_id");
  if (id == header->end()) return std::string();
  if (id->is_string()) return id->get<std::string>();
  return id->is_number() ? id->dump() : std::string();
}

// Bytes of the gateway's JSON, base64 in a string, or missing for none.
bool bytesIn(const Json& object, const char* field, std::string& out) {
  out.clear();
  const auto found = object.find(field);
  if (found == object.end()) return true;
  return found->is_string() && base64Decode(found->get_ref<const std::string&>(), out);
}

// One event of the stream: a put or delete of key at revision.
struct Event {
  bool put = true;
  std::int64_t revision = 0;
  std::string key;
  std::string value;
};

// One subscription's share of the stream: its dispatcher, its translator and the first revision
// it is told. The hub uses it under its mutex only.
class Tap {
 public:
  Tap(std::shared_ptr<watching::Dispatcher> dispatcher, const std::string& groupPath)
      : dispatcher_(std::move(dispatcher)), translator_(groupPath) {}

  // Posts what the events of unit from revision from() on mean to the group, as one unit; those
  // of a staged batch (applied in chunks, in any order) with its deletes first, as in one
  // transaction its deletes come before its puts of other keys.
  void tell(const std::vector<Event>& unit, bool batch) {
    std::vector<Shared> changes;
    std::vector<std::string> removed;
    for (const Event& event : unit) {
      if (event.revision >= from_)
        translator_.add(event.put, event.key, event.value, changes, removed);
    }
    if (batch) {
      std::stable_partition(changes.begin(), changes.end(), [](const Shared& change) {
        return change->kind != Change::Kind::kSet;
      });
    }
    Translator::fold(changes, removed);
    if (!changes.empty()) dispatcher_->post(changes);
  }

  watching::Dispatcher& dispatcher() { return *dispatcher_; }
  std::int64_t from() const { return from_; }
  void setFrom(std::int64_t revision) { from_ = revision; }

 private:
  const std::shared_ptr<watching::Dispatcher> dispatcher_;
  Translator translator_;
  std::int64_t from_ = 0;
};

// One curl handle inside a multi handle, cleaned up with its owner.
class Stream {
 public:
  Stream() : multi_(curl_multi_init()), easy_(curl_easy_init()) {}
  ~Stream() {
    if (multi_ != nullptr && easy_ != nullptr && added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (headers_ != nullptr) curl_slist_free_all(headers_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  bool usable() const { return multi_ != nullptr && easy_ != nullptr; }
  CURL* easy() { return easy_; }
  CURLM* multi() { return multi_; }
  bool header(const std::string& line) {
    curl_slist* added = curl_slist_append(headers_, line.c_str());
    if (added == nullptr) return false;
    headers_ = added;
    return true;
  }
  curl_slist* headers() { return headers_; }
  bool start() { return added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK; }

 private:
  CURLM* multi_;
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
};

}  // namespace

// The shared watch stream of one backend, and the taps it hands each revision to (EtcdWatch.h).
// join and leave are thread-safe; the stream itself runs on the hub's one thread, which exists
// while the hub has a tap.
class WatchHub {
 public:
  explicit WatchHub(const EtcdOptions& options) : client_(options) {
    const bool tls = !options.caFile.empty() || !options.certFile.empty();
    for (const std::string& endpoint : options.endpoints) {
      urls_.push_back((tls ? "https://" : "http://") + endpoint + kWatchPath);
    }
  }

  // Every subscription holds the hub, so none is left when it goes; its thread has ended or is
  // ending.
  ~WatchHub() {
    {
      MutexLock lock(mutex_);
      stop_ = true;
      if (wakeable_ != nullptr) curl_multi_wakeup(wakeable_);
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
  bool configure(Stream& stream, const std::string& url, const std::string& token,
                 std::string& body) EXCLUDES(mutex_);
  static std::size_t received(char* data, std::size_t size, std::size_t count, void* self);
  bool consume(const std::string& line) EXCLUDES(mutex_);  // false ends the stream
  void tell(const Json& events) EXCLUDES(mutex_);
  // Hands one unit to every tap, and moves the stream past it.
  void handOn(const std::vector<Event>& unit, bool batch, std::int64_t revision) REQUIRES(mutex_);
  // Whether a read through the cluster confirms that it is behind what was told, or another
  // cluster; if so every tap is told a resync and the stream goes on from the cluster's revision.
  bool confirmBehind() EXCLUDES(mutex_);
  void resyncAll() REQUIRES(mutex_);

  Client client_;
  std::vector<std::string> urls_;
  Mutex mutex_;
  std::vector<Tap*> taps_ GUARDED_BY(mutex_);
  std::int64_t next_ GUARDED_BY(mutex_) = 0;  // the revision the stream starts at
  std::string clusterId_ GUARDED_BY(mutex_);  // the cluster's id, once known
  bool running_ GUARDED_BY(mutex_) = false;   // the thread has not ended
  CURLM* wakeable_ GUARDED_BY(mutex_) = nullptr;
  std::atomic<bool> stop_{false};  // written under mutex_
  // Of the stream in progress, on the thread only.
  std::string pending_;  // bytes of a message not yet whole
  bool created_ = false;
  bool compacted_ = false;
  bool refused_ = false;
  bool behind_ = false;
  std::string refusal_;
  // The events of a staged batch, held from its record's put until its delete.
  bool holding_ = false;
  std::vector<Event> held_;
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
  if (wakeable_ != nullptr) curl_multi_wakeup(wakeable_);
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

bool WatchHub::configure(Stream& stream, const std::string& url, const std::string& token,
                         std::string& body) {
  std::int64_t start = 0;
  {
    MutexLock lock(mutex_);
    start = next_;
  }
  const EtcdOptions& options = client_.options();
  // From the roll-forward record, which sorts just before the group entries, to the end of the
  // parameter keys: every key of the store a subscription translates, and the record, so that a
  // staged batch is told once its record is deleted, whole.
  Json request = {{"create_request",
                   {{"key", base64Encode(std::string(kCommitRecord))},
                    {"range_end", base64Encode(prefixEnd(kParamRoot))},
                    {"start_revision", std::to_string(start)}}}};
  body = request.dump();
  CURL* easy = stream.easy();
  bool ok = stream.header("Content-Type: application/json") && stream.header("Expect:") &&
            (token.empty() || stream.header("Authorization: " + token));
  ok = ok && curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_HTTPHEADER, stream.headers()) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str()) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WatchHub::received) == CURLE_OK &&
       curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK;
  if (!options.caFile.empty()) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
  }
  if (!options.certFile.empty()) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSLCERT, options.certFile.c_str()) == CURLE_OK;
  }
  if (!options.keyFile.empty()) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSLKEY, options.keyFile.c_str()) == CURLE_OK;
  }
  return ok;
}

std::size_t WatchHub::received(char* data, std::size_t size, std::size_t count, void* self) {
  WatchHub& hub = *static_cast<WatchHub*>(self);
  const std::size_t length = size * count;
  try {
    hub.pending_.append(data, length);
    std::size_t end;
    while ((end = hub.pending_.find('\n')) != std::string::npos) {
      const std::string line = hub.pending_.substr(0, end);
      hub.pending_.erase(0, end + 1);
      if (!hub.consume(line)) return 0;  // ends the transfer
    }
  } catch (const std::bad_alloc&) {
    MutexLock lock(hub.mutex_);
    hub.resyncAll();
    return 0;
  }
  return length;
}

bool WatchHub::consume(const std::string& line) {
  if (line.find_first_not_of(" \r\t") == std::string::npos) return true;
  const Json message = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  const Json* result = nullptr;
  if (message.is_object()) {
    const auto found = message.find("result");
    if (found != message.end() && found->is_object()) result = &*found;
  }
  if (result == nullptr) {
    refused_ = true;
    refusal_ = line.size() <= 200 ? line : line.substr(0, 200) + "...";
    return false;
  }
  if (result->value("created", false)) created_ = true;
  // Every answer's header carries the member's revision and the cluster's id: a member whose
  // revision is below the last one told, or another cluster, is behind what was told.
  std::int64_t revision = 0;
  if (readRevision(*result, revision)) {
    const std::string clusterId = clusterIdIn(*result);
    MutexLock lock(mutex_);
    if (clusterId_.empty()) clusterId_ = clusterId;
    if (revision < next_ - 1 || (!clusterId.empty() && clusterId != clusterId_)) {
      behind_ = true;
      return false;
    }
  }
  const std::int64_t compactRevision = numberIn(*result, "compact_revision");
  if (compactRevision > 0) {
    compacted_ = true;
    MutexLock lock(mutex_);
    next_ = compactRevision;
    return false;
  }
  const auto events = result->find("events");
  if (events != result->end() && events->is_array()) tell(*events);
  return !result->value("canceled", false);
}

void WatchHub::handOn(const std::vector<Event>& unit, bool batch, std::int64_t revision) {
  for (Tap* tap : taps_) tap->tell(unit, batch);
  if (revision > 0) next_ = std::max(next_, revision + 1);
}

// Hands the events on revision by revision, each revision's as one unit, and a staged batch's
// from its record's put to its delete as one.
void WatchHub::tell(const Json& events) {
  std::vector<Event> unit;
  std::int64_t revision = 0;
  bool released = false;  // the record's delete came in this revision
  const auto flush = [&] {
    if (holding_) {
      held_.insert(held_.end(), std::make_move_iterator(unit.begin()),
                   std::make_move_iterator(unit.end()));
      unit.clear();
      if (!released) return;
      holding_ = released = false;
      MutexLock lock(mutex_);
      handOn(held_, /*batch=*/true, revision);
      held_.clear();
      return;
    }
    released = false;
    MutexLock lock(mutex_);
    handOn(unit, /*batch=*/false, revision);
    unit.clear();
  };
  for (const Json& event : events) {
    if (!event.is_object()) continue;
    const auto kv = event.find("kv");
    if (kv == event.end() || !kv->is_object()) continue;
    const std::int64_t at = numberIn(*kv, "mod_revision");
    if (at != revision) {
      flush();
      revision = at;
    }
    Event& added = unit.emplace_back();
    if (!bytesIn(*kv, "key", added.key) || !bytesIn(*kv, "value", added.value)) {
      unit.pop_back();
      continue;
    }
    added.revision = at;
    added.put = event.value("type", std::string("PUT")) != "DELETE";
    if (added.key == kCommitRecord) {
      (added.put ? holding_ : released) = true;
      unit.pop_back();
    }
  }
  flush();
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
  Stream stream;
  std::string body;
  pending_.clear();
  created_ = compacted_ = refused_ = behind_ = false;
  // The stream starts again at the revision after the last one told, before any record held.
  holding_ = false;
  held_.clear();
  if (!stream.usable() || !configure(stream, url, token, body) || !stream.start()) {
    why = "libcurl cannot make a watch stream";
    return Ending::kBroken;
  }
  {
    MutexLock lock(mutex_);
    wakeable_ = stream.multi();
  }
  int running = 1;
  while (running > 0 && !stop_) {
    if (curl_multi_perform(stream.multi(), &running) != CURLM_OK) break;
    if (running > 0) curl_multi_poll(stream.multi(), nullptr, 0, kPollMs, nullptr);
  }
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
  long status = 0;
  curl_easy_getinfo(stream.easy(), CURLINFO_RESPONSE_CODE, &status);
  if (refused_ || (status != 0 && status != 200)) {
    why = url + " refused the watch (HTTP " + std::to_string(status) + "): " + refusal_;
    return Ending::kRefused;
  }
  int queued = 0;
  CURLMsg* message = curl_multi_info_read(stream.multi(), &queued);
  const char* ended = message != nullptr && message->msg == CURLMSG_DONE
                          ? curl_easy_strerror(message->data.result)
                          : "the stream ended";
  why = url + ": " + ended;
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
