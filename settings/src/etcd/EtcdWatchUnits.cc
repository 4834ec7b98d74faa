/*
 * Cuts a stream into units at each change of revision, where flush either hands the unit on or,
 * while a batch is open, moves it into held_.
 */
#include "EtcdWatchUnits.h"

#include <iterator>
#include <utility>

#include "EtcdRollForward.h"

namespace VeskSetting {
namespace etcd {

void WatchUnits::add(std::vector<WatchEvent> events, const HandOn& handOn) {
  std::vector<WatchEvent> unit;
  std::int64_t revision = 0;
  bool released = false;  // the record's delete came in this revision
  for (WatchEvent& event : events) {
    if (event.revision != revision) {
      flush(unit, released, revision, handOn);
      revision = event.revision;
    }
    // Skipped only after the revision check, so a revision with nothing readable still ends its
    // own unit.
    if (!event.readable) continue;
    if (event.key == kCommitRecord) {
      (event.put ? holding_ : released) = true;
      continue;
    }
    unit.push_back(std::move(event));
  }
  flush(unit, released, revision, handOn);
}

void WatchUnits::reset() {
  holding_ = false;
  held_.clear();
}

void WatchUnits::flush(std::vector<WatchEvent>& unit, bool& released, std::int64_t revision,
                       const HandOn& handOn) {
  if (holding_) {
    held_.insert(held_.end(), std::make_move_iterator(unit.begin()),
                 std::make_move_iterator(unit.end()));
    unit.clear();
    // A record put at revision 5 and deleted at 8 gives one unit of the events of 5 to 8, told as
    // revision 8.
    if (!released) return;
    holding_ = released = false;
    handOn(held_, /*batch=*/true, revision);
    held_.clear();
    return;
  }
  released = false;
  handOn(unit, /*batch=*/false, revision);
  unit.clear();
}

}  // namespace etcd
}  // namespace VeskSetting
