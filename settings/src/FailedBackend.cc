#include "FailedBackend.h"

#include <utility>

#include "LastError.h"

namespace VeskSetting {

FailedBackend::FailedBackend(int code, std::string message)
    : code_(code), message_(std::move(message)) {}

int FailedBackend::answer() const { return recordFailure(code_, message_); }

int FailedBackend::getParamValue(const std::string&, std::string&) { return answer(); }

int FailedBackend::modParam(const std::string&, const std::map<std::string, std::string>&) {
  return answer();
}

int FailedBackend::delParam(const std::string&) { return answer(); }

int FailedBackend::delGroup(const std::string&) { return answer(); }

int FailedBackend::getGroupSubGroups(const std::string&, std::list<std::string>&) {
  return answer();
}

int FailedBackend::getGroupParams(const std::string&, std::list<std::string>&,
                                  std::list<std::string>&) {
  return answer();
}

int FailedBackend::beginBatch() { return answer(); }

int FailedBackend::commitBatch() { return answer(); }

int FailedBackend::beginSnapshot() { return answer(); }

int FailedBackend::check(std::list<std::string>&) { return answer(); }

int FailedBackend::watch(const std::string&, WatchCallback, std::unique_ptr<Subscription>&) {
  return answer();
}

int FailedBackend::history(const HistoryQuery&, std::vector<HistoryEntry>&) { return answer(); }

int FailedBackend::historyBounds(HistoryBounds&) { return answer(); }

int FailedBackend::historyRetention(HistoryRetention&) { return answer(); }

int FailedBackend::setHistoryRetention(const HistoryRetention&) { return answer(); }

int FailedBackend::expect(const Precondition&) { return answer(); }

}  // namespace VeskSetting
