// WriteTurns: the writers of one process take turns here, one at a time and first come, first
// served, each waiting a bounded time for its turn. Serving in order matters: a writer that
// writes in a loop must not take the turn again ahead of those already waiting. A turn is held by
// a movable Turn and may be given back from any thread.

#ifndef VESK_SETTING_WRITE_TURNS_H_
#define VESK_SETTING_WRITE_TURNS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace VeskSetting {

class WriteTurns {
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
    friend class WriteTurns;
    explicit Turn(WriteTurns* turns) : turns_(turns) {}
    void giveBack() {
      if (turns_ != nullptr) turns_->giveBack();
      turns_ = nullptr;
    }

    WriteTurns* turns_ = nullptr;
  };

  // Waits at most timeout for the turn; true with turn holding it, false when it did not come.
  bool take(std::chrono::milliseconds timeout, Turn& turn) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = next_++;
    if (!changed_.wait_for(lock, timeout, [&] { return serving_ == ticket; })) {
      abandoned_.insert(ticket);
      return false;
    }
    turn = Turn(this);
    return true;
  }

 private:
  void giveBack() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++serving_;
      for (auto skip = abandoned_.find(serving_); skip != abandoned_.end();
           skip = abandoned_.find(serving_)) {
        abandoned_.erase(skip);
        ++serving_;
      }
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_ = 0;             // the ticket the next writer draws
  std::uint64_t serving_ = 0;          // the ticket whose turn it is
  std::set<std::uint64_t> abandoned_;  // tickets whose writers stopped waiting
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_WRITE_TURNS_H_
