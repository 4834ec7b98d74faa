// Many writer threads of one process on one SQLite store with a short busy timeout.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Setting.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

namespace {

using VeskSetting::SqliteBackend;

// The writers of one process take turns instead of racing for SQLite's polled lock, so a short
// busy timeout is enough for many threads that each write briefly.
TEST(SqliteConcurrency, WritersOfOneProcessAreNotStarvedByEachOther) {
  vesk_test::TempFolder folder;
  VeskSetting::SqliteOptions options;
  options.busyTimeout = std::chrono::milliseconds(200);
  std::shared_ptr<SqliteBackend> store;
  ASSERT_EQ(SqliteBackend::open(folder.file("writers.db"), store, options), 0);
  constexpr int kWriters = 8;
  constexpr int kWrites = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      for (int step = 0; step < kWrites; ++step) {
        const std::string path = "/vesk/w" + std::to_string(writer) + "/p" + std::to_string(step);
        if (store->modParam(path, {{"value", std::to_string(step)}}) != 0) ++failures;
      }
    });
  }
  for (auto& thread : writers) thread.join();
  EXPECT_EQ(failures.load(), 0) << VeskSetting::Setting::lastError();
}

// Writers of two stores on one file, as of two processes, each writing parameters with
// attributes (a write that reads before it writes): each transaction takes the write lock when it
// begins, so the other waits for it within the busy timeout and none is answered busy. A write
// that took the lock only at its first change would find the other's commit past its read and be
// answered busy at once, whatever the timeout.
TEST(SqliteConcurrency, WritersOfTwoStoresOnOneFileWaitForEachOtherInsteadOfFailing) {
  vesk_test::TempFolder folder;
  const std::string path = folder.file("two.db");
  std::shared_ptr<SqliteBackend> first, second;
  ASSERT_EQ(SqliteBackend::open(path, first), 0);
  ASSERT_EQ(SqliteBackend::open(path, second), 0);
  constexpr int kWrites = 300;
  std::atomic<int> busy{0}, failures{0};
  const auto writeAll = [&](SqliteBackend& store, int writer) {
    for (int step = 0; step < kWrites; ++step) {
      const std::string at = "/vesk/two/p" + std::to_string(step % 7);
      const int code = store
                           .modParam(at, {{"value", std::to_string(writer * kWrites + step)},
                                          {"unit", std::to_string(step)}})
                           .code();
      if (code == VeskSetting::kStoreBusy)
        ++busy;
      else if (code != 0)
        ++failures;
    }
  };
  std::thread one([&] { writeAll(*first, 0); });
  std::thread two([&] { writeAll(*second, 1); });
  one.join();
  two.join();
  EXPECT_EQ(busy.load(), 0) << VeskSetting::Setting::lastError();
  EXPECT_EQ(failures.load(), 0) << VeskSetting::Setting::lastError();
}

