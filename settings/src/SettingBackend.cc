#include "SettingBackend.h"

#include "LastError.h"
#include "Setting.h"

namespace VeskSetting {

SettingBackend::~SettingBackend() = default;

int SettingBackend::beginBatch() {
  setLastError("this settings store does not support batches");
  return kStoreFailed;
}

int SettingBackend::commitBatch() {
  setLastError("this settings store does not support batches");
  return kStoreFailed;
}

void SettingBackend::abortBatch() {}

int SettingBackend::delParam(const std::string&) {
  setLastError("this settings store does not support removal");
  return kStoreFailed;
}

int SettingBackend::delGroup(const std::string&) {
  setLastError("this settings store does not support removal");
  return kStoreFailed;
}

int SettingBackend::beginSnapshot() {
  setLastError("this settings store does not support snapshots");
  return kStoreFailed;
}

void SettingBackend::endSnapshot() {}

int SettingBackend::check(std::list<std::string>&) {
  setLastError("this settings store cannot check itself");
  return kStoreFailed;
}

int SettingBackend::watch(const std::string&, WatchCallback, std::unique_ptr<Subscription>&) {
  setLastError("this settings store does not tell of changes");
  return kStoreFailed;
}

}  // namespace VeskSetting
