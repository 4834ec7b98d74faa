#include "LastError.h"

#include <utility>

namespace VeskSetting {
namespace {

std::string& threadText() {
  thread_local std::string text;
  return text;
}

}  // namespace

void setLastError(std::string message) { threadText() = std::move(message); }

const std::string& lastErrorText() { return threadText(); }

}  // namespace VeskSetting
