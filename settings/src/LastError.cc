#include "LastError.h"

namespace VeskSetting {
namespace {

std::string& threadText() {
  thread_local std::string text;
  return text;
}

}  // namespace

int recordFailure(int code, std::string_view location, std::string_view detail) {
  std::string text = "settings store \"";
  text.append(location).append("\": ").append(detail);
  threadText().swap(text);
  return code;
}

int recordFailure(int code, std::string_view detail) {
  threadText().assign(detail);
  return code;
}

const std::string& lastErrorText() { return threadText(); }

}  // namespace VeskSetting
