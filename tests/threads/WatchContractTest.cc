// Change notification as every backend keeps it: what a subscription is told of and in what order,
// batches whole and after their commit, writers that never wait on a subscriber, and the end of a
// subscription from any thread, its own callback's included. The waits below bound how long a
// change may take to arrive before the test gives up; they measure nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BackendFactories.h"
#include "Setting.h"
#include "SettingBackend.h"
#include "WatchRecorder.h"

namespace {

using VeskSetting::Change;
using VeskSetting::SettingBackend;
using VeskSetting::Subscription;
using Lines = std::vector<std::string>;

using vesk_test::kWatchPatience;
using vesk_test::WatchRecorder;

class WatchContract : public ::testing::TestWithParam<vesk_test::BackendFactory> {
 protected:
  void SetUp() override { store_ = GetParam().make(); }

  int set(const std::string& path, const std::string& value) { return set(*store_, path, value); }
  // A write of the backend itself, or of one of its batches.
  template <typename Writer>
  static int set(Writer& writer, const std::string& path, const std::string& value) {
    return writer.modParam(path, {{"value", value}}).code();
  }
  std::unique_ptr<Subscription> watch(const std::string& group, WatchRecorder& recorder) {
    std::unique_ptr<Subscription> subscription;
    EXPECT_EQ(store_->watch(group, recorder.callback(), subscription), 0)
        << VeskSetting::Setting::lastError();
    return subscription;
  }
  bool hasBatches() {
    std::unique_ptr<SettingBackend::Batch> batch;
    return store_->beginBatch(batch) == 0;
  }

