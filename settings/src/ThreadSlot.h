// The calling thread's slot number, for every object that spreads its state over slots so that
// threads on different slots touch different cache lines. A thread is dealt the lowest number that
// no living thread holds on its first call, keeps it for every call after, and gives it back when
// it ends: so the threads alive at one time hold distinct numbers, 0 to their count less one,
// however many threads came and went before them (numbers dealt in turn would wrap around and put a
// new thread on the slot of one that lives on). The number is a plain word in the thread's static
// TLS block, so that reaching it is one load rather than a call. Sharing a slot is never wrong,
// only slower: the objects that use slots stay correct whatever numbers threads hold. Internal to
// the settings library.

#ifndef VESK_SETTING_THREAD_SLOT_H_
#define VESK_SETTING_THREAD_SLOT_H_

#include <cstddef>
#include <mutex>

namespace VeskSetting {
namespace thread_slot_detail {

// Which numbers living threads hold. Constant-initialised and trivially destroyed, so that it
// serves threads that end after static destructors, and dealing allocates nothing.
struct Dealer {
  static constexpr std::size_t kNumbers = 1024;
  std::mutex mutex;
  bool held[kNumbers] = {};
};

inline Dealer& dealer() {
  static Dealer shared;
  return shared;
}

// A thread's number, given back when the thread ends.
struct HeldNumber {
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t number = kNone;
  HeldNumber() = default;
  HeldNumber(const HeldNumber&) = delete;
  HeldNumber& operator=(const HeldNumber&) = delete;
  ~HeldNumber() {
    if (number == kNone) return;
    Dealer& numbers = dealer();
    const std::lock_guard<std::mutex> lock(numbers.mutex);
    numbers.held[number] = false;
  }
};

// Deals the calling thread the lowest free number, once: the slow path of threadSlot. Past
// kNumbers living threads, the last number is shared by the rest.
__attribute__((noinline)) inline std::size_t deal() {
  static thread_local HeldNumber held;
  if (held.number != HeldNumber::kNone) return held.number;
  Dealer& numbers = dealer();
  const std::lock_guard<std::mutex> lock(numbers.mutex);
  std::size_t number = 0;
  while (number < Dealer::kNumbers && numbers.held[number]) ++number;
  if (number == Dealer::kNumbers) return number - 1;
  numbers.held[number] = true;
  held.number = number;
  return number;
}

}  // namespace thread_slot_detail

inline std::size_t threadSlot() {
  static thread_local std::size_t slot __attribute__((tls_model("initial-exec"))) = 0;
  if (slot == 0) slot = thread_slot_detail::deal() + 1;
  return slot - 1;
}

}  // namespace VeskSetting

#endif  // VESK_SETTING_THREAD_SLOT_H_
