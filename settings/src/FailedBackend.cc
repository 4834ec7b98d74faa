/*
 * Answers the calls on a store that did not open: the constructor keeps one status and the
 * overrides return it without looking at their arguments, so no path is checked and no out
 * parameter is written.
 */
#include "FailedBackend.h"

#include <utility>

namespace VeskSetting {

// failure must carry a failing code: with kStoreOk, callers would take out parameters that nothing
// filled for real answers. It is const once set here, so the calls need no lock of their own.
FailedBackend::FailedBackend(Status failure) : failure_(std::move(failure)) {}

Status FailedBackend::getParamValue(const std::string&, std::string&) { return failure_; }

Status FailedBackend::modParam(const std::string&, const std::map<std::string, std::string>&) {
  return failure_;
}

Status FailedBackend::delParam(const std::string&) { return failure_; }

Status FailedBackend::delGroup(const std::string&) { return failure_; }

Status FailedBackend::getGroupSubGroups(const std::string&, std::list<std::string>&) {
  return failure_;
}

Status FailedBackend::getGroupParams(const std::string&, std::list<std::string>&,
                                     std::list<std::string>&) {
  return failure_;
}

Status FailedBackend::beginBatch(std::unique_ptr<Batch>&) { return failure_; }

Status FailedBackend::beginSnapshot(std::unique_ptr<Snapshot>&) { return failure_; }

Status FailedBackend::check(std::list<std::string>&) { return failure_; }

// The callback is dropped without a call, and out stays as the caller had it.
Status FailedBackend::watch(const std::string&, WatchCallback, std::unique_ptr<Subscription>&) {
  return failure_;
}

Status FailedBackend::history(const HistoryQuery&, std::vector<HistoryEntry>&) { return failure_; }

Status FailedBackend::historyBounds(HistoryBounds&) { return failure_; }

Status FailedBackend::historyRetention(HistoryRetention&) { return failure_; }

Status FailedBackend::setHistoryRetention(const HistoryRetention&) { return failure_; }

}  // namespace VeskSetting