  std::shared_ptr<SettingBackend> store_;
};

TEST_P(WatchContract, TellsOfSetsAndRemovalsAtOrBelowTheGroupAndOfNothingElse) {
  ASSERT_EQ(set("/vesk/net/tls/old", "o"), 0);
  WatchRecorder net, tls;
  const auto onNet = watch("/vesk/net/", net);
  const auto onTls = watch("/vesk/net/tls/", tls);
  ASSERT_TRUE(onNet && onTls);
  ASSERT_EQ(set("/vesk/net/port", "444"), 0);
  ASSERT_EQ(set("/vesk/netx/port", "1"), 0);
  ASSERT_EQ(set("/vesk/other/port", "2"), 0);
  ASSERT_EQ(set("/vesk/net/tls/cert", std::string("a\0b", 3)), 0);
  ASSERT_EQ(store_->modParam("/vesk/net/port", {{"comment", "the value stays"}}), 0);
  ASSERT_EQ(store_->delParam("/vesk/net/port"), 0);
  ASSERT_EQ(store_->delParam("/vesk/net/port"), VeskSetting::kStoreNoSuchParam);
  ASSERT_EQ(store_->delGroup("/vesk/net/tls/"), 0);
  ASSERT_EQ(store_->delGroup("/vesk/other/"), 0);
  ASSERT_EQ(set("/vesk/net/tls/again", "x"), 0);
  ASSERT_EQ(store_->delGroup("/vesk/net/"), 0);
  ASSERT_EQ(set("/vesk/net/end", "1"), 0);
  EXPECT_EQ(net.until("set /vesk/net/end=1"),
            (Lines{"set /vesk/net/port=444", "set /vesk/net/tls/cert=" + std::string("a\0b", 3),
                   "set /vesk/net/port=444", "unset /vesk/net/port", "rm /vesk/net/tls/",
                   "set /vesk/net/tls/again=x", "rm /vesk/net/", "set /vesk/net/end=1"}));
  // The removal of a group above the watched one removes it too.
  EXPECT_EQ(tls.until("rm /vesk/net/"),
            (Lines{"set /vesk/net/tls/cert=" + std::string("a\0b", 3), "rm /vesk/net/tls/",
                   "set /vesk/net/tls/again=x", "rm /vesk/net/"}));
}

TEST_P(WatchContract, AWriteThatLeavesTheParameterAsItWasIsNotTold) {
  ASSERT_EQ(set("/vesk/s/a", "1"), 0);
  ASSERT_EQ(store_->modParam("/vesk/s/b", {{"value", ""}, {"comment", "c"}}), 0);
  WatchRecorder recorder;
  const auto subscription = watch("/vesk/s/", recorder);
  ASSERT_TRUE(subscription);
  ASSERT_EQ(set("/vesk/s/a", "1"), 0);
  ASSERT_EQ(set("/vesk/s/b", ""), 0);
  ASSERT_EQ(store_->modParam("/vesk/s/b", {{"comment", "c"}}), 0);
  ASSERT_EQ(store_->modParam("/vesk/s/b", {{"value", ""}, {"comment", "c"}}), 0);
  ASSERT_EQ(set("/vesk/s/a", "2"), 0);
  ASSERT_EQ(store_->modParam("/vesk/s/b", {{"comment", "d"}}), 0);
  ASSERT_EQ(set("/vesk/s/new", ""), 0);
  if (hasBatches()) {
    std::unique_ptr<SettingBackend::Batch> batch;
    ASSERT_EQ(store_->beginBatch(batch), 0);
    ASSERT_EQ(set(*batch, "/vesk/s/a", "2"), 0);
    ASSERT_EQ(set(*batch, "/vesk/s/a", "3"), 0);
    ASSERT_EQ(batch->commit(), 0);
  } else {
    ASSERT_EQ(set("/vesk/s/a", "3"), 0);
  }
  ASSERT_EQ(set("/vesk/s/end", "1"), 0);
  EXPECT_EQ(recorder.until("set /vesk/s/end=1"),
            (Lines{"set /vesk/s/a=2", "set /vesk/s/b=", "set /vesk/s/new=", "set /vesk/s/a=3",
                   "set /vesk/s/end=1"}));
  std::string value;
  ASSERT_EQ(store_->getParamValue("/vesk/s/a", value), 0);
  EXPECT_EQ(value, "3");
}

TEST_P(WatchContract, ChangesOfOtherThreadsArriveOncePerWriteInTheOrderOfTheWrites) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 40;
  WatchRecorder recorder;
  const auto subscription = watch("/vesk/t/", recorder);
  ASSERT_TRUE(subscription);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(set("/vesk/t/own" + std::to_string(t), std::to_string(i)), 0);
        EXPECT_EQ(set("/vesk/t/shared", std::to_string(t) + "." + std::to_string(i)), 0);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  ASSERT_EQ(set("/vesk/t/end", "1"), 0);
  const Lines lines = recorder.until("set /vesk/t/end=1");
  std::vector<int> next(kThreads, 0);
  std::vector<int> nextShared(kThreads, 0);
  std::string lastShared;
  for (const auto& line : lines) {
    for (int t = 0; t < kThreads; ++t) {
      const std::string own = "set /vesk/t/own" + std::to_string(t) + "=";
      if (line.compare(0, own.size(), own) == 0) {
        EXPECT_EQ(line.substr(own.size()), std::to_string(next[t]++)) << line;
      }
    }
    const std::string shared = "set /vesk/t/shared=";
    if (line.compare(0, shared.size(), shared) == 0) {
      lastShared = line.substr(shared.size());
      const int t = std::stoi(lastShared);
      EXPECT_EQ(lastShared, std::to_string(t) + "." + std::to_string(nextShared[t]++));
    }
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kWrites));
  EXPECT_EQ(nextShared, std::vector<int>(kThreads, kWrites));
  std::string stored;
  ASSERT_EQ(store_->getParamValue("/vesk/t/shared", stored), 0);
  EXPECT_EQ(lastShared, stored) << "the last change told is the last write kept";
}

// A batch's changes arrive after its commit, all of them; among themselves in any order (a store
// may tell them in the order it keeps its keys), as each path is written once here.
TEST_P(WatchContract, ABatchArrivesWholeAfterItsCommitAndAnAbortedOneNever) {
  if (!hasBatches()) GTEST_SKIP() << "this backend has no batches";
  constexpr int kWrites = 50;
  ASSERT_EQ(set("/vesk/b/old", "o"), 0);
  WatchRecorder recorder;
  std::atomic<int> unseen{0};  // changes told before the store held all of their batch
  recorder.inside([&](const Change& change) {
    if (change.path == "/vesk/b/end") return;
    std::string value;
    if (store_->getParamValue("/vesk/b/p" + std::to_string(kWrites - 1), value) != 0 ||
        store_->getParamValue("/vesk/b/old", value) != VeskSetting::kStoreNoSuchParam) {
      ++unseen;
    }
  });
  const auto subscription = watch("/vesk/b/", recorder);
  ASSERT_TRUE(subscription);
  std::unique_ptr<SettingBackend::Batch> batch;
  ASSERT_EQ(store_->beginBatch(batch), 0);
  ASSERT_EQ(set(*batch, "/vesk/b/gone", "1"), 0);
  batch.reset();
  ASSERT_EQ(store_->beginBatch(batch), 0);
  for (int i = 0; i < kWrites; ++i) {
    ASSERT_EQ(set(*batch, "/vesk/b/p" + std::to_string(i), "v"), 0);
  }
  ASSERT_EQ(batch->delParam("/vesk/b/old"), 0);
  ASSERT_EQ(batch->commit(), 0);
  batch.reset();
  ASSERT_EQ(set("/vesk/b/end", "1"), 0);
  Lines expected;
  for (int i = 0; i < kWrites; ++i) expected.push_back("set /vesk/b/p" + std::to_string(i) + "=v");
  expected.push_back("unset /vesk/b/old");
  std::sort(expected.begin(), expected.end());
  Lines lines = recorder.until("set /vesk/b/end=1");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "set /vesk/b/end=1");
  lines.pop_back();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(unseen.load(), 0);
}

