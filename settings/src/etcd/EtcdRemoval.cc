#include "EtcdRemoval.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "EtcdBatch.h"
#include "EtcdCommit.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"
#include "EtcdRollForward.h"
#include "SettingPaths.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {

Outcome removeParameter(Client& client, const std::string& parameterPath) {
  const Lineage lineage(paths::parentOf(parameterPath));
  const Id& group = lineage.id(lineage.depth());
  const std::string_view name = paths::nameOf(parameterPath);
  Json compare = Json::array();
  if (lineage.depth() > 0) {
    compare.push_back(versionIsAboveZero(lineage.groupKey(lineage.depth())));
  }
  const std::string attributes = attributePrefix(group, name);
  Json success = Json::array(
      {deleteOperation(parameterPath, {}), deleteOperation(parameterPrefix(group).append(name), {}),
       deleteOperation(attributes, prefixEnd(attributes)), putOperation(kRemovalMark, {})});
  Json answer;
  Outcome outcome =
      callHonouring(client, kTxnPath, transaction(std::move(compare), std::move(success)), answer,
                    Delivery::kAtMostOnce);
  if (!outcome.ok()) return outcome;
  if (!readSucceeded(answer)) return kStoreNoSuchGroup;
  std::int64_t key = 0;
  std::int64_t entry = 0;
  if (!readDeletedAt(answer, 0, key) || !readDeletedAt(answer, 1, entry)) {
    return malformedAnswer();
  }
  return key + entry > 0 ? kStoreOk : kStoreNoSuchParam;
}

Outcome removeGroup(Client& client, const std::string& groupPath) {
  PendingWrites removal;
  removal.removeGroup(groupPath);
  return Commit(removal, /*groupsMustExist=*/true).run(client);
}

}  // namespace etcd
}  // namespace VeskSetting
