#include "ErrorWords.h"

#include "CommandLine.h"

namespace veskcfg {
namespace {

struct Words {
  int code;
  const char* meaning;
  bool fromStore;
};

// Each meaning follows the store codes that the configurator translates into the code.
constexpr Words kWords[] = {
    {5002, "store failure", true},
    {5003, "no such group", false},
    {5006, "conflicting change", true},
    {5007, "invalid path", false},
    {5009, "timed out", true},
    {5010, "store busy", true},
    {5017, "no such parameter", false},
    {5022, "invalid argument", false},
    {5024, "not a settings database or corrupt", true},
    {5025, "unsupported schema version", true},
    {5026, "cannot open store", true},
    {5027, "store unavailable", true},
    {5028, "access denied", true},
    {5029, "refused by the store", true},
};

const Words* find(int code) {
  for (const Words& words : kWords) {
    if (words.code == code) return &words;
  }
  return nullptr;
}

}  // namespace

const char* meaningOf(int interfaceCode) {
  const Words* words = find(interfaceCode);
  return words != nullptr ? words->meaning : "unknown error";
}

bool isStoreFailure(int interfaceCode) {
  const Words* words = find(interfaceCode);
  return words == nullptr || words->fromStore;
}

int exitStatusOf(int interfaceCode) {
  return interfaceCode == 5003 || interfaceCode == 5017 ? kExitNotFound : kExitFailed;
}

std::string shortened(const std::string& text) {
  constexpr std::size_t kHead = 160;
  constexpr std::size_t kTail = 80;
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
