#include "EtcdWatch.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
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
#include "LastError.h"
#include "Mutex.h"
#include "SettingPaths.h"
#include "ThreadAnnotations.h"
#include "WatchDispatcher.h"

namespace VeskSetting {
namespace etcd {
namespace {

using Shared = watching::Dispatcher::Shared;
using Clock = std::chrono::steady_clock;

constexpr const char* kWatchPath = "/v3/watch";
constexpr auto kGiveUp = std::chrono::seconds(30);
constexpr auto kLongestPause = std::chrono::milliseconds(1000);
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

// Bytes of the gateway's JSON, base64 in a string, or missing for none.
bool bytesIn(const Json& object, const char* field, std::string& out) {
  out.clear();
  const auto found = object.find(field);
  if (found == object.end()) return true;
  return found->is_string() && base64Decode(found->get_ref<const std::string&>(), out);
}

// The group paths from the root down to groupPath, each with its id as the layout spells it.
void addLineage(const std::string& groupPath, std::map<std::string, std::string>& known) {
  const Lineage lineage(groupPath);
  std::size_t end = paths::kRoot.size();
  for (std::size_t level = 0; level <= lineage.depth(); ++level) {
    known.emplace(hexOf(lineage.id(level)), groupPath.substr(0, end));
    if (level < lineage.depth()) end = groupPath.find('/', end) + 1;
  }
}

// Turns the events of one revision into the changes of the store, knowing more groups as it goes.
class Translator {
 public:
  explicit Translator(const std::string& groupPath) : group_(groupPath) {
    addLineage(groupPath, known_);
  }

  // One event: put or delete of key (value for a put). Appends what it means to changes.
  void add(bool put, const std::string& key, const std::string& value, std::vector<Shared>& changes,
           std::vector<std::string>& removed) {
    if (key.compare(0, group_.size(), group_) == 0) {
      learn(std::string(paths::parentOf(key)));
      auto change = std::make_shared<Change>();
      change->kind = put ? Change::Kind::kSet : Change::Kind::kUnset;
      change->path = key;
      if (put) change->value = value;
      changes.push_back(std::move(change));
      return;
    }
    const std::string entries = std::string(kMetaRoot) + "g/";
    if (key.compare(0, entries.size(), entries) != 0) return;
    const std::size_t slash = key.find('/', entries.size());
    if (slash == std::string::npos) return;
    const auto parent = known_.find(key.substr(entries.size(), slash - entries.size()));
    if (parent == known_.end()) return;
    const std::string path = parent->second + key.substr(slash + 1) + "/";
    if (put) {
      learn(path);
    } else {
      auto change = std::make_shared<Change>();
      change->kind = Change::Kind::kRemoved;
      change->path = path;
      changes.push_back(std::move(change));
      removed.push_back(path);
    }
  }

  // Keeps of one revision's changes the removals of the topmost groups removed, each where it
  // came, and what lies outside every group removed.
  static void fold(std::vector<Shared>& changes, const std::vector<std::string>& removed) {
    if (removed.empty()) return;
    const auto within = [&](const Change& change) {
      for (const std::string& group : removed) {
        if (change.path.size() > group.size() && change.path.compare(0, group.size(), group) == 0)
          return true;
      }
      return false;
    };
    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                 [&](const Shared& change) {
                                   return change->kind != Change::Kind::kSet && within(*change);
                                 }),
                  changes.end());
  }

 private:
  // Knows groupPath, and the groups between the watched group and it, when it lies below.
  void learn(const std::string& groupPath) {
    if (groupPath.compare(0, group_.size(), group_) != 0) return;
    if (known_.size() > kMostKnown) known_.clear(), addLineage(group_, known_);
    addLineage(groupPath, known_);
  }

  static constexpr std::size_t kMostKnown = 100000;
  const std::string group_;
  std::map<std::string, std::string> known_;  // id in hex to group path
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

class Watcher final : public watching::DispatchingSubscription {
 public:
  Watcher(std::shared_ptr<watching::Dispatcher> dispatcher, const EtcdOptions& options,
          const std::string& groupPath, std::int64_t next)
      : DispatchingSubscription(std::move(dispatcher)),
        client_(options),
        group_(groupPath),
        translator_(groupPath),
        next_(next) {
    const bool tls = !options.caFile.empty() || !options.certFile.empty();
    for (const std::string& endpoint : options.endpoints) {
      urls_.push_back((tls ? "https://" : "http://") + endpoint + kWatchPath);
    }
  }

