// The check of a settings tree kept in etcd: whether its keys form the layout that EtcdBackend.h
// describes. A pure function of the keys, read by the caller at one revision; nothing here talks
// to a cluster.

#ifndef VESK_SETTING_ETCD_INDEX_CHECK_H_
#define VESK_SETTING_ETCD_INDEX_CHECK_H_

#include <string>
#include <vector>

namespace VeskSetting {
namespace etcd {

// Every problem of the tree whose keys under "/vesk/" are parameterKeys and whose keys under
// "/vesk-meta/" are metaKeys, a line each, in key order within each kind: a parameter entry
// without its key, a parameter key without its entry (its group missing or not), a group or
// parameter entry below a group that cannot be reached from the root, an attribute whose
// parameter is gone, and a key of neither kind. Empty when the tree is sound.
std::vector<std::string> findIndexProblems(const std::vector<std::string>& parameterKeys,
                                           const std::vector<std::string>& metaKeys);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_INDEX_CHECK_H_
