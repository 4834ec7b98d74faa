// What a fuzz target does when an invariant breaks: it says which one on stderr and aborts, so
// that libFuzzer records the input as a crash.

#ifndef VESK_FUZZ_FUZZ_CHECK_H_
#define VESK_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define VESK_FUZZ_CHECK(condition)                                                           \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

#endif  // VESK_FUZZ_FUZZ_CHECK_H_
