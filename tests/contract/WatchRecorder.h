// What a subscription is told, kept as lines of text (vesk_test::lineOf) for a test to wait on
// and compare with what it expects.

#ifndef VESK_TESTS_CONTRACT_WATCH_RECORDER_H_
#define VESK_TESTS_CONTRACT_WATCH_RECORDER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "SettingTypes.h"

namespace vesk_test {

// How long a test waits for a change before it gives up, unless it says otherwise; a bound on a
// wait, never a measure.
constexpr std::chrono::seconds kWatchPatience{30};

// Records each change that its callback is told, one line a change, in the order told. The
// recorder must outlive every subscription it was handed to. callback(), until() and lines() may
// be called from any thread; inside() only before callback() is handed to a store.
class WatchRecorder {
 public:
  // patience: how long until() waits for its line.
  explicit WatchRecorder(std::chrono::milliseconds patience = kWatchPatience)
      : patience_(patience) {}

  // The callback to subscribe with. It records the change, then runs the step given to inside()
  // (if any) on the subscription's thread.
  VeskSetting::WatchCallback callback();

  // A step of the test to run inside the callback, after each change is recorded: a callback
  // that reads or writes the store, blocks, or ends its own subscription.
  void inside(std::function<void(const VeskSetting::Change&)> step);

  // Every line so far, once line is among them or the patience has run out.
  std::vector<std::string> until(const std::string& line);

  // Every line so far, once any of lines is among them or the patience has run out: for a wait
  // that a resync may end in place of the change it stands for.
  std::vector<std::string> untilAny(const std::vector<std::string>& lines);

  // Every line so far.
  std::vector<std::string> lines();

 private:
  const std::chrono::milliseconds patience_;
  std::function<void(const VeskSetting::Change&)> inside_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

}  // namespace vesk_test

#endif  // VESK_TESTS_CONTRACT_WATCH_RECORDER_H_
