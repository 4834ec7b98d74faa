/*
 * Collects changes as lines under one mutex and wakes waiting test threads, which get a copy of
 * the lines to compare without the lock.
 */
#include "WatchRecorder.h"

#include <algorithm>
#include <utility>

#include "ChangeLines.h"

namespace vesk_test {

VeskSetting::WatchCallback WatchRecorder::callback() {
  return [this](const VeskSetting::Change& change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(lineOf(change));
      arrived_.notify_all();
    }
    // Runs after the lock is released, so a step that blocks or calls lines() does not hold up
    // readers or deadlock.
    if (inside_) inside_(change);
  };
}

void WatchRecorder::inside(std::function<void(const VeskSetting::Change&)> step) {
  inside_ = std::move(step);
}

std::vector<std::string> WatchRecorder::until(const std::string& line) { return untilAny({line}); }

std::vector<std::string> WatchRecorder::untilAny(const std::vector<std::string>& lines) {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait_for(lock, patience_, [&] {
    return std::find_first_of(lines_.begin(), lines_.end(), lines.begin(), lines.end()) !=
           lines_.end();
  });
  return lines_;
}

std::vector<std::string> WatchRecorder::lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

}  // namespace vesk_test
