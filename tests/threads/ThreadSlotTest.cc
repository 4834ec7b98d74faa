// The slot numbers that spread per-thread state over cache lines: threads alive at the same time
// hold distinct numbers however many threads came and went before them, so that a thread that
// lives on never shares its slot with the threads started after it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ThreadSlot.h"

namespace {

using VeskSetting::threadSlot;

// Starts count threads that each take their slot and wait until all have, so that all are alive
// at once; answers the slots they held.
std::vector<std::size_t> slotsOfLivingThreads(std::size_t count) {
  std::mutex mutex;
  std::condition_variable allIn;
  std::vector<std::size_t> slots;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      const std::size_t slot = threadSlot();
      std::unique_lock<std::mutex> lock(mutex);
      slots.push_back(slot);
      allIn.notify_all();
      allIn.wait(lock, [&] { return slots.size() == count; });
    });
  }
  for (std::thread& thread : threads) thread.join();
  return slots;
}

TEST(ThreadSlot, ThreadsAliveTogetherHoldDistinctSlotsAfterManyHaveEnded) {
  const std::size_t mine = threadSlot();
  EXPECT_EQ(threadSlot(), mine) << "a thread keeps its slot";
  // Dealt in turn, the numbers would come round to this thread's again within a few rounds (the
  // stores take them modulo 8 or fewer slots).
  for (int round = 0; round < 40; ++round) {
    const std::vector<std::size_t> slots = slotsOfLivingThreads(3);
    std::set<std::size_t> distinct(slots.begin(), slots.end());
    distinct.insert(mine);
    ASSERT_EQ(distinct.size(), 4u) << "round " << round;
    // The threads that ended gave their numbers back: the living use the lowest ones.
    for (const std::size_t slot : distinct) EXPECT_LT(slot, 4u) << "round " << round;
  }
}

}  // namespace
