// ReadOnlyBackend: a store opened for reading only, over a backend that has no read-only mode of
// its own. It owns the backend it is given and forwards reads, listings, beginSnapshot, history
// reads, watch and check to it unchanged, from any number of threads as the backend allows (a
// snapshot it opens is the backend's own, under the backend's rules); every write, removal,
// beginBatch and retention change answers kStoreAccessDenied with the reason as its text, so no
// batch is ever opened. Internal to the settings library.

#ifndef VESK_SETTING_READ_ONLY_BACKEND_H_
#define VESK_SETTING_READ_ONLY_BACKEND_H_

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SettingBackend.h"

namespace VeskSetting {

class ReadOnlyBackend final : public SettingBackend {
 public:
  explicit ReadOnlyBackend(std::shared_ptr<SettingBackend> backend);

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
  const std::shared_ptr<SettingBackend> backend_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_READ_ONLY_BACKEND_H_
