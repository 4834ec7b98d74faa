// The snapshots of an etcd store: the cluster's revision when a snapshot began, which its reads
// are made at. Part of the etcd backend; EtcdBackend.h states the contract.

#ifndef VESK_SETTING_ETCD_SNAPSHOT_H_
#define VESK_SETTING_ETCD_SNAPSHOT_H_

#include <cstdint>

#include "EtcdClient.h"
#include "EtcdFailure.h"

namespace VeskSetting {
namespace etcd {

// The cluster's revision now, as a read's answer reports it.
Status currentRevision(Client& client, std::int64_t& revision);

// The outcome of a read made at the revision of a snapshot (0: none): a revision compacted away is
// gone for good, so the snapshot can read no more, and says so.
Status inSnapshot(Status outcome, std::int64_t snapshot);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_SNAPSHOT_H_
