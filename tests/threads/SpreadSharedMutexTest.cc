// The reader-writer lock of the in-memory store: writers exclude readers and each other whatever
// slots the threads read through, and readers hold it at the same time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "SpreadSharedMutex.h"

namespace {

using VeskSetting::SpreadSharedMutex;

// Writers bump two counters apart from each other; a reader that ever sees them differ, or a
// total short of every bump, saw a writer that was not alone.
TEST(SpreadSharedMutex, WritersExcludeReadersAndEachOther) {
  SpreadSharedMutex mutex(4);
  long first = 0;
  long second = 0;
  std::atomic<long> torn{0};
  std::atomic<bool> writing{true};
  constexpr int kWriters = 3;
  constexpr int kBumps = 5000;

  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&] {
      for (int bump = 0; bump < kBumps; ++bump) {
        std::unique_lock<SpreadSharedMutex> lock(mutex);
        ++first;
        std::this_thread::yield();
        ++second;
      }
    });
  }
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&] {
      while (writing.load()) {
        std::shared_lock<SpreadSharedMutex> lock(mutex);
        if (first != second) torn.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < kWriters; ++i) threads[i].join();
  writing.store(false);
  for (std::size_t i = kWriters; i < threads.size(); ++i) threads[i].join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(first, long{kWriters} * kBumps);
  EXPECT_EQ(second, first);
}

// Two threads that hold the lock shared at once: each waits, bounded, to see the other inside.
TEST(SpreadSharedMutex, ReadersHoldItTogether) {
  SpreadSharedMutex mutex(2);
  std::mutex guard;
  std::condition_variable changed;
  int inside = 0;
  auto reader = [&](bool& sawOther) {
    std::shared_lock<SpreadSharedMutex> lock(mutex);
    std::unique_lock<std::mutex> waiting(guard);
    ++inside;
    changed.notify_all();
    sawOther = changed.wait_for(waiting, std::chrono::seconds(10), [&] { return inside == 2; });
  };
  bool firstSaw = false;
  bool secondSaw = false;
  std::thread one(reader, std::ref(firstSaw));
  std::thread two(reader, std::ref(secondSaw));
  one.join();
  two.join();
  EXPECT_TRUE(firstSaw);
  EXPECT_TRUE(secondSaw);
}

}  // namespace
