// FailedBackend: stands in for a store that could not be opened, so that the failure is never
// mistaken for an empty store. Every call answers the one status it was made with, beginBatch and
// beginSnapshot too, so it never hands out a batch or snapshot. Internal to the settings library.

#ifndef VESK_SETTING_FAILED_BACKEND_H_
#define VESK_SETTING_FAILED_BACKEND_H_

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SettingBackend.h"

namespace VeskSetting {

class FailedBackend final : public SettingBackend {
 public:
  explicit FailedBackend(Status failure);

  Status getParamValue(const std::string& parameterPath, std::string& value) override;
  Status modParam(const std::string& parameterPath,
                  const std::map<std::string, std::string>& attributes) override;
  Status delParam(const std::string& parameterPath) override;
  Status delGroup(const std::string& groupPath) override;
  Status getGroupSubGroups(const std::string& groupPath,
                           std::list<std::string>& subGroups) override;
  Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                        std::list<std::string>& values) override;
  Status beginBatch(std::unique_ptr<Batch>& out) override;
  Status beginSnapshot(std::unique_ptr<Snapshot>& out) override;
  Status check(std::list<std::string>& problems) override;
  Status watch(const std::string& groupPath, WatchCallback callback,
               std::unique_ptr<Subscription>& out) override;
  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override;
  Status historyBounds(HistoryBounds& out) override;
  Status historyRetention(HistoryRetention& out) override;
  Status setHistoryRetention(const HistoryRetention& retention) override;

 private:
  const Status failure_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_FAILED_BACKEND_H_
