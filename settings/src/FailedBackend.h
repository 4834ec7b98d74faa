// FailedBackend: stands in for a store that could not be opened, so that the failure is never
// mistaken for an empty store. Every call answers the one code it was made with and puts its
// message on the calling thread's error channel. Internal to the settings library.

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
  FailedBackend(int code, std::string message);

  int getParamValue(const std::string& parameterPath, std::string& value) override;
  int modParam(const std::string& parameterPath,
               const std::map<std::string, std::string>& attributes) override;
  int delParam(const std::string& parameterPath) override;
  int delGroup(const std::string& groupPath) override;
  int getGroupSubGroups(const std::string& groupPath, std::list<std::string>& subGroups) override;
  int getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                     std::list<std::string>& values) override;
  int beginBatch() override;
  int commitBatch() override;
  int beginSnapshot() override;
  int check(std::list<std::string>& problems) override;
  int watch(const std::string& groupPath, WatchCallback callback,
            std::unique_ptr<Subscription>& out) override;
  int history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override;
  int historyBounds(HistoryBounds& out) override;
  int historyRetention(HistoryRetention& out) override;
  int setHistoryRetention(const HistoryRetention& retention) override;
  int expect(const Precondition& condition) override;

 private:
  [[nodiscard]] int answer() const;

  const int code_;
  const std::string message_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_FAILED_BACKEND_H_
