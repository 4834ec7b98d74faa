/*
 * Reduces a backend's Status to its int code and keeps the text in a string per thread, which
 * later successes leave standing.
 */
#include "LastError.h"

#include "StoreCode.h"

namespace VeskSetting {
namespace {

std::string& threadText() {
  thread_local std::string text;
  return text;
}

// Whether a failure of this code always leaves a text (SettingBackend.h's Errors paragraph).
bool alwaysLeavesText(int code) {
  switch (code) {
    case kStoreFailed:
    case kStoreIoError:
    case kStoreBusy:
    case kStoreTimeout:
    case kStoreCorrupt:
    case kStoreSchemaMismatch:
    case kStoreCannotOpen:
    case kStoreUnavailable:
    case kStoreAccessDenied:
      return true;
    default:
      return false;
  }
}

}  // namespace

int answerOfFailure(const Status& status) {
  const int code = status.code();
  // A missing group or parameter is an ordinary answer, so an earlier error text survives it.
  if (code == kStoreNoSuchGroup || code == kStoreNoSuchParam) return code;
  if (!status.text().empty()) {
    threadText() = status.text();
  } else if (alwaysLeavesText(code)) {
    // Without this, the caller would read the text of some older failure as the reason for this
    // one.
    threadText() = "the settings store failed with code " + std::to_string(code);
  }
  return code;
}

const std::string& lastErrorText() { return threadText(); }

}  // namespace VeskSetting
