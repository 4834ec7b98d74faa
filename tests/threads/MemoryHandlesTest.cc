// The in-memory store's batch and snapshot handles: the writers' turn a batch holds and gives back
// (at its commit, or when it is destroyed without one), the ended batch that answers kStoreFailed
// and changes nothing, the plain reads of the thread that holds a batch, and a snapshot whose reads
// stay at its state, without taking the lock again, while writers of other threads wait for it.
//
// A handle that failed to give back what it holds shows as a thread that never ends (the test
// program's timeout); the short pauses below give a waiting writer time to be waiting, and can only
// miss a fault, never report one that is not there.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MemoryBackend.h"
#include "Setting.h"

namespace {

using VeskSetting::MemoryBackend;
using VeskSetting::SettingBackend;
using VeskSetting::Status;

constexpr auto kPause = std::chrono::milliseconds(50);

std::string valueOf(SettingBackend& store, const std::string& path) {
  std::string value;
  const Status status = store.getParamValue(path, value);
  return status.ok() ? value : "(code " + std::to_string(status.code()) + ")";
}

std::string valueOf(SettingBackend::Snapshot& snapshot, const std::string& path) {
  std::string value;
  const Status status = snapshot.getParamValue(path, value);
  return status.ok() ? value : "(code " + std::to_string(status.code()) + ")";
}

VeskSetting::Position newest(SettingBackend& store) {
  VeskSetting::HistoryBounds bounds;
  EXPECT_EQ(store.historyBounds(bounds), 0);
  return bounds.newest;
}

// Runs write on a thread of its own; finished() tells whether it has returned, and join() waits
// for it.
class Writer {
 public:
  explicit Writer(std::function<int()> write)
      : thread_([this, write = std::move(write)] {
          code_ = write();
          done_ = true;
        }) {}
  ~Writer() {
    if (thread_.joinable()) thread_.join();
  }
  bool finished() const { return done_.load(); }
  int join() {
    thread_.join();
    return code_;
  }