  ~Watcher() override {
    stop_ = true;
    {
      MutexLock lock(wakeMutex_);
      if (wakeable_ != nullptr) curl_multi_wakeup(wakeable_);
    }
    if (thread_.joinable()) thread_.join();
  }

  void begin() { thread_ = std::thread(&Watcher::run, this); }

 private:
  enum class Ending { kStopped, kBroken, kCompacted, kRefused };

  void run();
  // Streams from url until it ends; why says what ended it, unless the watcher stopped it.
  Ending stream(const std::string& url, const std::string& token, std::string& why);
  bool configure(Stream& stream, const std::string& url, const std::string& token,
                 std::string& body);
  static std::size_t received(char* data, std::size_t size, std::size_t count, void* self);
  bool consume(const std::string& line);  // false ends the stream
  void tell(const Json& events);

  Client client_;
  const std::string group_;
  Translator translator_;
  std::vector<std::string> urls_;
  std::int64_t next_;  // the revision the stream starts at
  std::atomic<bool> stop_{false};
  Mutex wakeMutex_;
  CURLM* wakeable_ GUARDED_BY(wakeMutex_) = nullptr;
  // Of the stream in progress, on the thread only.
  std::string pending_;  // bytes of a message not yet whole
  bool created_ = false;
  bool compacted_ = false;
  bool refused_ = false;
  std::string refusal_;
  // The changes of a staged batch, held from its record's put until its delete, so that they are
  // posted whole once the batch is applied.
  bool holding_ = false;
  std::vector<Shared> held_;
  std::vector<std::string> heldRemoved_;
  std::thread thread_;
};

bool Watcher::configure(Stream& stream, const std::string& url, const std::string& token,
                        std::string& body) {
  const EtcdOptions& options = client_.options();
  // From the roll-forward record, which sorts just before the group entries: a staged batch is
  // told once its record is deleted, whole.
  Json request = {{"create_request",
                   {{"key", base64Encode(std::string(kCommitRecord))},
                    {"range_end", base64Encode(prefixEnd(group_))},
                    {"start_revision", std::to_string(next_)}}}};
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
       curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Watcher::received) == CURLE_OK &&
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

std::size_t Watcher::received(char* data, std::size_t size, std::size_t count, void* self) {
  Watcher& watcher = *static_cast<Watcher*>(self);
  const std::size_t length = size * count;
  try {
    watcher.pending_.append(data, length);
    std::size_t end;
    while ((end = watcher.pending_.find('\n')) != std::string::npos) {
      const std::string line = watcher.pending_.substr(0, end);
      watcher.pending_.erase(0, end + 1);
      if (!watcher.consume(line)) return 0;  // ends the transfer
    }
  } catch (const std::bad_alloc&) {
    watcher.dispatcher().postResync();
    return 0;
  }
  return length;
}

bool Watcher::consume(const std::string& line) {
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
  const std::int64_t compactRevision = numberIn(*result, "compact_revision");
  if (compactRevision > 0) {
    compacted_ = true;
    next_ = compactRevision;
    return false;
  }
  const auto events = result->find("events");
  if (events != result->end() && events->is_array()) tell(*events);
  return !result->value("canceled", false);
}

// Posts the events' changes revision by revision, each revision's as one unit.
void Watcher::tell(const Json& events) {
  std::vector<Shared> changes;
  std::vector<std::string> removed;
  std::int64_t revision = 0;
  bool released = false;  // the record's delete came in this revision
  const auto flush = [&] {
    if (holding_) {
      held_.insert(held_.end(), changes.begin(), changes.end());
      heldRemoved_.insert(heldRemoved_.end(), removed.begin(), removed.end());
      changes.clear();
      removed.clear();
      if (!released) return;
      // The chunks may have been applied in any order; in one transaction its deletes come
      // before its puts, of other keys.
      changes.swap(held_);
      removed.swap(heldRemoved_);
      std::stable_partition(changes.begin(), changes.end(), [](const Shared& change) {
        return change->kind != Change::Kind::kSet;
      });
      holding_ = false;
    }
    released = false;
    Translator::fold(changes, removed);
    if (!changes.empty()) dispatcher().post(changes);
    changes.clear();
    removed.clear();
    if (revision > 0) next_ = revision + 1;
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
    std::string key, value;
    if (!bytesIn(*kv, "key", key) || !bytesIn(*kv, "value", value)) continue;
    const bool put = event.value("type", std::string("PUT")) != "DELETE";
    if (key == kCommitRecord) {
      (put ? holding_ : released) = true;
      continue;
    }
    translator_.add(put, key, value, changes, removed);
  }
  flush();
}

Watcher::Ending Watcher::stream(const std::string& url, const std::string& token,
                                std::string& why) {
  Stream stream;
  std::string body;
  pending_.clear();
  created_ = compacted_ = refused_ = false;
  // The stream starts again at the revision after the last one told, before any record held.
  holding_ = false;
  held_.clear();
  heldRemoved_.clear();
  if (!stream.usable() || !configure(stream, url, token, body) || !stream.start()) {
    why = "libcurl cannot make a watch stream";
    return Ending::kBroken;
  }
  {
    MutexLock lock(wakeMutex_);
    wakeable_ = stream.multi();
  }
  int running = 1;
  while (running > 0 && !stop_) {
    if (curl_multi_perform(stream.multi(), &running) != CURLM_OK) break;
    if (running > 0) curl_multi_poll(stream.multi(), nullptr, 0, kPollMs, nullptr);
  }
  {
    MutexLock lock(wakeMutex_);
    wakeable_ = nullptr;
  }
  if (stop_) return Ending::kStopped;
  if (compacted_) return Ending::kCompacted;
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

void Watcher::run() {
  std::size_t endpoint = 0;
  auto since = Clock::now();  // the start of the current run of failures
  auto pause = std::chrono::milliseconds(0);
  std::string token, stale;
  while (!stop_) {
    const Outcome tokened = client_.token(token, stale);
    const int code = tokened.code();
    std::string why = tokened.detail();  // what the latest attempt met
    stale.clear();
    Ending ending = Ending::kBroken;
    if (code == kStoreOk && !urls_.empty()) ending = stream(urls_[endpoint], token, why);
    if (code == kStoreOk && urls_.empty()) why = "no endpoints";
    if (ending == Ending::kStopped) return;
    if (created_) {
      since = Clock::now();
      pause = std::chrono::milliseconds(0);
    }
    if (ending == Ending::kCompacted) {
      dispatcher().postResync();
      continue;
    }
    if (ending == Ending::kRefused) stale = token;
    if (Clock::now() - since > kGiveUp) {
      dispatcher().postFailure(code != kStoreOk ? code : kStoreUnavailable, why);
      return;
    }
    if (!urls_.empty()) endpoint = (endpoint + 1) % urls_.size();
    // A stream that was open goes straight to the next member; failing ones wait, longer each
    // round, and the stop cuts the wait short.
    const auto resume = Clock::now() + pause;
    while (!stop_ && Clock::now() < resume)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pause = std::min(kLongestPause, pause + std::chrono::milliseconds(100));
  }
}

}  // namespace

Outcome startWatch(const EtcdOptions& options, const std::string& groupPath, WatchCallback callback,
                   std::unique_ptr<Subscription>& out) {
  Client client(options);
  Json answer;
  const Outcome read =
      callHonouring(client, kRangePath, existenceProbe(std::string(kMetaRoot)).toJson(), answer);
  if (!read.ok()) return read;
  std::int64_t revision = 0;
  if (!readRevision(answer, revision)) {
    return {kStoreFailed, "the cluster's answer holds no revision"};
  }
  std::shared_ptr<watching::Dispatcher> dispatcher;
  const int code =
      watching::Dispatcher::start(groupPath, std::move(callback), kWatchQueueBound, dispatcher);
  if (code != kStoreOk) return {code, lastErrorText()};  // the reason the dispatcher recorded
  auto watcher = std::make_unique<Watcher>(dispatcher, options, groupPath, revision + 1);
  try {
    watcher->begin();
  } catch (const std::system_error& failure) {
    return {kStoreFailed,
            std::string("cannot start the thread of a subscription: ") + failure.what()};
  }
  out = std::move(watcher);
  return kStoreOk;
}

}  // namespace etcd
}  // namespace VeskSetting
