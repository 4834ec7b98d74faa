// A change that a subscription is told, as one line of text in the form veskcfg watch prints
// ("set /vesk/net/port=443", "unset ...", "rm ...", "resync ..."), so that tests compare what
// arrived as lists of lines. A resync that ends a subscription with a failure says so.

#ifndef VESK_TESTS_COMMON_CHANGE_LINES_H_
#define VESK_TESTS_COMMON_CHANGE_LINES_H_

#include <string>

#include "Setting.h"

namespace vesk_test {

inline std::string lineOf(const VeskSetting::Change& change) {
  using Kind = VeskSetting::Change::Kind;
  switch (change.kind) {
    case Kind::kSet:
      return "set " + change.path + "=" + change.value;
    case Kind::kUnset:
      return "unset " + change.path;
    case Kind::kRemoved:
      return "rm " + change.path;
    case Kind::kResync:
      return "resync " + change.path + (change.failure != 0 ? " failed: " + change.value : "");
  }
  return "?";
}

}  // namespace vesk_test

#endif  // VESK_TESTS_COMMON_CHANGE_LINES_H_