TEST_P(WatchContract, ASubscriberThatBlocksHoldsUpNoWriterAndGetsOneResyncForWhatItMissed) {
  const int writes = static_cast<int>(VeskSetting::kWatchQueueBound) + 100;
  std::mutex gate;
  std::unique_lock<std::mutex> closed(gate);
  std::atomic<bool> held{false};
  WatchRecorder recorder, witness;
  recorder.inside([&](const Change&) {
    held = true;
    std::lock_guard<std::mutex> wait(gate);
  });
  const auto subscription = watch("/vesk/s/", recorder);
  const auto watching = watch("/vesk/s/", witness);
  ASSERT_TRUE(subscription && watching);
  ASSERT_EQ(set("/vesk/s/first", "1"), 0);
  while (!held) std::this_thread::yield();
  // In batches where there are any, so that the slower stores write all of it quickly.
  const bool batches = hasBatches();
  std::unique_ptr<SettingBackend::Batch> batch;
  for (int i = 0; i < writes; ++i) {
    if (batches && i % 1000 == 0) {
      ASSERT_EQ(store_->beginBatch(batch), 0);
    }
    const std::string path = "/vesk/s/p" + std::to_string(i);
    ASSERT_EQ(batch ? set(*batch, path, std::to_string(i)) : set(path, std::to_string(i)), 0);
    if (batches && (i % 1000 == 999 || i == writes - 1)) {
      ASSERT_EQ(batch->commit(), 0);
      batch.reset();
    }
  }
  ASSERT_EQ(set("/vesk/s/end", "1"), 0);  // every write was acknowledged while the callback held
  // A store that reads its changes on a thread of its own has read them for the held subscriber
  // too once the other one has been told of them all; a little later, to be sure.
  witness.until("set /vesk/s/end=1");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  closed.unlock();
  // The resync may stand for the end too; a write after the first of the two is told after all
  // that the subscriber is told of the writes before it.
  recorder.untilAny({"set /vesk/s/end=1", "resync /vesk/s/"});
  ASSERT_EQ(set("/vesk/s/after", "1"), 0);
  const Lines lines = recorder.until("set /vesk/s/after=1");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "set /vesk/s/after=1");
  int resyncs = 0;
  for (const auto& line : lines) resyncs += line == "resync /vesk/s/" ? 1 : 0;
  EXPECT_EQ(resyncs, 1);
  EXPECT_LT(lines.size(), static_cast<std::size_t>(writes));
}

