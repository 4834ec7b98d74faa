// A matcher for the Status a backend answers: its code, and its text matched by another matcher,
// as in EXPECT_THAT(batch->commit(), IsStatus(kStoreFailed, HasSubstr("ended"))). A
// failure prints the code and the text.

#ifndef VESK_TESTS_COMMON_STATUS_MATCHER_H_
#define VESK_TESTS_COMMON_STATUS_MATCHER_H_

#include <gmock/gmock.h>

#include <string>

#include "Status.h"

namespace vesk_test {

MATCHER_P2(IsStatus, code, textMatcher, "") {
  if (arg.code() != code) {
    *result_listener << "whose code is " << arg.code() << " (text: " << arg.text() << ")";
    return false;
  }
  return ::testing::ExplainMatchResult(textMatcher, arg.text(), result_listener);
}

}  // namespace vesk_test

#endif  // VESK_TESTS_COMMON_STATUS_MATCHER_H_
