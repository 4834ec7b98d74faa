// Where the settings tree lives in etcd's key space; docs/etcd.md describes the layout. Pure
// functions of the paths and values: nothing here talks to a cluster.

#ifndef VESK_SETTING_ETCD_LAYOUT_H_
#define VESK_SETTING_ETCD_LAYOUT_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace VeskSetting {
namespace etcd {

inline constexpr std::string_view kParamRoot = "/vesk/";      // parameter keys: their paths
inline constexpr std::string_view kMetaRoot = "/vesk-meta/";  // groups, entries and attributes

// The key that names the layout a cluster's tree is kept in, and the layout this code writes. A
// cluster without the key was written by the first layout, whose parameter entries are empty;
// this code reads both and refuses a cluster that names any other.
inline constexpr std::string_view kLayoutKey = "/vesk-meta/layout";
inline constexpr std::string_view kLayoutVersion = "2";

// The keys of the machinery beside the tree, all under "/vesk-meta/" and outside the settings
// tree: isCommitKey tells them, and the check leaves them out.
//
// Those of the roll-forward (EtcdRollForward.h). The record of a published batch; its value is
// the stage's id.
inline constexpr std::string_view kCommitRecord = "/vesk-meta/commit";
// The chunks of stage <id> are "/vesk-meta/batch/<id>/<seq>", each a JSON array of operations.
inline constexpr std::string_view kStagePrefix = "/vesk-meta/batch/";
// "/vesk-meta/batch-owner/<id>", under the lease of the client that stages <id>.
inline constexpr std::string_view kOwnerPrefix = "/vesk-meta/batch-owner/";
// Put by every transaction that removes keys, so that a staged batch can check with one compare
// that nothing it relies on was removed since it surveyed the tree.
inline constexpr std::string_view kRemovalMark = "/vesk-meta/removed";
// The history (EtcdHistory.h): its head, its records, the parts of large records, and its
// retention.
inline constexpr std::string_view kHistoryHead = "/vesk-meta/history-head";
inline constexpr std::string_view kHistoryRecords = "/vesk-meta/history/";
inline constexpr std::string_view kHistoryParts = "/vesk-meta/history-part/";
inline constexpr std::string_view kHistoryRetention = "/vesk-meta/history-retention";

// Whether key is one of the machinery's, above, rather than the settings tree's.
bool isCommitKey(std::string_view key);

using Id = std::array<unsigned char, 32>;

// The groups from the root down to one group. Level 0 is the root, level depth() the group.
class Lineage {
 public:
  explicit Lineage(std::string_view groupPath);  // groupPath: a group path

  std::size_t depth() const { return names_.size(); }
  const Id& id(std::size_t level) const { return ids_[level]; }

  // For a level from 1 to depth(): the key whose presence says that the group exists.
  std::string groupKey(std::size_t level) const;

 private:
  std::vector<Id> ids_;
  std::vector<std::string> names_;  // names_[i]: the name of the group at level i + 1
};

// Prefixes of a group's entries: its sub-groups' and its parameters'. The entry's key is the
// prefix followed by the name.
std::string subGroupPrefix(const Id& group);
std::string parameterPrefix(const Id& group);

// The id of group's sub-group name, and of group's parameter name (<P> of the layout).
Id subGroupId(const Id& group, std::string_view name);
Id parameterId(const Id& group, std::string_view name);

// The key of an attribute other than "value" of the parameter name in group, and the prefix of
// all of them: the prefix followed by the attribute's name.
std::string attributeKey(const Id& group, std::string_view name, std::string_view attribute);
std::string attributePrefix(const Id& group, std::string_view name);

// A parameter's entry carries its value after a mark ("=443", "=" for an empty value), so that a
// listing reads names and values in one range. An empty entry is of the first layout: it carries
// no value, which is then the parameter key's.
enum class EntryForm { kCarriesValue, kBare, kUnknown };
std::string entryValue(std::string_view value);
// The form of an entry's value and, for kCarriesValue, the value it carries (a view into entry).
EntryForm readEntry(std::string_view entry, std::string_view& value);

// An id as the layout's keys spell it: 64 lower-case hex digits.
std::string hexOf(const Id& id);

// The end of the key range that holds exactly the keys that start with prefix (which is not
// empty and does not end in 0xff).
std::string prefixEnd(std::string_view prefix);

// Whether key starts with prefix.
inline bool startsWith(std::string_view key, std::string_view prefix) {
  return key.substr(0, prefix.size()) == prefix;
}

// A fresh random id, 32 lower-case hex digits, that no other writer picks: it names a stage
// (EtcdStage.h) or the parts of a history record (EtcdHistory.h).
std::string freshId();

// The end of the key range that holds key alone.
std::string keyEnd(std::string_view key);

// The prefix of the keys that key lies among: key up to and including its last "/" (for an entry
// key, "/vesk-meta/<kind>/<id>/<name>", the prefix of its group's entries of that kind).
std::string entryPrefixOf(std::string_view key);

// The key of the entry of the parameter at parameterPath, a parameter path.
std::string entryKeyOf(std::string_view parameterPath);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_LAYOUT_H_
