// The units that a watch stream's events are told in: each revision's events as one, since one
// etcd transaction is one revision, and a staged batch's (applied in chunks, over several
// revisions) from its record's put to its delete as one. Internal to the settings library.

#ifndef VESK_SETTING_ETCD_WATCH_UNITS_H_
#define VESK_SETTING_ETCD_WATCH_UNITS_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "EtcdWatchAnswers.h"

namespace VeskSetting {
namespace etcd {

// Groups the events of one stream, answer by answer, into units. Not thread-safe: it belongs to
// the thread that reads the stream.
class WatchUnits {
 public:
  // Called for each unit completed: batch tells a staged batch's unit, revision is the unit's
  // last (0 for an answer without events).
  using HandOn =
      std::function<void(const std::vector<WatchEvent>& unit, bool batch, std::int64_t revision)>;

  // Groups events, one answer's (taken over), and calls handOn for each unit they complete, in
  // order. The record's own put and delete are part of no unit. A batch whose record's delete has
  // not come yet is held for later answers.
  void add(std::vector<WatchEvent> events, const HandOn& handOn);

  // Drops what is held: the stream starts again before the record of a batch held.
  void reset();

 private:
  // Ends the unit of the revision before: into the held batch, or handed on.
  void flush(std::vector<WatchEvent>& unit, bool& released, std::int64_t revision,
             const HandOn& handOn);

  bool holding_ = false;          // a batch's record was put, and its delete has not come yet
  std::vector<WatchEvent> held_;  // the events of that batch so far
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_WATCH_UNITS_H_
