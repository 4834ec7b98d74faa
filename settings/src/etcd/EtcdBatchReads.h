// What the thread that has a batch open sees: the cluster's tree with the batch's removals and
// writes laid over, which EtcdBatch.h records. Part of the etcd backend; EtcdBackend.h states the
// contract.

#ifndef VESK_SETTING_ETCD_BATCH_READS_H_
#define VESK_SETTING_ETCD_BATCH_READS_H_

#include <string>

#include "EtcdBatch.h"
#include "EtcdClient.h"
#include "EtcdFailure.h"

namespace VeskSetting {
namespace etcd {

// The value of the parameter at parameterPath in the batch's tree: its written value, or the
// cluster's unless a removal hides it, or empty for a parameter the batch creates without one.
Outcome readInBatch(Client& client, const PendingWrites& pending, const std::string& parameterPath,
                    std::string& value);

// Whether the batch's tree holds the group at groupPath, not the root.
Outcome batchHasGroup(Client& client, const PendingWrites& pending, const std::string& groupPath,
                      bool& exists);

// A listing's outcome in the batch's tree: a group that only the batch creates exists.
Outcome inBatch(Outcome outcome, const PendingWrites& pending, const std::string& groupPath);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_BATCH_READS_H_
