// History: the types of the store's record of change, shared by the store's interface and its
// backends. Every store records each change it commits (a write, a removal, a batch, an import)
// as one change set, with who made it and when, so that an operator can ask what changed, who
// changed it, and put it back. A header below both Setting.h and the backends.

#ifndef VESK_SETTING_HISTORY_H_
#define VESK_SETTING_HISTORY_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace VeskSetting {

// A position in a store's history. Every change set committed to a store gets a position
// greater than that of every change set committed before it; the changes of one change set share
// it. A position names a state of the store: the state after every change set at or below it.
// 0 is the empty store before any change; positions are store-wide, never reused, and mean
// nothing outside their store (on a cluster, the revision of the change set's transaction).
using Position = std::uint64_t;

inline constexpr Position kNoPosition = 0;
inline constexpr Position kLatestPosition = std::numeric_limits<Position>::max();

// Who made a change, as the writing process's store took it from the operating system at the
// commit, never from the caller's word: the caller's word (actingFor) is kept beside it.
struct Author {
  std::string user;  // the user name of uid, or "" where the system has none
  std::int64_t uid = -1;
  std::string host;  // the host name of the writing machine
  std::int64_t pid = 0;
  std::string program;  // the writing program's name (its command name)
  // What the writing program named as the party it acts for (a console's signed-in operator),
  // through Setting::actingFor; "" when it named none.
  std::string actingFor;
};

// A value as the history holds it. Values up to the store's recording bound are kept whole;
// a larger one is kept by its length and SHA-256 digest alone.
struct RecordedValue {
  enum class State {
    kAbsent,  // there was no such parameter
    kWhole,   // bytes holds the value
    kDigest,  // bytes holds the lower-case hex SHA-256 of the value, length its size
  };
  State state = State::kAbsent;
  std::string bytes;
  std::uint64_t length = 0;  // the value's size in bytes, for kWhole and kDigest
};

// One recorded change.
struct HistoryEntry {
  enum class Kind {
    kSet,      // path, a parameter path, was written; after holds its "value" attribute now
    kUnset,    // path, a parameter path, was removed; after is kAbsent
    kRemoved,  // path, a group path, was removed with everything below it
  };
  Position position = kNoPosition;  // the position of the change set it belongs to
  std::uint32_t index = 0;          // its place within its change set, from 0, in commit order
  std::int64_t timeMs = 0;          // when its change set was committed: ms since 1970, UTC
  Kind kind = Kind::kSet;
  std::string path;
  // The parameter's "value" attribute before and after the change. A group removal is recorded
  // as a kRemoved entry of the group, after a kUnset entry of each parameter it removed (with
  // its value before), so that it can be put back.
  RecordedValue before;
  RecordedValue after;
  Author author;
};

// Which recorded changes a history read returns.
struct HistoryQuery {
  // Changes at or below this group path (the removal of a group above it included).
  std::string groupPath = "/vesk/";
  Position since = kNoPosition;      // only change sets at positions >= since
  Position until = kLatestPosition;  // only change sets at positions <= until
  std::int64_t sinceTimeMs = std::numeric_limits<std::int64_t>::min();  // committed at or after
  std::int64_t untilTimeMs = std::numeric_limits<std::int64_t>::max();  // committed at or before
  std::string user;          // when not empty, only changes whose author's user name is this
  std::size_t limit = 0;     // at most this many entries (the newest ones when newestFirst); 0: all
  bool newestFirst = false;  // order by descending (position, index) instead of ascending
};

// What a store's history spans now.
struct HistoryBounds {
  // The oldest position the history still holds every change set after: a state at a position
  // p >= oldest can be rebuilt from the history (the state at p is the current state with every
  // change set after p reverted); older states cannot.
  Position oldest = kNoPosition;
  Position newest = kNoPosition;  // the position of the newest change set, kNoPosition for none
  std::int64_t oldestTimeMs = 0;  // the commit time of the oldest change set kept, 0 for none
};

// How long a store keeps its history. Trimming removes the oldest change set while it is older
// than maxAgeMs, or the history holds more than maxChanges entries or more than maxBytes bytes of
// recorded paths and values; it never removes the newest change set. So the history holds at
// least the last 30 days or the last 100,000 changes by default, whichever is less, and never
// much more than maxBytes. A value longer than maxValueBytes is recorded by its digest
// (RecordedValue::State::kDigest). Each store keeps its retention itself (a file in the file, a
// cluster in the cluster), so that every process that writes it trims it alike.
struct HistoryRetention {
  std::int64_t maxAgeMs = 30LL * 24 * 3600 * 1000;  // 30 days
  std::size_t maxChanges = 100000;
  std::uint64_t maxBytes = 64ULL * 1024 * 1024;  // 64 MiB
  std::size_t maxValueBytes = 4096;
};

// A condition that a conditional commit names: what it expects of the store. A batch whose
// conditions do not all hold when it commits changes nothing and answers kStoreConflict.
struct Precondition {
  enum class Kind {
    kValueIs,         // the parameter at path exists and its "value" attribute is value
    kAbsent,          // no parameter exists at path
    kUnchangedSince,  // no change set after position changed anything at or below group path
  };
  Kind kind = Kind::kValueIs;
  std::string path;
  std::string value;
  Position position = kNoPosition;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_HISTORY_H_
