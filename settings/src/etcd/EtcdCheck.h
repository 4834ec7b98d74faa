// The check of an etcd store: every key of the tree read at one revision, held in memory, and
// judged by findIndexProblems (EtcdIndexCheck.h). Part of the etcd backend; EtcdBackend.h states
// the contract.

#ifndef VESK_SETTING_ETCD_CHECK_H_
#define VESK_SETTING_ETCD_CHECK_H_

#include <list>
#include <string>

#include "EtcdClient.h"
#include "EtcdFailure.h"

namespace VeskSetting {
namespace etcd {

// kStoreOk for a sound tree; kStoreCorrupt for a damaged one, with its first problems appended to
// problems, 20 lines at most (the last says how many more there are), and a detail that counts
// them; otherwise the failure of the reads, with problems as they were.
Status checkTree(Client& client, std::list<std::string>& problems);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_CHECK_H_
