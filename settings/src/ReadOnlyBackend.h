// ReadOnlyBackend: a store opened for reading only, over a backend that has no read-only mode of
// its own. It owns the backend it is given and forwards reads, listings, snapshots, history reads
// and check to it unchanged, from any number of threads as the backend allows; every write,
// removal, beginBatch, condition and retention change answers kStoreAccessDenied with the reason
// as its text, and commitBatch answers kStoreFailed, as no batch can be open. Internal to
// the settings library.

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

  Status beginBatch() override;
  Status commitBatch() override;

  Status beginSnapshot() override;
  void endSnapshot() override;

  Status check(std::list<std::string>& problems) override;
  Status watch(const std::string& groupPath, WatchCallback callback,
               std::unique_ptr<Subscription>& out) override;
  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override;
  Status historyBounds(HistoryBounds& out) override;
  Status historyRetention(HistoryRetention& out) override;
  Status setHistoryRetention(const HistoryRetention& retention) override;
  Status expect(const Precondition& condition) override;

 private:
  const std::shared_ptr<SettingBackend> backend_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_READ_ONLY_BACKEND_H_