 private:
  std::atomic<bool> done_{false};
  int code_ = -1;
  std::thread thread_;
};

TEST(MemoryHandles, ABatchDestroyedWithoutCommitGivesBackTheTurnAndLeavesNothing) {
  MemoryBackend store;
  ASSERT_EQ(store.modParam("/vesk/a/p", {{"value", "before"}}), 0);
  const VeskSetting::Position start = newest(store);
  std::unique_ptr<SettingBackend::Batch> batch;
  ASSERT_EQ(store.beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/a/p", {{"value", "batch"}}), 0);
  ASSERT_EQ(batch->modParam("/vesk/b/new", {{"value", "batch"}}), 0);
  ASSERT_EQ(batch->delGroup("/vesk/a/"), 0);

  Writer other([&] { return store.modParam("/vesk/a/q", {{"value", "other"}}).code(); });
  std::this_thread::sleep_for(kPause);
  EXPECT_FALSE(other.finished()) << "a write went through while a batch held the writers' turn";
  batch.reset();
  EXPECT_EQ(other.join(), 0);

  EXPECT_EQ(valueOf(store, "/vesk/a/p"), "before");
  EXPECT_EQ(valueOf(store, "/vesk/a/q"), "other");
  EXPECT_EQ(valueOf(store, "/vesk/b/new"),
            "(code " + std::to_string(VeskSetting::kStoreNoSuchGroup) + ")");
  EXPECT_EQ(newest(store), start + 1);  // the other write's change set alone
  // The turn is free for the next batch too.
  ASSERT_EQ(store.beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/a/p", {{"value", "second"}}), 0);
  EXPECT_EQ(batch->commit(), 0);
  EXPECT_EQ(valueOf(store, "/vesk/a/p"), "second");
}

TEST(MemoryHandles, ACommittedBatchGivesBackTheTurnAndAnswersEveryCallWithFailure) {
  MemoryBackend store;
  ASSERT_EQ(store.modParam("/vesk/a/p", {{"value", "before"}}), 0);
  const VeskSetting::Position start = newest(store);
  std::unique_ptr<SettingBackend::Batch> batch;
  ASSERT_EQ(store.beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/a/p", {{"value", "one"}}), 0);
  ASSERT_EQ(batch->modParam("/vesk/a/q", {{"value", "two"}}), 0);
  ASSERT_EQ(batch->commit(), 0);
  EXPECT_EQ(valueOf(store, "/vesk/a/p"), "one");
  EXPECT_EQ(valueOf(store, "/vesk/a/q"), "two");
  EXPECT_EQ(newest(store), start + 1);  // the batch is one change set

  // The commit gave the turn back although the handle lives on: another thread writes, and so
  // does this one.
  Writer other([&] { return store.modParam("/vesk/a/r", {{"value", "other"}}).code(); });
  EXPECT_EQ(other.join(), 0);
  ASSERT_EQ(store.modParam("/vesk/a/s", {{"value", "own"}}), 0);
  const VeskSetting::Position after = newest(store);
  VeskSetting::HistoryRetention retention;
  ASSERT_EQ(store.historyRetention(retention), 0);

  std::string value;
  std::list<std::string> first, second;
  std::vector<VeskSetting::HistoryEntry> entries;
  VeskSetting::HistoryBounds bounds;
  VeskSetting::HistoryRetention changed = retention;
  changed.maxValueBytes = retention.maxValueBytes + 1;
  VeskSetting::Precondition condition;
  condition.kind = VeskSetting::Precondition::Kind::kAbsent;
  condition.path = "/vesk/a/none";
  const std::vector<std::pair<const char*, std::function<Status()>>> calls = {
      {"modParam",
       [&] {
         return batch->modParam("/vesk/a/p", {{"value", "late"}});
       }},
      {"modParam of a bad path",
       [&] {
         return batch->modParam("bad", {{"value", "late"}});
       }},
      {"delParam", [&] { return batch->delParam("/vesk/a/q"); }},
      {"delGroup", [&] { return batch->delGroup("/vesk/a/"); }},
      {"expect", [&] { return batch->expect(condition); }},
      {"setHistoryRetention", [&] { return batch->setHistoryRetention(changed); }},
      {"commit", [&] { return batch->commit(); }},
      {"getParamValue", [&] { return batch->getParamValue("/vesk/a/p", value); }},
      {"getGroupSubGroups", [&] { return batch->getGroupSubGroups("/vesk/", first); }},
      {"getGroupParams", [&] { return batch->getGroupParams("/vesk/a/", first, second); }},
      {"history", [&] { return batch->history(VeskSetting::HistoryQuery(), entries); }},
      {"historyBounds", [&] { return batch->historyBounds(bounds); }},
      {"historyRetention", [&] { return batch->historyRetention(retention); }},
  };
  for (const auto& [name, call] : calls) {
    const Status status = call();
    EXPECT_EQ(status.code(), VeskSetting::kStoreFailed) << name;
    EXPECT_FALSE(status.text().empty()) << name;
  }
  EXPECT_TRUE(value.empty() && first.empty() && second.empty() && entries.empty());

  EXPECT_EQ(valueOf(store, "/vesk/a/p"), "one");
  EXPECT_EQ(valueOf(store, "/vesk/a/q"), "two");
  EXPECT_EQ(newest(store), after);
  VeskSetting::HistoryRetention now;
  ASSERT_EQ(store.historyRetention(now), 0);
  EXPECT_EQ(now.maxValueBytes, retention.maxValueBytes);
  // Destroying the ended batch gives back nothing more: the turn stays usable.
  batch.reset();
  ASSERT_EQ(store.beginBatch(batch), 0);
  EXPECT_EQ(batch->modParam("/vesk/a/p", {{"value", "next"}}), 0);
  EXPECT_EQ(batch->commit(), 0);
  EXPECT_EQ(valueOf(store, "/vesk/a/p"), "next");
}

TEST(MemoryHandles, APlainReadOfTheBatchsThreadSeesTheStoreWithoutTheBatch) {
  MemoryBackend store;
  ASSERT_EQ(store.modParam("/vesk/a/p", {{"value", "stored"}}), 0);
  ASSERT_EQ(store.modParam("/vesk/gone/x", {{"value", "stored"}}), 0);
  std::unique_ptr<SettingBackend::Batch> batch;
  ASSERT_EQ(store.beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/a/p", {{"value", "batch"}}), 0);
  ASSERT_EQ(batch->modParam("/vesk/b/n", {{"value", "batch"}}), 0);
  ASSERT_EQ(batch->delGroup("/vesk/gone/"), 0);

  std::string value;
  EXPECT_EQ(batch->getParamValue("/vesk/a/p", value), 0);
  EXPECT_EQ(value, "batch");
  EXPECT_EQ(batch->getParamValue("/vesk/gone/x", value), VeskSetting::kStoreNoSuchGroup);
  std::list<std::string> inBatch, plain;
  ASSERT_EQ(batch->getGroupSubGroups("/vesk/", inBatch), 0);
  EXPECT_EQ(inBatch, (std::list<std::string>{"/vesk/a/", "/vesk/b/"}));

  EXPECT_EQ(valueOf(store, "/vesk/a/p"), "stored");
  EXPECT_EQ(valueOf(store, "/vesk/gone/x"), "stored");
  EXPECT_EQ(store.getParamValue("/vesk/b/n", value), VeskSetting::kStoreNoSuchGroup);
  ASSERT_EQ(store.getGroupSubGroups("/vesk/", plain), 0);
  EXPECT_EQ(plain, (std::list<std::string>{"/vesk/a/", "/vesk/gone/"}));
  std::list<std::string> names, values;
  ASSERT_EQ(store.getGroupParams("/vesk/a/", names, values), 0);
  EXPECT_EQ(values, (std::list<std::string>{"stored"}));

  ASSERT_EQ(batch->commit(), 0);
  EXPECT_EQ(valueOf(store, "/vesk/a/p"), "batch");
  EXPECT_EQ(store.getParamValue("/vesk/gone/x", value), VeskSetting::kStoreNoSuchGroup);
}

// What the snapshot's thread sees of the store: every read a snapshot has.
struct Seen {
  std::string value;
  std::list<std::string> subGroups, names, values;
  VeskSetting::Position newest = 0;
  std::size_t entries = 0;
  std::size_t maxValueBytes = 0;

  bool operator==(const Seen& other) const {
    return value == other.value && subGroups == other.subGroups && names == other.names &&
           values == other.values && newest == other.newest && entries == other.entries &&
           maxValueBytes == other.maxValueBytes;
  }
};

Seen seenThrough(SettingBackend::Snapshot& snapshot) {
  Seen seen;
  EXPECT_EQ(snapshot.getParamValue("/vesk/a/p", seen.value), 0);
  EXPECT_EQ(snapshot.getGroupSubGroups("/vesk/", seen.subGroups), 0);
  EXPECT_EQ(snapshot.getGroupParams("/vesk/a/", seen.names, seen.values), 0);
  VeskSetting::HistoryBounds bounds;
  EXPECT_EQ(snapshot.historyBounds(bounds), 0);
  seen.newest = bounds.newest;
  std::vector<VeskSetting::HistoryEntry> entries;
  EXPECT_EQ(snapshot.history(VeskSetting::HistoryQuery(), entries), 0);
  seen.entries = entries.size();
  VeskSetting::HistoryRetention retention;
  EXPECT_EQ(snapshot.historyRetention(retention), 0);
  seen.maxValueBytes = retention.maxValueBytes;
  return seen;
}

// Each writer of another thread waits for the snapshot to end, while the snapshot's reads (taken
// with the writer waiting for the lock) stay at the pinned state; then the write is there.
TEST(MemoryHandles, ASnapshotStaysAtItsStateWhileAnotherThreadsWriteWaitsForIt) {
  const std::vector<std::pair<const char*, std::function<int(MemoryBackend&)>>> writers = {
      {"a write",
       [](MemoryBackend& store) {
         return store.modParam("/vesk/a/p", {{"value", "after"}}).code();
       }},
      {"a removal", [](MemoryBackend& store) { return store.delParam("/vesk/b/q").code(); }},
      {"a batch's commit",
       [](MemoryBackend& store) {
         std::unique_ptr<SettingBackend::Batch> batch;
         if (const int code = store.beginBatch(batch).code(); code != 0) return code;
         if (const int code = batch->modParam("/vesk/a/p", {{"value", "after"}}).code(); code != 0)
           return code;
         if (const int code = batch->modParam("/vesk/c/n", {{"value", "after"}}).code(); code != 0)
           return code;
         return batch->commit().code();
       }},
      {"a retention change",
       [](MemoryBackend& store) {
         VeskSetting::HistoryRetention retention;
         if (const int code = store.historyRetention(retention).code(); code != 0) return code;
         retention.maxValueBytes += 1;
         return store.setHistoryRetention(retention).code();
       }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    MemoryBackend store;
    ASSERT_EQ(store.modParam("/vesk/a/p", {{"value", "before"}}), 0);
    ASSERT_EQ(store.modParam("/vesk/b/q", {{"value", "before"}}), 0);
    std::unique_ptr<SettingBackend::Snapshot> snapshot;
    ASSERT_EQ(store.beginSnapshot(snapshot), 0);
    const Seen pinned = seenThrough(*snapshot);
    EXPECT_EQ(pinned.value, "before");

    Writer other([&store, &write = write] { return write(store); });
    std::this_thread::sleep_for(kPause);
    EXPECT_FALSE(other.finished()) << "it went through while a snapshot held the lock";
    EXPECT_EQ(seenThrough(*snapshot), pinned);
    snapshot.reset();
    EXPECT_EQ(other.join(), 0);

    ASSERT_EQ(store.beginSnapshot(snapshot), 0);
    EXPECT_FALSE(seenThrough(*snapshot) == pinned) << "the change is not seen after the snapshot";
    snapshot.reset();
  }
}

// Snapshots of one store on several threads share the lock: each opens while the others hold
// theirs, and sees the same state.
TEST(MemoryHandles, SnapshotsOfSeveralThreadsAreHeldAtOnce) {
  constexpr int kThreads = 4;
  MemoryBackend store;
  ASSERT_EQ(store.modParam("/vesk/a/p", {{"value", "shared"}}), 0);
  std::atomic<int> holding{0};
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::unique_ptr<SettingBackend::Snapshot> snapshot;
      if (store.beginSnapshot(snapshot) != 0) {
        ++faults;
        ++holding;
        return;
      }
      ++holding;
      while (holding.load() < kThreads) std::this_thread::yield();
      if (valueOf(*snapshot, "/vesk/a/p") != "shared") ++faults;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(holding.load(), kThreads);
}

}  // namespace
