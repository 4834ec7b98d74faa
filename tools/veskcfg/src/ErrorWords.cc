/*
 * Answers from one table, kWords, what an interface code means and whether the store itself
 * failed, and works out the exit status from the code alone. The table is also searched at compile
 * time, so an interface code without a row stops the build, while a code from outside the list
 * still gets an answer at run time. errorLine joins code, meaning, subject and detail into the
 * line the user sees.
 */
#include "ErrorWords.h"

#include "CommandLine.h"
#include "ResultCodes.h"

namespace veskcfg {
namespace {

using Veskcommon::ResultCode::kNoSuchGroup;
using Veskcommon::ResultCode::kNoSuchParam;
namespace ResultCode = Veskcommon::ResultCode;

struct Words {
  int code;
  const char* meaning;
  bool fromStore;
};

// Each meaning follows the store codes that the configurator translates into the code.
constexpr Words kWords[] = {
    {ResultCode::kStoreFailure, "store failure", true},
    {ResultCode::kNoSuchGroup, "no such group", false},
    {ResultCode::kConflict, "conflicting change", true},
    {ResultCode::kBadPath, "invalid path", false},
    {ResultCode::kTimedOut, "timed out", true},
    {ResultCode::kBusy, "store busy", true},
    {ResultCode::kNoSuchParam, "no such parameter", false},
    {ResultCode::kInvalid, "invalid argument", false},
    {ResultCode::kCorrupt, "not a settings database or corrupt", true},
    {ResultCode::kSchemaMismatch, "unsupported schema version", true},
    {ResultCode::kCannotOpen, "cannot open store", true},
    {ResultCode::kUnavailable, "store unavailable", true},
    {ResultCode::kAccessDenied, "access denied", true},
    {ResultCode::kRefused, "refused by the store", true},
};

constexpr const Words* find(int code) {
  // nullptr stands for a code without a row, and each caller has its own answer to that.
  for (const Words& words : kWords) {
    if (words.code == code) return &words;
  }
  return nullptr;
}

constexpr bool everyInterfaceCodeHasWords() {
  for (int code : Veskcommon::kInterfaceCodes) {
    if (find(code) == nullptr) return false;
  }
  return true;
}
static_assert(everyInterfaceCodeHasWords(), "every interface code has words of its own");

}  // namespace

const char* meaningOf(int interfaceCode) {
  const Words* words = find(interfaceCode);
  return words != nullptr ? words->meaning : "unknown error";
}

bool isStoreFailure(int interfaceCode) {
  const Words* words = find(interfaceCode);
  // An unknown code counts as a store failure, so that failureOf still adds the library's
  // lastError to a line that could otherwise say only "unknown error".
  return words == nullptr || words->fromStore;
}

int exitStatusOf(int interfaceCode) {
  if (interfaceCode == ResultCode::kConflict) return kExitConflict;
  return interfaceCode == kNoSuchGroup || interfaceCode == kNoSuchParam ? kExitNotFound
                                                                        : kExitFailed;
}

std::string shortened(const std::string& text) {
  constexpr std::size_t kHead = 160;
  constexpr std::size_t kTail = 80;
  // The limit is 160 + 80 + 3 = 243 bytes, the length of a shortened text: 243 bytes come back
  // whole, 1000 come back as 243.
  if (text.size() <= kHead + kTail + 3) return text;
  return text.substr(0, kHead) + "..." + text.substr(text.size() - kTail);
}

std::string errorLine(const Failure& failure) {
  std::string line = "veskcfg: error " + std::to_string(failure.code) + ": ";
  line += meaningOf(failure.code);
  if (!failure.subject.empty()) line += " \"" + shortened(failure.subject) + "\"";
  if (!failure.detail.empty()) line += " (" + failure.detail + ")";
  return line;
}

}  // namespace veskcfg