// The queue's bound exactly: a held subscriber that falls kWatchQueueBound changes behind is told
// every one of them, and one that falls one change further gets a resync in their place.
TEST_P(WatchContract, TheQueueHoldsExactlyItsBound) {
  for (const std::size_t behind :
       {VeskSetting::kWatchQueueBound, VeskSetting::kWatchQueueBound + 1}) {
    SCOPED_TRACE("changes queued: " + std::to_string(behind));
    const std::string group = "/vesk/q" + std::to_string(behind) + "/";
    std::mutex gate;
    std::unique_lock<std::mutex> closed(gate);
    std::atomic<bool> held{false};
    WatchRecorder recorder, witness;
    recorder.inside([&](const Change& change) {
      if (change.path != group + "first") return;
      held = true;
      std::lock_guard<std::mutex> wait(gate);
    });
    const auto subscription = watch(group, recorder);
    const auto watching = watch(group, witness);
    ASSERT_TRUE(subscription && watching);
    ASSERT_EQ(set(group + "first", "1"), 0);
    while (!held) std::this_thread::yield();
    std::unique_ptr<SettingBackend::Batch> batch;
    if (hasBatches()) {
      ASSERT_EQ(store_->beginBatch(batch), 0);
    }
    for (std::size_t i = 0; i + 1 < behind; ++i) {
      const std::string path = group + "p" + std::to_string(i);
      ASSERT_EQ(batch ? set(*batch, path, "v") : set(path, "v"), 0);
    }
    if (batch) {
      ASSERT_EQ(batch->commit(), 0);
      batch.reset();
    }
    ASSERT_EQ(set(group + "end", "1"), 0);  // the last of the changes queued behind the held one
    witness.until("set " + group + "end=1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    closed.unlock();
    // The queue's last change, or the resync that stands for all of it, ends what is told.
    const auto deadline = std::chrono::steady_clock::now() + kWatchPatience;
    Lines lines = recorder.lines();
    while (std::find(lines.begin(), lines.end(), "set " + group + "end=1") == lines.end() &&
           std::find(lines.begin(), lines.end(), "resync " + group) == lines.end() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lines = recorder.lines();
    }
    const bool resynced = std::count(lines.begin(), lines.end(), "resync " + group) > 0;
    EXPECT_EQ(resynced, behind > VeskSetting::kWatchQueueBound);
    EXPECT_EQ(lines.size(), resynced ? 2 : behind + 1);
  }
}

TEST_P(WatchContract, ASubscriptionEndsFromItsOwnCallbackAndTellsNothingMore) {
  WatchRecorder recorder;
  std::unique_ptr<Subscription> subscription;
  std::atomic<int> told{0};
  std::atomic<bool> ended{false};  // set once the reset has finished writing the holder
  recorder.inside([&](const Change&) {
    ++told;
    subscription.reset();
    ended = true;
  });
  subscription = watch("/vesk/e/", recorder);
  ASSERT_TRUE(subscription);
  WatchRecorder witness;  // a second subscription, to know when the later writes were told
  const auto watching = watch("/vesk/e/", witness);
  ASSERT_EQ(set("/vesk/e/a", "1"), 0);
  ASSERT_EQ(set("/vesk/e/b", "2"), 0);
  ASSERT_EQ(set("/vesk/e/c", "3"), 0);
  EXPECT_EQ(witness.until("set /vesk/e/c=3").size(), 3u);
  const auto deadline = std::chrono::steady_clock::now() + kWatchPatience;
  while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(ended.load()) << "the callback did not end its own subscription";
  EXPECT_EQ(told.load(), 1);
  EXPECT_EQ(recorder.lines(), Lines{"set /vesk/e/a=1"});
}

TEST_P(WatchContract, EndingASubscriptionWaitsForTheCallbackInProgress) {
  WatchRecorder recorder;
  std::atomic<bool> entered{false}, release{false}, finished{false};
  recorder.inside([&](const Change&) {
    entered = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  auto subscription = watch("/vesk/w/", recorder);
  ASSERT_TRUE(subscription);
  ASSERT_EQ(set("/vesk/w/a", "1"), 0);
  while (!entered) std::this_thread::yield();
  std::atomic<bool> ended{false};
  std::thread ender([&] {
    subscription.reset();
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ended.load()) << "the end did not wait for the callback";
  release = true;
  ender.join();
  EXPECT_TRUE(finished.load());
}

TEST_P(WatchContract, ACallbackMayWriteToTheStore) {
  WatchRecorder source, echo;
  source.inside([&](const Change& change) {
    EXPECT_EQ(store_->modParam("/vesk/echo/" + change.path.substr(10), {{"value", change.value}}),
              0);
  });
  const auto onSource = watch("/vesk/src/", source);
  const auto onEcho = watch("/vesk/echo/", echo);
  ASSERT_EQ(set("/vesk/src/a", "1"), 0);
  EXPECT_EQ(echo.until("set /vesk/echo/a=1"), Lines{"set /vesk/echo/a=1"});
}

TEST_P(WatchContract, ASubscriptionMayOutliveItsStore) {
  WatchRecorder recorder;
  auto subscription = watch("/vesk/o/", recorder);
  ASSERT_TRUE(subscription);
  ASSERT_EQ(set("/vesk/o/a", "1"), 0);
  EXPECT_EQ(recorder.until("set /vesk/o/a=1"), Lines{"set /vesk/o/a=1"});
  store_.reset();
  subscription.reset();
}

INSTANTIATE_TEST_SUITE_P(Backends, WatchContract,
                         ::testing::ValuesIn(vesk_test::contractBackends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
