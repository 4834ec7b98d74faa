// The calling thread's slot number: threads are dealt numbers in turn, 0, 1, 2, ..., on their
// first call, and keep theirs for every call after, for every object that spreads its state over
// slots so that threads on different slots touch different cache lines. The number is a plain
// word in the thread's static TLS block, so that reaching it is one load rather than a call.
// Internal to the settings library.

#ifndef VESK_SETTING_THREAD_SLOT_H_
#define VESK_SETTING_THREAD_SLOT_H_

#include <atomic>
#include <cstddef>

namespace VeskSetting {

inline std::size_t threadSlot() {
  static std::atomic<std::size_t> dealt{0};
  static thread_local std::size_t slot __attribute__((tls_model("initial-exec"))) = 0;
  if (slot == 0) slot = dealt.fetch_add(1, std::memory_order_relaxed) + 1;
  return slot - 1;
}

}  // namespace VeskSetting

#endif  // VESK_SETTING_THREAD_SLOT_H_
