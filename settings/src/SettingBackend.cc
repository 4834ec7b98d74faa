#include "SettingBackend.h"

#include "LastError.h"
#include "SettingTypes.h"

namespace VeskSetting {

SettingBackend::~SettingBackend() = default;

int SettingBackend::beginBatch() {
  return recordFailure(kStoreFailed, "this settings store does not support batches");
}

int SettingBackend::commitBatch() {
  return recordFailure(kStoreFailed, "this settings store does not support batches");
}

void SettingBackend::abortBatch() {}

int SettingBackend::delParam(const std::string&) {
  return recordFailure(kStoreFailed, "this settings store does not support removal");
}

int SettingBackend::delGroup(const std::string&) {
  return recordFailure(kStoreFailed, "this settings store does not support removal");
}

int SettingBackend::beginSnapshot() {
  return recordFailure(kStoreFailed, "this settings store does not support snapshots");
}

void SettingBackend::endSnapshot() {}

int SettingBackend::check(std::list<std::string>&) {
  return recordFailure(kStoreFailed, "this settings store cannot check itself");
}

int SettingBackend::watch(const std::string&, WatchCallback, std::unique_ptr<Subscription>&) {
  return recordFailure(kStoreFailed, "this settings store does not tell of changes");
}

int SettingBackend::history(const HistoryQuery&, std::vector<HistoryEntry>&) {
  return recordFailure(kStoreFailed, "this settings store keeps no history");
}

int SettingBackend::historyBounds(HistoryBounds&) {
  return recordFailure(kStoreFailed, "this settings store keeps no history");
}

int SettingBackend::historyRetention(HistoryRetention&) {
  return recordFailure(kStoreFailed, "this settings store keeps no history");
}

int SettingBackend::setHistoryRetention(const HistoryRetention&) {
  return recordFailure(kStoreFailed, "this settings store keeps no history");
}

int SettingBackend::expect(const Precondition&) {
  return recordFailure(kStoreFailed, "this settings store does not support conditional commits");
}

}  // namespace VeskSetting
