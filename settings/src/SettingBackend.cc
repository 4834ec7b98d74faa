#include "SettingBackend.h"

#include "SettingTypes.h"
#include "Status.h"

namespace VeskSetting {

SettingBackend::~SettingBackend() = default;

Status SettingBackend::beginBatch() {
  return Status(kStoreFailed, "this settings store does not support batches");
}

Status SettingBackend::commitBatch() {
  return Status(kStoreFailed, "this settings store does not support batches");
}

void SettingBackend::abortBatch() {}

Status SettingBackend::delParam(const std::string&) {
  return Status(kStoreFailed, "this settings store does not support removal");
}

Status SettingBackend::delGroup(const std::string&) {
  return Status(kStoreFailed, "this settings store does not support removal");
}

Status SettingBackend::beginSnapshot() {
  return Status(kStoreFailed, "this settings store does not support snapshots");
}

void SettingBackend::endSnapshot() {}

Status SettingBackend::check(std::list<std::string>&) {
  return Status(kStoreFailed, "this settings store cannot check itself");
}

Status SettingBackend::watch(const std::string&, WatchCallback, std::unique_ptr<Subscription>&) {
  return Status(kStoreFailed, "this settings store does not tell of changes");
}

Status SettingBackend::history(const HistoryQuery&, std::vector<HistoryEntry>&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::historyBounds(HistoryBounds&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::historyRetention(HistoryRetention&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::setHistoryRetention(const HistoryRetention&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::expect(const Precondition&) {
  return Status(kStoreFailed, "this settings store does not support conditional commits");
}

}  // namespace VeskSetting
