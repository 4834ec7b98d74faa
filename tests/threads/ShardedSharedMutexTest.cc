// The reader-writer lock of the in-memory store: writers exclude readers and each other whatever
// slots the threads read through, and readers hold it at the same time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "ShardedSharedMutex.h"

namespace {

using VeskSetting::ShardedSharedMutex;

// Writers bump two counters apart from each other; a reader that ever sees them differ, or a
// total short of every bump, saw a writer that was not alone.
TEST(ShardedSharedMutex, WritersExcludeReadersAndEachOther) {
  ShardedSharedMutex mutex(4);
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
        std::unique_lock<ShardedSharedMutex> lock(mutex);
        ++first;
        std::this_thread::yield();
        ++second;
      }
    });
  }
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&] {
      while (writing.load()) {
        std::shared_lock<ShardedSharedMutex> lock(mutex);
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
TEST(ShardedSharedMutex, ReadersHoldItTogether) {
  ShardedSharedMutex mutex(2);
  std::mutex guard;
  std::condition_variable changed;
  int inside = 0;
  auto reader = [&](bool& sawOther) {
    std::shared_lock<ShardedSharedMutex> lock(mutex);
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

// A writer that found a reader inside sleeps until the reader leaves; readers that come while it
// waits wait behind it. Each of them must be woken: a wake-up lost would leave a thread asleep
// with the lock free, which the bounded waits here show.
TEST(ShardedSharedMutex, WritersAndReadersThatSleepAreWokenWhenTheLockFrees) {
  ShardedSharedMutex mutex(2);
  std::promise<void> readerInside;
  std::promise<void> readerMayLeave;
  std::thread longReader([&] {
    std::shared_lock<ShardedSharedMutex> lock(mutex);
    readerInside.set_value();
    readerMayLeave.get_future().wait();
  });
  readerInside.get_future().wait();
  std::atomic<bool> readerLeft{false};
  std::atomic<bool> writerSawReader{false};
  auto writer = std::async(std::launch::async, [&] {
    std::unique_lock<ShardedSharedMutex> lock(mutex);
    writerSawReader = !readerLeft.load();
  });
  // Long enough that the writer has given up spinning and sleeps, in all but a very slow run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::future<void>> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::async(std::launch::async, [&] {
      for (int read = 0; read < 100; ++read) std::shared_lock<ShardedSharedMutex> lock(mutex);
    }));
  }
  readerLeft = true;
  readerMayLeave.set_value();
  longReader.join();
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(writerSawReader.load());
  for (auto& reader : readers) {
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
}

}  // namespace
