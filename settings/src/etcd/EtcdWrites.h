// The write of one parameter to an etcd store, outside a batch: one transaction that puts the
// parameter, its entry and those of every group it creates, all or nothing (a write that creates
// more groups than one transaction takes is a Commit, EtcdCommit.h, of its own); and the keys and
// values that any write of a parameter puts, which a batch's commit puts too. Part of the etcd
// backend; EtcdBackend.h states the contract, docs/etcd.md the layout.

#ifndef VESK_SETTING_ETCD_WRITES_H_
#define VESK_SETTING_ETCD_WRITES_H_

#include <map>
#include <string>
#include <vector>

#include "EtcdClient.h"
#include "EtcdFailure.h"
#include "EtcdLayout.h"
#include "EtcdReads.h"
#include "EtcdRequests.h"

namespace VeskSetting {
namespace etcd {

// One put of a write: key with value, or with keepValue key again with the value it holds.
struct Put {
  std::string key;
  std::string value;
  bool keepValue = false;
};
Json operationOf(const Put& put);

// The puts that write attributes to the parameter at parameterPath, of the group whose id is
// group, which exists (its entry and its key) or not: its key, its entry carrying the same value,
// its other attributes. A write without a value keeps the value of a parameter that exists (and
// puts its key again, so that a watch tells of the write) and makes one that does not empty.
std::vector<Put> parameterPuts(const std::string& parameterPath, const Id& group,
                               const std::map<std::string, std::string>& attributes, bool exists);

// What a write's transaction adds for the layout key, as mark found it: a compare that the key
// still names this layout, or that it is still absent together with the put that makes it so.
void guardLayout(LayoutMark mark, Json& compare, std::vector<Put>& puts);

// Sets attributes on the parameter at parameterPath, creating it and its groups as needed. The
// transaction first assumes that the group exists; when the cluster says otherwise, or a
// concurrent writer changes what it assumed, the tree is surveyed and the write sent again, a
// bounded number of times, then kStoreBusy.
Status writeParameter(Client& client, const std::string& parameterPath,
                      const std::map<std::string, std::string>& attributes);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_WRITES_H_
