// The removals of an etcd store outside a batch, each all or nothing, leaving no key of what it
// removed, and each putting the removal mark of EtcdRollForward.h. Part of the etcd backend;
// EtcdBackend.h states the contract, docs/etcd.md the layout.

#ifndef VESK_SETTING_ETCD_REMOVAL_H_
#define VESK_SETTING_ETCD_REMOVAL_H_

#include <string>

#include "EtcdClient.h"
#include "EtcdFailure.h"

namespace VeskSetting {
namespace etcd {

// Removes the parameter at parameterPath: its key, its entry and its attributes, in a transaction
// that holds only if its group exists and the parameter is as a read just before found it, and
// that records the removal, with the value it removed, in the history. kStoreNoSuchGroup or
// kStoreNoSuchParam when they do not exist; kStoreBusy when concurrent writers kept changing it.
Status removeParameter(Client& client, const std::string& parameterPath);

// Removes the group at groupPath, not the root, with everything below it, as a Commit of that one
// removal does. kStoreNoSuchGroup when it does not exist.
Status removeGroup(Client& client, const std::string& groupPath);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_REMOVAL_H_
