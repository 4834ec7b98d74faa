// The walks of an etcd store's snapshots: what a snapshot has read of one group's subtree, so that
// a walk of it (the listings of every group at or below it, as `veskcfg tree` and `export` make)
// is answered from a few requests instead of two per group. Part of the etcd backend; docs/etcd.md
// ("Naming the cluster") says when a snapshot reads a subtree.

#ifndef VESK_SETTING_ETCD_SUBTREE_H_
#define VESK_SETTING_ETCD_SUBTREE_H_

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "EtcdClient.h"
#include "EtcdFailure.h"

namespace VeskSetting {
namespace etcd {

// The sub-groups and parameters of every group at or below one group, at one revision. Immutable
// once read, so that any thread may read it.
class Subtree {
 public:
  // Reads the subtree of groupPath at revision (above 0) level by level: the entries of up to
  // kGroupsPerRead groups of a level in one transaction (a few such transactions of a level at
  // once, on threads of the read's own), each range in pages, the values of entries of the first
  // layout from their keys after it. kStoreOk with out set;
  // kStoreNoSuchGroup when groupPath does not exist at revision; kRevisionCompacted when the
  // revision was compacted away; otherwise the failure of an exchange, or of the layout.
  static Status read(Client& client, const std::string& groupPath, std::int64_t revision,
                     std::unique_ptr<Subtree>& out);

  // Whether groupPath is the subtree's group or lies below it, so that the subtree answers its
  // listings.
  bool covers(const std::string& groupPath) const;

  // Append what the listings of the covered group groupPath append (listSubGroups and
  // listParameters of EtcdReads.h) at the subtree's revision; kStoreNoSuchGroup when no such
  // group existed then.
  Status subGroups(const std::string& groupPath, std::list<std::string>& out) const;
  Status parameters(const std::string& groupPath, std::list<std::string>& names,
                    std::list<std::string>& values) const;

  static constexpr std::size_t kGroupsPerRead = 50;  // two ranges each: 100 operations

 private:
  struct Group {
    std::list<std::string> subGroups;  // their paths
    std::list<std::string> names;
    std::list<std::string> values;
  };

  std::string root_;
  std::unordered_map<std::string, Group> groups_;  // by path
};

// The walk of one snapshot: the first group it listed, and once it lists a group below that one,
// the subtree of the first, read at the snapshot's revision. Belongs to its snapshot, and so to the
// one thread that calls it.
class Walk {
 public:
  // How the snapshot at revision (above 0) lists groupPath: from the subtree set in tree, valid
  // until the next route or the walk's end, or, with tree null, by a listing of its own. The
  // outcome of a subtree's read, which the listing then answers.
  Status route(Client& client, const std::string& groupPath, std::int64_t revision,
               const Subtree*& tree);

 private:
  std::string first_;  // the group listed first, or since a listing outside its subtree
  std::unique_ptr<const Subtree> tree_;
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_SUBTREE_H_
