// What a batch sees: the cluster's tree at the batch's revision with the batch's removals and
// writes laid over, which EtcdBatch.h records, and what the batch read of the cluster, recorded
// for its commit to check. Part of the etcd backend; EtcdBackend.h states the contract. A read
// that cannot be made at the batch's revision any more (compacted away) answers kStoreConflict,
// and no other failure of these reads does: the batch cannot go on as one transaction and must
// start again.

#ifndef VESK_SETTING_ETCD_BATCH_READS_H_
#define VESK_SETTING_ETCD_BATCH_READS_H_

#include <list>
#include <string>

#include "EtcdBatch.h"
#include "EtcdClient.h"
#include "EtcdFailure.h"

namespace VeskSetting {
namespace etcd {

// The value of the parameter at parameterPath in the batch's tree: its written value, or the
// cluster's unless a removal hides it, or empty for a parameter the batch creates without one.
Status readInBatch(Client& client, PendingWrites& pending, const std::string& parameterPath,
                   std::string& value);

// Whether the batch's tree holds the group at groupPath, not the root.
Status batchHasGroup(Client& client, PendingWrites& pending, const std::string& groupPath,
                     bool& exists);

// The listings of groupPath in the batch's tree, pageSize entries per request.
Status listSubGroupsInBatch(Client& client, int pageSize, PendingWrites& pending,
                            const std::string& groupPath, std::list<std::string>& subGroups);
Status listParamsInBatch(Client& client, int pageSize, PendingWrites& pending,
                         const std::string& groupPath, std::list<std::string>& names,
                         std::list<std::string>& values);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_BATCH_READS_H_
