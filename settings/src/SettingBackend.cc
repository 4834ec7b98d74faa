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

}  // namespace VeskSetting