// Snapshots and group removals run beside writers: a snapshot's two walks of the store agree, and
// a group that is being removed and made again is seen whole or not at all.
TEST(SqliteConcurrency, SnapshotsAndRemovalsBesideWriters) {
  vesk_test::TempFolder folder;
  std::shared_ptr<SqliteBackend> store;
  ASSERT_EQ(SqliteBackend::open(folder.file("snapshots.db"), store), 0);
  constexpr int kParams = 30;
  const auto fill = [&] {
    std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
    if (store->beginBatch(batch) != 0) return false;
    bool ok = true;
    for (int i = 0; i < kParams; ++i) {
      ok = ok && batch->modParam("/vesk/cycle/g/p" + std::to_string(i), {{"value", "v"}}) == 0;
    }
    return batch->commit() == 0 && ok;
  };
  ASSERT_TRUE(fill());
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < 3; ++writer) {
    threads.emplace_back([&, writer] {
      for (int step = 0; !done.load(); ++step) {
        const std::string path = "/vesk/w" + std::to_string(writer) + "/p" + std::to_string(step);
        if (store->modParam(path, {{"value", std::to_string(step)}}) != 0) ++failures;
      }
    });
  }
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {
      std::unique_ptr<VeskSetting::SettingBackend::Snapshot> snapshot;
      const auto walk = [&](std::list<std::string>& out) {
        std::list<std::string> groups;
        if (snapshot->getGroupSubGroups("/vesk/", groups) != 0) return false;
        for (const auto& group : groups) {
          std::list<std::string> names, values;
          const int code = snapshot->getGroupParams(group, names, values).code();
          if (code != 0) return false;
          out.push_back(group + ":" + std::to_string(names.size()));
        }
        return true;
      };
      for (int round = 0; round < 30; ++round) {
        if (store->beginSnapshot(snapshot) != 0) {
          ++failures;
          continue;
        }
        std::list<std::string> first, second, names, values;
        const int code = snapshot->getGroupParams("/vesk/cycle/g/", names, values).code();
        const bool whole = code == 0 ? names.size() == static_cast<std::size_t>(kParams)
                                     : code == VeskSetting::kStoreNoSuchGroup;
        if (!walk(first) || !walk(second) || first != second || !whole) ++failures;
        snapshot.reset();
      }
    });
  }
  for (int cycle = 0; cycle < 40; ++cycle) {
    if (store->delGroup("/vesk/cycle/g/") != 0 || !fill()) ++failures;
  }
  for (std::size_t reader = 3; reader < threads.size(); ++reader) threads[reader].join();
  done = true;
  for (std::size_t writer = 0; writer < 3; ++writer) threads[writer].join();
  EXPECT_EQ(failures.load(), 0) << VeskSetting::Setting::lastError();
}

// Batches of several threads, each thread with a handle of its own, take the write turn in turn:
// a batch destroyed uncommitted gives it back and leaves nothing, so snapshots beside them see
// each thread's pair of parameters from one committed batch, never from a discarded one.
TEST(SqliteConcurrency, BatchesOfManyThreadsAreWholeAndDiscardedOnesLeaveNothing) {
  vesk_test::TempFolder folder;
  VeskSetting::SqliteOptions options;
  options.busyTimeout = std::chrono::milliseconds(2000);
  std::shared_ptr<SqliteBackend> store;
  ASSERT_EQ(SqliteBackend::open(folder.file("batches.db"), store, options), 0);
  constexpr int kWriters = 4;
  constexpr int kRounds = 40;
  const auto pathOf = [](int writer, const char* name) {
    return "/vesk/t" + std::to_string(writer) + "/" + name;
  };
  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] {
      for (int round = 0; round < kRounds; ++round) {
        std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
        if (store->beginBatch(batch) != 0) {
          ++failures;
          continue;
        }
        // Odd rounds are discarded: their values must never be seen.
        const std::map<std::string, std::string> value = {{"value", std::to_string(round)}};
        if (batch->modParam(pathOf(writer, "a"), value) != 0) ++failures;
        if (batch->modParam(pathOf(writer, "b"), value) != 0) ++failures;
        if (round % 2 == 0 && batch->commit() != 0) ++failures;
      }
      --writersLeft;
    });
  }
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {
      while (writersLeft.load() > 0) {
        std::unique_ptr<VeskSetting::SettingBackend::Snapshot> snapshot;
        if (store->beginSnapshot(snapshot) != 0) {
          ++failures;
          continue;
        }
        for (int writer = 0; writer < kWriters; ++writer) {
          std::string a, b;
          const int codeA = snapshot->getParamValue(pathOf(writer, "a"), a).code();
          const int codeB = snapshot->getParamValue(pathOf(writer, "b"), b).code();
          if (codeA != codeB || a != b) ++failures;
          if (codeA == 0 && std::stoi(a) % 2 != 0) ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << VeskSetting::Setting::lastError();
  for (int writer = 0; writer < kWriters; ++writer) {
    std::string value;
    ASSERT_EQ(store->getParamValue(pathOf(writer, "a"), value), 0);
    EXPECT_EQ(value, std::to_string(kRounds - 2));
  }
}

}  // namespace
