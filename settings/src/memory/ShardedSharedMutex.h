// ShardedSharedMutex: a reader-writer lock for data that is read far more often than written, whose
// readers on different threads do not write to a common cache line and whose writers cost little
// more than one mutex. It meets the standard's SharedMutex requirements, so std::shared_lock and
// std::unique_lock hold it.
//
// Readers count themselves in a row of slots, one cache line each; a thread always counts in the
// same slot (its number from ThreadSlot.h, distinct among the threads alive at once), so readers
// on up to slots() threads share no line they write. A reader then reads the writer flag, a line
// that only writers write. A writer takes the writers' mutex, raises the flag and waits until every
// slot counts no reader: a write costs the mutex, the flag and one read of each slot, and takes no
// slot's lock. A reader that finds the flag raised steps out of its slot and waits for the writer's
// mutex before it tries again, so writers are not starved by a stream of readers. Waits sleep after
// a short spin.
//
// Rules as for std::shared_mutex: a thread unlocks what it locked, on the same thread, and takes
// no lock of the same object recursively. It is a lock to clang's thread-safety analysis, and
// ShardedWriteLock holds it exclusively for a scope. Internal to the settings library.

#ifndef VESK_SETTING_SHARDED_SHARED_MUTEX_H_
#define VESK_SETTING_SHARDED_SHARED_MUTEX_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "ThreadAnnotations.h"
#include "ThreadSlot.h"

namespace VeskSetting {

class CAPABILITY("mutex") ShardedSharedMutex {
 public:
  // One slot per hardware thread, rounded up to a power of two, at most kDefaultSlots: a write
  // reads every slot's line, and past that many the writer pays more for the lines than readers
  // that share a slot pay for sharing it.
  ShardedSharedMutex()
      : ShardedSharedMutex(
            std::min<std::size_t>(std::thread::hardware_concurrency(), kDefaultSlots)) {}
  explicit ShardedSharedMutex(std::size_t wantedSlots)
      : mask_(roundUp(std::clamp<std::size_t>(wantedSlots, 1, kMaxSlots)) - 1),
        slots_(std::make_unique<Slot[]>(mask_ + 1)) {}

  ShardedSharedMutex(const ShardedSharedMutex&) = delete;
  ShardedSharedMutex& operator=(const ShardedSharedMutex&) = delete;

  void lock() ACQUIRE() {
    writers_.lock();
    writing_.store(true, std::memory_order_seq_cst);
    for (std::size_t i = 0; i <= mask_; ++i) waitUntilEmpty(slots_[i].readers);
  }
  void unlock() RELEASE() {
    writing_.store(false, std::memory_order_release);
    writers_.unlock();
  }

  void lock_shared() ACQUIRE_SHARED() {
    std::atomic<long>& readers = slots_[threadSlot() & mask_].readers;
    for (;;) {
      readers.fetch_add(1, std::memory_order_seq_cst);
      if (!writing_.load(std::memory_order_seq_cst)) return;
      leave(readers);
      // Waits out the writer; the next writer, if any, raises the flag again before it waits.
      std::lock_guard<std::mutex> turn(writers_);
    }
  }
  void unlock_shared() RELEASE_SHARED() { leave(slots_[threadSlot() & mask_].readers); }

  std::size_t slots() const { return mask_ + 1; }

 private:
  static constexpr std::size_t kMaxSlots = 64;
  static constexpr std::size_t kDefaultSlots = 8;
  static constexpr std::size_t kCacheLine = 64;
  static constexpr int kSpins = 128;

  struct alignas(kCacheLine) Slot {
    std::atomic<long> readers{0};
  };

  // A reader leaves its slot; a writer that may be waiting for that slot is woken. The writer
  // raises the flag before it looks at the slots and looks under drain_'s mutex, so either this
  // reader sees the flag or the writer sees the slot's new count.
  void leave(std::atomic<long>& readers) {
    readers.fetch_sub(1, std::memory_order_seq_cst);
    if (writing_.load(std::memory_order_seq_cst)) {
      { std::lock_guard<std::mutex> guard(drainMutex_); }
      drained_.notify_all();
    }
  }

  void waitUntilEmpty(const std::atomic<long>& readers) {
    for (int spin = 0; spin < kSpins; ++spin) {
      if (readers.load(std::memory_order_seq_cst) == 0) return;
    }
    std::unique_lock<std::mutex> guard(drainMutex_);
    drained_.wait(guard, [&] { return readers.load(std::memory_order_seq_cst) == 0; });
  }

  static std::size_t roundUp(std::size_t n) {
    std::size_t power = 1;
    while (power < n) power *= 2;
    return power;
  }

  const std::size_t mask_;
  const std::unique_ptr<Slot[]> slots_;
  // Raised while a writer holds the lock or waits for it; every reader reads it, writers alone
  // write it, so it has a line of its own.
  alignas(kCacheLine) std::atomic<bool> writing_{false};
  alignas(kCacheLine) std::mutex writers_;  // held by the writer for the whole write
  std::mutex drainMutex_;                   // with drained_: a writer sleeps for readers to leave
  std::condition_variable drained_;
};

// Holds a ShardedSharedMutex exclusively for its lifetime.
class SCOPED_CAPABILITY ShardedWriteLock {
 public:
  explicit ShardedWriteLock(ShardedSharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~ShardedWriteLock() RELEASE() { mutex_.unlock(); }
  ShardedWriteLock(const ShardedWriteLock&) = delete;
  ShardedWriteLock& operator=(const ShardedWriteLock&) = delete;

 private:
  ShardedSharedMutex& mutex_;
};

// Holds a ShardedSharedMutex shared for its lifetime.
class SCOPED_CAPABILITY ShardedReadLock {
 public:
  explicit ShardedReadLock(ShardedSharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ShardedReadLock() RELEASE() { mutex_.unlock_shared(); }
  ShardedReadLock(const ShardedReadLock&) = delete;
  ShardedReadLock& operator=(const ShardedReadLock&) = delete;

 private:
  ShardedSharedMutex& mutex_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_SHARDED_SHARED_MUTEX_H_
