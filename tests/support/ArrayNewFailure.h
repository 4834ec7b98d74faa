// ArrayNewFailure: makes one chosen array allocation of the test program fail, to reach the code
// paths of an exhausted allocator. The ORB layer allocates its strings and sequence buffers with
// array new, so this reaches exactly those allocations and leaves std::string and the containers
// alone. Compile ArrayNewFailure.cc into the test program itself: it replaces the global array
// forms of operator new and delete.

#ifndef VESK_TESTS_SUPPORT_ARRAY_NEW_FAILURE_H_
#define VESK_TESTS_SUPPORT_ARRAY_NEW_FAILURE_H_

namespace vesk_test {

// After `successes` more array allocations succeed, the next one fails (throwing std::bad_alloc,
// or returning null for the nothrow form); the ones after it succeed again.
void failArrayNewAfter(long successes);

// After `successes` more array allocations succeed, every later one fails until disarmed.
void failArrayNewFrom(long successes);

// Cancels a failure that has not happened yet.
void disarmArrayNewFailure();

// Whether the armed failure has happened.
bool arrayNewFailed();

// While alive, lets `successes` array allocations through and fails every later one.
class ArrayNewLimit {
 public:
  explicit ArrayNewLimit(long successes) { failArrayNewFrom(successes); }
  ~ArrayNewLimit() { disarmArrayNewFailure(); }
  ArrayNewLimit(const ArrayNewLimit&) = delete;
  ArrayNewLimit& operator=(const ArrayNewLimit&) = delete;
};

}  // namespace vesk_test

#endif  // VESK_TESTS_SUPPORT_ARRAY_NEW_FAILURE_H_
