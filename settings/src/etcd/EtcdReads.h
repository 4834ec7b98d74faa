// The reads of an etcd store: a parameter's value and the listings of a group, each at one
// revision of the cluster. Part of the etcd backend; EtcdBackend.h states the contract,
// docs/etcd.md the layout. Each function answers a Status: kStoreOk, kStoreNoSuchGroup or
// kStoreNoSuchParam as Setting.h says, kRevisionCompacted when the revision it read at was
// compacted away, or the failure of the exchange with its detail.

#ifndef VESK_SETTING_ETCD_READS_H_
#define VESK_SETTING_ETCD_READS_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "EtcdClient.h"
#include "EtcdFailure.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"

namespace VeskSetting {
namespace etcd {

// What a cluster's layout key says: that the tree is kept in this code's layout, or nothing (an
// empty cluster, or one written by the first layout, which this code reads as well).
enum class LayoutMark { kCurrent, kAbsent };

// A read of the layout key at revision (0: the latest), for a txn that reads with it.
Range layoutRead(std::int64_t revision);
// The mark from the answer of that read; kStoreFailed, naming it, for a layout this code does not
// know, since it would misread such a tree.
Status layoutOf(const Json* rangeAnswer, LayoutMark& mark);
// The layout key read on its own.
Status readLayout(Client& client, LayoutMark& mark);

// The existence of the group at the end of lineage, from the answer of a txn whose range at
// position index probed its key. The root always exists.
Status groupExists(const Lineage& lineage, const Json& answer, std::size_t index, bool& exists);

// Reads keys at revision (0: the latest), perTransaction of them in each transaction (not
// honouring the roll-forward record: callers read at a revision they checked). found gets one
// element per key: its key-value, or none where the cluster does not hold it.
Status readKeys(Client& client, const std::vector<std::string>& keys, std::int64_t revision,
                std::size_t perTransaction, std::vector<std::optional<KeyValue>>& found);

// The value of the parameter at parameterPath, at revision (0: the latest): the value its entry
// carries, or for an entry of the first layout the value of its key. A parameter without an
// entry does not exist, whatever key its path has.
Status readParameter(Client& client, const std::string& parameterPath, std::string& value,
                     std::int64_t revision);

// Appends the sub-groups of groupPath, at the revision snapshot (0: the latest, started again at
// a later one when it was compacted away while the listing read), reading pageSize entries per
// request.
Status listSubGroups(Client& client, int pageSize, const std::string& groupPath,
                     std::int64_t snapshot, std::list<std::string>& subGroups);

// Appends the parameters of groupPath and their values, at the revision snapshot as
// listSubGroups does: one range of the group's entries, which carry the values, except that the
// values of entries of the first layout are read from their keys after it.
Status listParameters(Client& client, int pageSize, const std::string& groupPath,
                      std::int64_t snapshot, std::list<std::string>& names,
                      std::list<std::string>& values);

// Appends the names and values of the parameters of groupPath from its entries read at revision
// (names without the group's prefix, the entries' values): the value each entry carries, or for an
// entry of the first layout the value of its key, read at revision (the entry is left out when
// that key is gone). entries is consumed.
Status parametersFromEntries(Client& client, const std::string& groupPath, std::int64_t revision,
                             std::vector<KeyValue>& entries, std::list<std::string>& names,
                             std::list<std::string>& values);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_READS_H_
