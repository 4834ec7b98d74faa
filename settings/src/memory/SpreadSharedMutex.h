// SpreadSharedMutex: a reader-writer lock for data that is read far more often than written, whose
// readers on different threads do not touch a common cache line. It meets the standard's
// SharedMutex requirements, so std::shared_lock and std::unique_lock hold it.
//
// It is a row of std::shared_mutex slots, one cache line each. A thread always reads through the
// same slot (threads are dealt slots in turn on their first read), so readers on up to slots()
// threads share nothing; a writer takes every slot, in order, and so excludes every reader and
// every other writer. Readers therefore scale with threads while a write costs one lock per slot.
//
// Rules as for std::shared_mutex: a thread unlocks what it locked, on the same thread, and takes
// no lock of the same object recursively. Internal to the settings library.

#ifndef VESK_SETTING_SPREAD_SHARED_MUTEX_H_
#define VESK_SETTING_SPREAD_SHARED_MUTEX_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <thread>

namespace VeskSetting {

class SpreadSharedMutex {
 public:
  // One slot per hardware thread, rounded up to a power of two, at most kMaxSlots.
  SpreadSharedMutex() : SpreadSharedMutex(std::thread::hardware_concurrency()) {}
  explicit SpreadSharedMutex(std::size_t wantedSlots)
      : mask_(roundUp(std::clamp<std::size_t>(wantedSlots, 1, kMaxSlots)) - 1),
        slots_(std::make_unique<Slot[]>(mask_ + 1)) {}

  SpreadSharedMutex(const SpreadSharedMutex&) = delete;
  SpreadSharedMutex& operator=(const SpreadSharedMutex&) = delete;

  void lock() {
    for (std::size_t i = 0; i <= mask_; ++i) slots_[i].mutex.lock();
  }
  void unlock() {
    for (std::size_t i = mask_ + 1; i-- > 0;) slots_[i].mutex.unlock();
  }

  void lock_shared() { slots_[threadSlot() & mask_].mutex.lock_shared(); }
  void unlock_shared() { slots_[threadSlot() & mask_].mutex.unlock_shared(); }

  std::size_t slots() const { return mask_ + 1; }

 private:
  static constexpr std::size_t kMaxSlots = 64;
  static constexpr std::size_t kCacheLine = 64;

  struct alignas(kCacheLine) Slot {
    std::shared_mutex mutex;
  };

  static std::size_t roundUp(std::size_t n) {
    std::size_t power = 1;
    while (power < n) power *= 2;
    return power;
  }

  // The calling thread's slot number, the same for every lock of the process; dealt on the
  // thread's first read. The number is a plain word in the thread's static TLS block, so that
  // reaching it is one load rather than a call, as every read and every release of one needs it.
  static std::size_t threadSlot() {
    static thread_local std::size_t slot __attribute__((tls_model("initial-exec"))) = 0;
    if (slot == 0) slot = dealt().fetch_add(1, std::memory_order_relaxed) + 1;
    return slot - 1;
  }
  static std::atomic<std::size_t>& dealt() {
    static std::atomic<std::size_t> count{0};
    return count;
  }

  const std::size_t mask_;
  const std::unique_ptr<Slot[]> slots_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_SPREAD_SHARED_MUTEX_H_
