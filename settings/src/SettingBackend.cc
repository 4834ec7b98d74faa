/*
 * Supplies the fallback answers for operations that a backend does not implement itself. Each
 * operation here returns kStoreFailed with a text naming the lack, and leaves its output argument
 * untouched. Setting hands that status to answerOf like any other failure. Batch and Snapshot need
 * fallbacks of their own because Setting runs a call on whatever the thread has open, and on the
 * backend only when nothing is.
 */
#include "SettingBackend.h"

#include "SettingTypes.h"
#include "Status.h"

namespace VeskSetting {

SettingBackend::~SettingBackend() = default;

// The batch pointer stays as it was; Setting::beginBatch records a batch for the thread only after
// an ok status, so later calls go on reaching the backend directly.
Status SettingBackend::beginBatch(std::unique_ptr<Batch>&) {
  return Status(kStoreFailed, "this settings store does not support batches");
}

Status SettingBackend::beginSnapshot(std::unique_ptr<Snapshot>&) {
  return Status(kStoreFailed, "this settings store does not support snapshots");
}

Status SettingBackend::delParam(const std::string&) {
  return Status(kStoreFailed, "this settings store does not support removal");
}

Status SettingBackend::delGroup(const std::string&) {
  return Status(kStoreFailed, "this settings store does not support removal");
}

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

SettingBackend::Snapshot::~Snapshot() = default;

Status SettingBackend::Snapshot::history(const HistoryQuery&, std::vector<HistoryEntry>&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::Snapshot::historyBounds(HistoryBounds&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::Snapshot::historyRetention(HistoryRetention&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

Status SettingBackend::Batch::delParam(const std::string&) {
  return Status(kStoreFailed, "this settings store does not support removal");
}

Status SettingBackend::Batch::delGroup(const std::string&) {
  return Status(kStoreFailed, "this settings store does not support removal");
}

// Refusing does not end the batch: Setting::expect passes the status on and leaves the batch open,
// so a caller that depends on the condition must look at the answer before it commits.
Status SettingBackend::Batch::expect(const Precondition&) {
  return Status(kStoreFailed, "this settings store does not support conditional commits");
}

// Snapshot has no counterpart here, since answerWrite refuses a write while a snapshot is open.
Status SettingBackend::Batch::setHistoryRetention(const HistoryRetention&) {
  return Status(kStoreFailed, "this settings store keeps no history");
}

}  // namespace VeskSetting
