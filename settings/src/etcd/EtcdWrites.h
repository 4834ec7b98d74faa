// The write of one parameter to an etcd store, outside a batch: one transaction that puts the
// parameter, its entry and those of every group it creates, all or nothing; a write that creates
// more groups than one transaction takes is a Commit (EtcdCommit.h) of its own. Part of the etcd
// backend; EtcdBackend.h states the layout and the contract.

#ifndef VESK_SETTING_ETCD_WRITES_H_
#define VESK_SETTING_ETCD_WRITES_H_

#include <map>
#include <string>

#include "EtcdClient.h"
#include "EtcdFailure.h"

namespace VeskSetting {
namespace etcd {

// Sets attributes on the parameter at parameterPath, creating it and its groups as needed. The
// transaction first assumes that the group exists; when the cluster says otherwise, or a
// concurrent writer changes what it assumed, the tree is surveyed and the write sent again, a
// bounded number of times, then kStoreBusy.
Outcome writeParameter(Client& client, const std::string& parameterPath,
                       const std::map<std::string, std::string>& attributes);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_WRITES_H_
