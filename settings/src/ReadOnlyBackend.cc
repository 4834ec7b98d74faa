/*
 * Puts a read-only front on another backend. Calls that read go straight through, and the
 * backend's status comes back as it is, failures included. Calls that would change something end
 * in refused() without reaching the backend, so even a malformed path is answered with
 * kStoreAccessDenied.
 */
#include "ReadOnlyBackend.h"

#include <utility>

#include "SettingTypes.h"

namespace VeskSetting {
namespace {

// The one source of the refusal, so that all refused calls give the same code and text.
[[nodiscard]] Status refused() {
  return Status(kStoreAccessDenied,
                "settings store opened read-only; it takes no writes, removals or batches");
}

}  // namespace

// backend must not be null, as the forwarding calls use it unchecked. The limit holds only for
// calls made through this object: another holder of the same pointer can still write.
ReadOnlyBackend::ReadOnlyBackend(std::shared_ptr<SettingBackend> backend)
    : backend_(std::move(backend)) {}

Status ReadOnlyBackend::getParamValue(const std::string& parameterPath, std::string& value) {
  return backend_->getParamValue(parameterPath, value);
}

Status ReadOnlyBackend::modParam(const std::string&, const std::map<std::string, std::string>&) {
  return refused();
}

Status ReadOnlyBackend::delParam(const std::string&) { return refused(); }

Status ReadOnlyBackend::delGroup(const std::string&) { return refused(); }

Status ReadOnlyBackend::getGroupSubGroups(const std::string& groupPath,
                                          std::list<std::string>& subGroups) {
  return backend_->getGroupSubGroups(groupPath, subGroups);
}

Status ReadOnlyBackend::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                       std::list<std::string>& values) {
  return backend_->getGroupParams(groupPath, names, values);
}

// out is left untouched, so callers must look at the status before using it.
Status ReadOnlyBackend::beginBatch(std::unique_ptr<Batch>&) { return refused(); }

Status ReadOnlyBackend::beginSnapshot(std::unique_ptr<Snapshot>& out) {
  return backend_->beginSnapshot(out);
}

Status ReadOnlyBackend::check(std::list<std::string>& problems) {
  return backend_->check(problems);
}

Status ReadOnlyBackend::watch(const std::string& groupPath, WatchCallback callback,
                              std::unique_ptr<Subscription>& out) {
  return backend_->watch(groupPath, std::move(callback), out);
}

Status ReadOnlyBackend::history(const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  return backend_->history(query, out);
}

Status ReadOnlyBackend::historyBounds(HistoryBounds& out) { return backend_->historyBounds(out); }

Status ReadOnlyBackend::historyRetention(HistoryRetention& out) {
  return backend_->historyRetention(out);
}

// Refused like a write, although historyRetention above still tells the current setting.
Status ReadOnlyBackend::setHistoryRetention(const HistoryRetention&) { return refused(); }

}  // namespace VeskSetting
