#include "ReadOnlyBackend.h"

#include <utility>

#include "LastError.h"
#include "SettingTypes.h"

namespace VeskSetting {
namespace {

[[nodiscard]] int refused() {
  return recordFailure(kStoreAccessDenied,
                       "settings store opened read-only; it takes no writes, removals or batches");
}

}  // namespace

ReadOnlyBackend::ReadOnlyBackend(std::shared_ptr<SettingBackend> backend)
    : backend_(std::move(backend)) {}

int ReadOnlyBackend::getParamValue(const std::string& parameterPath, std::string& value) {
  return backend_->getParamValue(parameterPath, value);
}

int ReadOnlyBackend::modParam(const std::string&, const std::map<std::string, std::string>&) {
  return refused();
}

int ReadOnlyBackend::delParam(const std::string&) { return refused(); }

int ReadOnlyBackend::delGroup(const std::string&) { return refused(); }

int ReadOnlyBackend::getGroupSubGroups(const std::string& groupPath,
                                       std::list<std::string>& subGroups) {
  return backend_->getGroupSubGroups(groupPath, subGroups);
}

int ReadOnlyBackend::getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                    std::list<std::string>& values) {
  return backend_->getGroupParams(groupPath, names, values);
}

int ReadOnlyBackend::beginBatch() { return refused(); }

int ReadOnlyBackend::commitBatch() {
  return recordFailure(kStoreFailed, "no batch is open on this thread: the store is read-only");
}

int ReadOnlyBackend::beginSnapshot() { return backend_->beginSnapshot(); }

void ReadOnlyBackend::endSnapshot() { backend_->endSnapshot(); }

int ReadOnlyBackend::check(std::list<std::string>& problems) { return backend_->check(problems); }

int ReadOnlyBackend::watch(const std::string& groupPath, WatchCallback callback,
                           std::unique_ptr<Subscription>& out) {
  return backend_->watch(groupPath, std::move(callback), out);
}

int ReadOnlyBackend::history(const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  return backend_->history(query, out);
}

int ReadOnlyBackend::historyBounds(HistoryBounds& out) { return backend_->historyBounds(out); }

int ReadOnlyBackend::historyRetention(HistoryRetention& out) {
  return backend_->historyRetention(out);
}

int ReadOnlyBackend::setHistoryRetention(const HistoryRetention&) { return refused(); }

int ReadOnlyBackend::expect(const Precondition&) { return refused(); }

}  // namespace VeskSetting
