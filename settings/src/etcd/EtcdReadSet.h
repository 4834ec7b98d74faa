// What a batch read of the cluster, so that its commit can hold only while none of it changed: a
// batch is one transaction (Setting.h), and etcd keeps none open across requests. The batch's
// reads are all made at one revision, the first that the batch read at; the keys and key ranges
// they covered are recorded here, and the commit compares that nothing among them was written
// after that revision, and that the removal mark (EtcdRollForward.h), which every removal moves,
// did not move since. Nothing here talks to a cluster. Not thread-safe: one batch's, on its thread.

#ifndef VESK_SETTING_ETCD_READ_SET_H_
#define VESK_SETTING_ETCD_READ_SET_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "EtcdClient.h"
#include "EtcdFailure.h"
#include "EtcdRequests.h"

namespace VeskSetting {
namespace etcd {

class ReadSet {
 public:
  // The revision the batch reads at; 0 until its first read sets it.
  std::int64_t revision() const { return revision_; }
  void setRevision(std::int64_t revision) { revision_ = revision; }

  // Records that a read at revision() covered key, or the keys from begin up to end (excluded).
  void addKey(const std::string& key);
  void addRange(const std::string& begin, const std::string& end);

  bool empty() const { return ranges_.empty(); }

  // The compares that hold while nothing recorded was written or removed since revision(),
  // kGuards at most. Beyond that many ranges, the keys read of one group fold into one
  // range of that group's entries, and beyond that again everything into one range of each part
  // of the layout that holds any (which fails more often, never less).
  static constexpr std::size_t kGuards = 16;
  Json guards() const;

 private:
  std::int64_t revision_ = 0;
  std::set<std::pair<std::string, std::string>> ranges_;  // [begin, end)
};

// Whether what reads recorded is as it was read, asked of the cluster now (true for none). A
// commit whose compares failed asks it: when they no longer hold, they never will again, and the
// commit answers readsChanged().
Status readsStillHold(Client& client, const ReadSet& reads, bool& hold);

// kStoreConflict, saying that what the batch read changed before its commit and that nothing of
// it was applied.
Status readsChanged();

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_READ_SET_H_
