/*
 * Replaces the global array forms of new and delete so that a test can make a chosen allocation
 * fail. Both forms of new ask shouldFail(), which works on a shared atomic countdown set by the
 * arming functions, and then take memory from malloc, which delete[] returns with free.
 */
#include "ArrayNewFailure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vesk_test {
namespace {

std::atomic<long> countdown{-1};  // -1: disarmed
std::atomic<bool> persistent{false};
std::atomic<bool> failed{false};

bool shouldFail() {
  long left = countdown.load();
  while (left >= 0) {
    // In persistent mode the count stays at 0, so later allocations fail too.
    if (left == 0 && persistent) {
      failed = true;
      return true;
    }
    // A failed exchange reloads left and the loop tests it again. After failArrayNewAfter(2), two
    // calls take 2 to 0 and succeed; the third takes 0 to -1, fails and so disarms.
    if (countdown.compare_exchange_weak(left, left - 1)) {
      if (left > 0) return false;
      failed = true;
      return true;
    }
  }
  return false;
}

// malloc(0) may return null, which operator new[] would take for exhaustion.
void* allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

}  // namespace

void failArrayNewAfter(long successes) {
  failed = false;
  persistent = false;
  countdown = successes;
}

void failArrayNewFrom(long successes) {
  failed = false;
  persistent = true;
  countdown = successes;
}

void disarmArrayNewFailure() {
  countdown = -1;
  persistent = false;
}

bool arrayNewFailed() { return failed; }

}  // namespace vesk_test

// GCC takes free() in a replaced operator delete[] for a mismatch with new[]; here the pair is
// malloc and free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new[](std::size_t size) {
  void* memory = vesk_test::shouldFail() ? nullptr : vesk_test::allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return vesk_test::shouldFail() ? nullptr : vesk_test::allocate(size);
}

void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
