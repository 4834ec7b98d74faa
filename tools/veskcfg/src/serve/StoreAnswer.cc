/*
 * Turns store codes into what the console's API answers: an HTTP status, a fixed phrase and a JSON
 * error body. storeError builds the body from storeMeaning and, where it applies, the store's last
 * reason, while httpStatusOf maps the same code separately. A new store code needs a case in both
 * switches, or it gives 500 and "unknown error".
 */
#include "serve/StoreAnswer.h"

#include "JsonDocument.h"
#include "Setting.h"
#include "StoreCode.h"

namespace veskcfg {

using namespace VeskSetting;

int httpStatusOf(int storeCode) {
  switch (storeCode) {
    case kStoreOk:
      return 200;
    case kStoreNoSuchGroup:
    case kStoreNoSuchParam:
      return 404;
    case kStoreBadPath:
      return 400;
    case kStoreConflict:
      return 409;
    case kStoreBusy:
    case kStoreTimeout:
    case kStoreUnavailable:
    case kStoreCannotOpen:
      return 503;
    case kStoreAccessDenied:
      return 403;
    // Takes in the failures that have a phrase below but no case here, such as kStoreCorrupt and
    // kStoreIoError.
    default:
      return 500;
  }
}

const char* storeMeaning(int storeCode) {
  switch (storeCode) {
    case kStoreOk:
      return "ok";
    case kStoreFailed:
      return "store failure";
    case kStoreIoError:
      return "the storage medium failed";
    case kStoreNoSuchParam:
      return "no such parameter";
    case kStoreBadPath:
      return "invalid path";
    case kStoreBusy:
      return "store busy";
    case kStoreTimeout:
      return "the store did not answer in time";
    case kStoreConflict:
      return "the store changed since it was read; nothing was written";
    case kStoreCorrupt:
      return "not a settings database or corrupt";
    case kStoreSchemaMismatch:
      return "unsupported schema version";
    case kStoreCannotOpen:
      return "cannot open store";
    case kStoreNoSuchGroup:
      return "no such group";
    case kStoreUnavailable:
      return "store unavailable";
    case kStoreAccessDenied:
      return "access denied";
    default:
      return "unknown error";
  }
}

nlohmann::ordered_json storeError(int storeCode, const std::string& path) {
  std::string text = storeMeaning(storeCode);
  // These three leave lastError() as it was, so a reason there would be an earlier one.
  const bool ownReason = storeCode != kStoreNoSuchGroup && storeCode != kStoreNoSuchParam &&
                         storeCode != kStoreBadPath;
  const std::string reason = ownReason ? Setting::lastError() : std::string();
  // A busy store with the reason "locked" reads "store busy: locked".
  if (!reason.empty()) text += ": " + reason;
  nlohmann::ordered_json error = {{"code", storeCode}, {"text", text}};
  if (!path.empty()) error["path"] = textJson(path);
  return {{"error", std::move(error)}};
}

nlohmann::ordered_json requestError(const std::string& text) {
  // The same shape as storeError gives, with code 0 in place of a store code, so one reader
  // handles both.
  return {{"error", {{"code", 0}, {"text", text}}}};
}

}  // namespace veskcfg
