// The reads of an etcd store: a parameter's value and the listings of a group, each at one
// revision of the cluster. Part of the etcd backend; EtcdBackend.h states the layout and the
// contract. Each function answers an Outcome: kStoreOk, kStoreNoSuchGroup or kStoreNoSuchParam as
// Setting.h says, kRevisionCompacted when the revision it read at was compacted away, or the
// failure of the exchange with its detail.

#ifndef VESK_SETTING_ETCD_READS_H_
#define VESK_SETTING_ETCD_READS_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "EtcdClient.h"
#include "EtcdFailure.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"

namespace VeskSetting {
namespace etcd {

// The existence of the group at the end of lineage, from the answer of a txn whose range at
// position index probed its key. The root always exists.
Outcome groupExists(const Lineage& lineage, const Json& answer, std::size_t index, bool& exists);

// The value of the parameter at parameterPath, at revision (0: the latest).
Outcome readParameter(Client& client, const std::string& parameterPath, std::string& value,
                      std::int64_t revision);

// Appends the sub-groups of groupPath, at the revision snapshot (0: the latest, started again at
// a later one when it was compacted away while the listing read), reading pageSize entries per
// request.
Outcome listSubGroups(Client& client, int pageSize, const std::string& groupPath,
                      std::int64_t snapshot, std::list<std::string>& subGroups);

// Appends the parameters of groupPath and their values, at the revision snapshot as
// listSubGroups does.
Outcome listParameters(Client& client, int pageSize, const std::string& groupPath,
                       std::int64_t snapshot, std::list<std::string>& names,
                       std::list<std::string>& values);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_READS_H_
