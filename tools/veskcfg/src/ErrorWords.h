// The words for each interface code, and the one-line error report that veskcfg writes for a
// failed operation: `veskcfg: error CODE: MEANING "SUBJECT" (DETAIL)`.

#ifndef VESKCFG_ERROR_WORDS_H_
#define VESKCFG_ERROR_WORDS_H_

#include <string>

namespace veskcfg {

// What an interface code means, in a few words; "unknown error" for a code the table lacks.
const char* meaningOf(int interfaceCode);

// Whether a failure of this code comes from the store itself (busy, damaged, unreachable...),
// whose reason the settings library's lastError gives.
bool isStoreFailure(int interfaceCode);

// The exit status of a failure of this code: kExitNotFound for a missing group or parameter,
// kExitConflict for a conditional write that found the store moved on, kExitFailed for every
// other.
int exitStatusOf(int interfaceCode);

struct Failure {
  int code = 0;
  std::string subject;  // the path the failure is about, or empty
  std::string detail;   // more words, or empty
};

// text itself, or, when it is long (a path thousands of bytes long), its start and its end with
// "..." between them, so that an error stays one readable line.
std::string shortened(const std::string& text);

// The line, without its newline; a long subject shortened.
std::string errorLine(const Failure& failure);

}  // namespace veskcfg

#endif  // VESKCFG_ERROR_WORDS_H_
