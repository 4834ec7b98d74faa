/*
 * Replaces the global allocation operators so that a test can fail one chosen request and count
 * live blocks. Every form of new passes one countdown before it reaches malloc or aligned_alloc,
 * and every form of delete ends in the same release function. The counters are process-wide, so
 * FailNthAllocation objects must not overlap: constructing one resets the countdown of another,
 * and destroying either disarms both.
 */
#include "CountdownAllocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vesk_test {
namespace {

std::atomic<long> countdown{0};  // 0: disarmed; n > 0: the n-th request from now fails
std::atomic<long> requestCount{0};
std::atomic<bool> failed{false};
// FailNthAllocation leaves this count alone, since blocks from before its construction may be
// freed afterwards.
std::atomic<long> live{0};

// Counts the request and tells whether it is the one chosen to fail.
bool failThisRequest() {
  requestCount.fetch_add(1, std::memory_order_relaxed);
  long left = countdown.load(std::memory_order_relaxed);
  // With the countdown at 2, the first request swaps 2 for 1 and succeeds, the second swaps 1 for
  // 0 and fails, and the third finds 0 and skips the loop. A failed exchange reloads left, so the
  // next pass works on the current value.
  while (left > 0) {
    if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left > 1) return false;
      failed.store(true, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

void* allocate(std::size_t size) noexcept {
  if (failThisRequest()) return nullptr;
  // malloc(0) may return null, which the throwing forms would report as std::bad_alloc, so an
  // empty request takes one byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) live.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  if (failThisRequest()) return nullptr;
  // A size of 20 with alignment 16 becomes (20 + 15) / 16 * 16 = 32; a size of 0 takes one whole
  // alignment.
  const std::size_t align = static_cast<std::size_t>(alignment);
  // aligned_alloc takes a size that is a multiple of the alignment.
  const std::size_t rounded = (size == 0 ? align : (size + align - 1) / align * align);
  void* block = std::aligned_alloc(align, rounded);
  if (block != nullptr) live.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* allocateOrThrow(std::size_t size) {
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  void* block = allocateAligned(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release(void* block) noexcept {
  // Deleting null is legal and must not lower the count, as no block was counted for it.
  if (block == nullptr) return;
  live.fetch_sub(1, std::memory_order_relaxed);
  // free takes blocks from both malloc and aligned_alloc, so the delete forms need not tell them
  // apart.
  std::free(block);
}

}  // namespace

FailNthAllocation::FailNthAllocation(long n) {
  failed.store(false);
  requestCount.store(0);
  // Zero or a negative n arms nothing, yet requests are still counted.
  countdown.store(n > 0 ? n : 0);
}

FailNthAllocation::~FailNthAllocation() { countdown.store(0); }

bool FailNthAllocation::happened() const { return failed.load(); }

long FailNthAllocation::requests() const { return requestCount.load(); }

long liveAllocations() { return live.load(); }

}  // namespace vesk_test

// Keeps the operators exported even in a build that hides symbols by default, so shared libraries
// can bind to them too.
#define VESK_REPLACEMENT __attribute__((visibility("default")))

VESK_REPLACEMENT void* operator new(std::size_t size) { return vesk_test::allocateOrThrow(size); }
VESK_REPLACEMENT void* operator new[](std::size_t size) { return vesk_test::allocateOrThrow(size); }
VESK_REPLACEMENT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return vesk_test::allocate(size);
}
VESK_REPLACEMENT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return vesk_test::allocate(size);
}
VESK_REPLACEMENT void* operator new(std::size_t size, std::align_val_t alignment) {
  return vesk_test::allocateAlignedOrThrow(size, alignment);
}
VESK_REPLACEMENT void* operator new[](std::size_t size, std::align_val_t alignment) {
  return vesk_test::allocateAlignedOrThrow(size, alignment);
}
VESK_REPLACEMENT void* operator new(std::size_t size, std::align_val_t alignment,
                                    const std::nothrow_t&) noexcept {
  return vesk_test::allocateAligned(size, alignment);
}
VESK_REPLACEMENT void* operator new[](std::size_t size, std::align_val_t alignment,
                                      const std::nothrow_t&) noexcept {
  return vesk_test::allocateAligned(size, alignment);
}

VESK_REPLACEMENT void operator delete(void* block) noexcept { vesk_test::release(block); }
VESK_REPLACEMENT void operator delete[](void* block) noexcept { vesk_test::release(block); }
VESK_REPLACEMENT void operator delete(void* block, const std::nothrow_t&) noexcept {
  vesk_test::release(block);
}
VESK_REPLACEMENT void operator delete[](void* block, const std::nothrow_t&) noexcept {
  vesk_test::release(block);
}
VESK_REPLACEMENT void operator delete(void* block, std::size_t) noexcept {
  vesk_test::release(block);
}
VESK_REPLACEMENT void operator delete[](void* block, std::size_t) noexcept {
  vesk_test::release(block);
}
VESK_REPLACEMENT void operator delete(void* block, std::align_val_t) noexcept {
  vesk_test::release(block);
}
VESK_REPLACEMENT void operator delete[](void* block, std::align_val_t) noexcept {
  vesk_test::release(block);
}
VESK_REPLACEMENT void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  vesk_test::release(block);
}
VESK_REPLACEMENT void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  vesk_test::release(block);
}
// Runs when a constructor throws inside an aligned nothrow new expression.
VESK_REPLACEMENT void operator delete(void* block, std::align_val_t,
                                      const std::nothrow_t&) noexcept {
  vesk_test::release(block);
}
VESK_REPLACEMENT void operator delete[](void* block, std::align_val_t,
                                        const std::nothrow_t&) noexcept {
  vesk_test::release(block);
}
