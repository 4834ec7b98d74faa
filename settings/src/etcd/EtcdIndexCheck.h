// The check of a settings tree kept in etcd: whether its keys form the layout that docs/etcd.md
// describes ("Key layout"). A pure function of the keys and values, read by the caller at one
// revision; nothing here talks to a cluster.

#ifndef VESK_SETTING_ETCD_INDEX_CHECK_H_
#define VESK_SETTING_ETCD_INDEX_CHECK_H_

#include <string>
#include <vector>

#include "EtcdRequests.h"

namespace VeskSetting {
namespace etcd {

// Every problem of the tree whose keys and values under "/vesk/" are parameterKeys and under
// "/vesk-meta/" metaKeys, a line each, in key order within each kind: a parameter entry without
// its key, an entry of no form the layout knows, a parameter key whose value differs from the
// value its entry carries, a parameter key without its entry (its group missing or not), a group
// or parameter entry below a group that cannot be reached from the root, an attribute whose
// parameter is gone, a layout key naming a layout this code does not know, and a key of neither
// kind. Entries of the first layout, which carry no value, are sound. Empty when the tree is.
std::vector<std::string> findIndexProblems(const std::vector<KeyValue>& parameterKeys,
                                           const std::vector<KeyValue>& metaKeys);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_INDEX_CHECK_H_
