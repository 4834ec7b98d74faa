// CountdownAllocator: the global operator new and delete of a test program, every form of them
// (single and array, throwing and nothrow, plain and aligned, and every matching delete), on
// malloc and free, with two services for allocation-failure tests.
//
// Failure. FailNthAllocation(n) makes the n-th allocation request from its construction on fail,
// once: a throwing form throws std::bad_alloc, a nothrow form returns null; every other request
// succeeds. The destructor disarms a failure that has not happened yet.
//
// Leaks. liveAllocations() counts the blocks handed out and not yet released, so a leak shows as
// a difference between two counts taken around the code under test.
//
// Compile CountdownAllocator.cc into the test program itself: it replaces the global forms. The
// counters are atomic, but the countdown is meant for one thread: with several threads allocating,
// which request meets the failure is not defined. Under valgrind the program needs
// --soname-synonyms=somalloc=nouserintercepts, or valgrind's own allocator replaces these forms
// and no failure is ever injected.

#ifndef VESK_TESTS_FAULTS_COUNTDOWN_ALLOCATOR_H_
#define VESK_TESTS_FAULTS_COUNTDOWN_ALLOCATOR_H_

namespace vesk_test {

class FailNthAllocation {
 public:
  // n counts from 1: FailNthAllocation(1) fails the very next request.
  explicit FailNthAllocation(long n);
  ~FailNthAllocation();
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;

  // Whether the chosen request has come and failed.
  bool happened() const;
  // The allocation requests made since construction, the failed one included.
  long requests() const;
};

// The blocks handed out by the global operator new forms and not yet released.
long liveAllocations();

}  // namespace vesk_test

#endif  // VESK_TESTS_FAULTS_COUNTDOWN_ALLOCATOR_H_
