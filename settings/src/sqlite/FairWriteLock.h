// FairWriteLock: the writers of one process take turns here, one at a time and first come, first
// served, each waiting a bounded time for its turn. Serving in order matters: a writer that
// writes in a loop must not take the turn again ahead of those already waiting. A turn is held by
// a movable Turn and may be given back from any thread.

#ifndef VESK_SETTING_FAIR_WRITE_LOCK_H_
#define VESK_SETTING_FAIR_WRITE_LOCK_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <set>

#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace VeskSetting {

class FairWriteLock {
 public:
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : turns_(other.turns_) { other.turns_ = nullptr; }
    Turn& operator=(Turn&& other) noexcept {
      if (this != &other) {
        giveBack();
        turns_ = other.turns_;
        other.turns_ = nullptr;
      }
      return *this;
    }
    ~Turn() { giveBack(); }

   private:
    friend class FairWriteLock;
    explicit Turn(FairWriteLock* turns) : turns_(turns) {}
    void giveBack() {
      if (turns_ != nullptr) turns_->giveBack();
      turns_ = nullptr;
    }

    FairWriteLock* turns_ = nullptr;
  };

  // Waits at most timeout for the turn; true with turn holding it, false when it did not come.
  [[nodiscard]] bool take(std::chrono::milliseconds timeout, Turn& turn) EXCLUDES(mutex_) {
    UniqueLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::uint64_t ticket = next_++;
    while (serving_ != ticket) {
      if (changed_.wait_until(lock.forWaiting(), deadline) == std::cv_status::timeout &&
          serving_ != ticket) {
        abandoned_.insert(ticket);
        return false;
      }
    }
    turn = Turn(this);
    return true;
  }

 private:
  void giveBack() EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      ++serving_;
      for (auto skip = abandoned_.find(serving_); skip != abandoned_.end();
           skip = abandoned_.find(serving_)) {
        abandoned_.erase(skip);
        ++serving_;
      }
    }
    changed_.notify_all();
  }

  Mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_ GUARDED_BY(mutex_) = 0;             // the ticket the next writer draws
  std::uint64_t serving_ GUARDED_BY(mutex_) = 0;          // the ticket whose turn it is
  std::set<std::uint64_t> abandoned_ GUARDED_BY(mutex_);  // tickets whose writers stopped waiting
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_FAIR_WRITE_LOCK_H_
