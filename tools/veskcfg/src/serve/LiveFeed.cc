/*
 * Fans one store subscription out to many readers. The subscription's callback, tell, turns a
 * change into JSON text and posts it to every open stream, where a reader waiting in next collects
 * it. open subscribes on first use and again after a failure, and release gives the slot back. The
 * feed's lock may be held while a stream's lock is taken, but streams never take the feed's lock,
 * so the two cannot deadlock.
 */
#include "serve/LiveFeed.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "JsonDocument.h"
#include "StoreCode.h"

namespace veskcfg {
namespace {

using VeskSetting::Change;
using VeskSetting::MutexLock;
using VeskSetting::UniqueLock;

const std::string kResync = R"({"event":"resync","path":"/vesk/"})";

std::string eventData(const Change& change) {
  nlohmann::ordered_json event;
  switch (change.kind) {
    case Change::Kind::kSet:
      event = {
          {"event", "set"}, {"path", textJson(change.path)}, {"value", textJson(change.value)}};
      break;
    case Change::Kind::kUnset:
      event = {{"event", "unset"}, {"path", textJson(change.path)}};
      break;
    case Change::Kind::kRemoved:
      event = {{"event", "rm"}, {"path", textJson(change.path)}};
      break;
    case Change::Kind::kResync:
      event = {{"event", "resync"}, {"path", textJson(change.path)}};
      if (change.failure != 0) {
        event["failure"] = change.failure;
        event["text"] = textJson(change.value);
      }
      break;
  }
  return event.dump();
}

}  // namespace

bool LiveStream::next(std::vector<std::string>& events, std::chrono::milliseconds wait) {
  UniqueLock lock(mutex_);
  ready_.wait_for(lock.forWaiting(), wait,
                  [this]() NO_THREAD_SAFETY_ANALYSIS { return closed_ || !queue_.empty(); });
  // Tested before the queue is read, so events still queued when the stream closes are not
  // delivered.
  if (closed_) return false;
  events.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return true;
}

void LiveStream::post(const std::string& event) {
  {
    MutexLock lock(mutex_);
    // With 1024 events waiting, the next one empties the queue and leaves a single resync; that
    // event is dropped too, as reading again covers it.
    if (queue_.size() >= kStreamQueueBound) {
      queue_.clear();
      queue_.push_back(kResync);
    } else {
      queue_.push_back(event);
    }
  }
  ready_.notify_one();
}

void LiveStream::close() {
  {
    MutexLock lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

LiveFeed::LiveFeed(std::size_t maxStreams) : maxStreams_(maxStreams) {}

LiveFeed::~LiveFeed() {
  closeAll();
  std::unique_ptr<VeskSetting::Subscription> ending;
  {
    MutexLock lock(mutex_);
    ending = std::move(subscription_);
  }
  // Destroyed without the lock, which its callback in progress may be waiting for.
  ending.reset();
}

int LiveFeed::open(std::shared_ptr<LiveStream>& stream) {
  std::unique_ptr<VeskSetting::Subscription> ended;
  {
    MutexLock lock(mutex_);
    if (closing_) return VeskSetting::kStoreUnavailable;
    if (streams_.size() >= maxStreams_) return VeskSetting::kStoreBusy;
    if (failed_ || !subscription_) {
      ended = std::move(subscription_);
      failed_ = false;
    } else {
      stream = std::make_shared<LiveStream>();
      streams_.push_back(stream);
      return VeskSetting::kStoreOk;
    }
  }
  // Neither this nor watch runs under the lock, so tell can take it meanwhile.
  ended.reset();
  std::unique_ptr<VeskSetting::Subscription> fresh;
  const int code = VeskSetting::Setting::instance()->watch(
      "/vesk/", [this](const Change& change) { tell(change); }, fresh);
  MutexLock lock(mutex_);
  if (code != VeskSetting::kStoreOk) {
    failed_ = true;
    return code;
  }
  // The lock was released while subscribing, so closeAll may have run or other calls may have
  // taken the last slots; both are tested again.
  if (closing_ || streams_.size() >= maxStreams_) {
    // Kept for the next stream; a new subscription is never needed twice.
    if (!subscription_) subscription_ = std::move(fresh);
    return closing_ ? VeskSetting::kStoreUnavailable : VeskSetting::kStoreBusy;
  }
  // When two calls subscribed at once, the first to get here wins. fresh is declared before lock,
  // so a spare one is destroyed after the lock is released.
  if (!subscription_) subscription_ = std::move(fresh);
  stream = std::make_shared<LiveStream>();
  streams_.push_back(stream);
  return VeskSetting::kStoreOk;
}

void LiveFeed::release(const std::shared_ptr<LiveStream>& stream) {
  stream->close();
  MutexLock lock(mutex_);
  streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

void LiveFeed::closeAll() {
  MutexLock lock(mutex_);
  closing_ = true;
  for (const auto& stream : streams_) stream->close();
}

void LiveFeed::tell(const Change& change) {
  const std::string data = eventData(change);
  MutexLock lock(mutex_);
  // Only marks the loss: open replaces the subscription when the next stream is asked for, and
  // streams already open are then fed by the new one.
  if (change.kind == Change::Kind::kResync && change.failure != 0) failed_ = true;
  for (const auto& stream : streams_) stream->post(data);
}

}  // namespace veskcfg
