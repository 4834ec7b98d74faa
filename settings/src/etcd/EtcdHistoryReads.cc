/*
 * Answers reads of the recorded change sets against a single cluster revision, so writes and trims
 * made meanwhile do not show. A view takes the head and its revision first, then fetches records
 * by number at that revision. The query narrows the half-open range of record numbers by binary
 * search on positions and times, then pages through what is left and filters the entries. The
 * check for changes since a position walks back from the newest record instead and stops as soon
 * as the answer is known.
 */
#include "EtcdHistoryReads.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "EtcdLayout.h"
#include "EtcdRollForward.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// Records read per request, and parts (of about kRecordPartBytes each) per request.
constexpr std::uint64_t kRecordsPerPage = 256;
// At about 256 KiB a part, eight of them keep one answer near 2 MiB.
constexpr std::int64_t kPartsPerPage = 8;

// An entry touches the group when its path begins with groupPath, or when it removes that group or
// one above it: removing "/vesk/a/" touches "/vesk/a/b/". The prefix tests rely on group paths
// ending in '/', without which "/vesk/a" would also match "/vesk/ab/".
bool touches(const HistoryEntry& entry, const std::string& groupPath) {
  if (entry.path.compare(0, groupPath.size(), groupPath) == 0) return true;
  return entry.kind == HistoryEntry::Kind::kRemoved &&
         groupPath.compare(0, entry.path.size(), entry.path) == 0;
}

// The history as of one revision: its head, and reads of its records at that revision.
class HistoryView {
 public:
  explicit HistoryView(Client& client) : client_(client) {}

  Status open() {
    Status outcome = readHistoryState(client_, state_);
    return outcome;
  }
  // Sends no request: later reads use the revision at which the caller read state.
  Status open(const HistoryState& state) {
    state_ = state;
    return kStoreOk;
  }

  const HistoryHead& head() const { return state_.head; }
  // A head with nothing recorded has seq 0 and oldestSeq 1, so the second test covers it too.
  bool empty() const { return !state_.head.exists || state_.head.seq < state_.head.oldestSeq; }

  // The position of record seq, which the history holds.
  Status positionOf(std::uint64_t seq, std::int64_t& position) {
    Range range;
    range.key = recordKey(seq);
    range.revision = state_.revision;
    // The position is the key's mod revision, so the record's value need not be sent.
    range.keysOnly = true;
    Json answer;
    std::vector<KeyValue> found;
    Status outcome = client_.call(kRangePath, range.toJson(), answer);
    if (outcome.ok() && (!readKeyValues(answer, found) || found.size() != 1)) {
      outcome = malformedAnswer();
    }
    if (outcome.ok()) position = found.front().modRevision;
    return outcome;
  }

  // The first record in [low, high) whose position is at least position; high when none is.
  Status firstAtOrAfter(std::int64_t position, std::uint64_t low, std::uint64_t high,
                        std::uint64_t& first) {
    // Records below low lie before position, those from high on do not. With records 1 to 4 at
    // positions 10, 20, 30 and 40, a search for 25 in [1, 5) tries 3, then 2, and ends at 3.
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      std::int64_t at = 0;
      Status outcome = positionOf(middle, at);
      if (!outcome.ok()) return outcome;
      if (at >= position) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    first = low;
    return kStoreOk;
  }

  // The first record in [low, high) committed at timeMs or later; high when none is. Record
  // times never fall from one record to the next (HistoryHead::newestTimeMs).
  Status firstAtOrAfterTime(std::int64_t timeMs, std::uint64_t low, std::uint64_t high,
                            std::uint64_t& first) {
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      std::vector<HistoryRecord> one;
      // The time is in the record's value, so each step reads a whole record, its parts included.
      Status outcome = records(middle, middle + 1, one);
      if (outcome.ok() && one.size() != 1) outcome = malformedAnswer();
      if (!outcome.ok()) return outcome;
      if (one.front().timeMs >= timeMs) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    first = low;
    return kStoreOk;
  }

  // The records [first, end) with their entries, in ascending order.
  Status records(std::uint64_t first, std::uint64_t end, std::vector<HistoryRecord>& out) {
    Range range;
    range.key = recordKey(first);
    range.end = recordKey(end);
    range.revision = state_.revision;
    Json answer;
    std::vector<KeyValue> found;
    Status outcome = client_.call(kRangePath, range.toJson(), answer);
    if (outcome.ok() && !readKeyValues(answer, found)) outcome = malformedAnswer();
    for (const KeyValue& kv : found) {
      if (!outcome.ok()) break;
      // Added before it is parsed, so after a failure out can end in an incomplete record; callers
      // drop the page then.
      HistoryRecord& record = out.emplace_back();
      if (!parseRecord(kv, record)) {
        outcome = {kStoreFailed, "the history's record " + kv.key + " does not parse"};
      } else if (!record.partsPrefix.empty()) {
        outcome = readParts(record);
      }
    }
    return outcome;
  }

 private:
  Status readParts(HistoryRecord& record) {
    Range range;
    range.key = record.partsPrefix;
    range.end = prefixEnd(record.partsPrefix);
    range.revision = state_.revision;
    range.limit = kPartsPerPage;
    for (bool more = true; more;) {
      Json answer;
      std::vector<KeyValue> found;
      Status outcome = client_.call(kRangePath, range.toJson(), answer);
      if (outcome.ok() && !readKeyValues(answer, found)) outcome = malformedAnswer();
      if (!outcome.ok()) return outcome;
      for (const KeyValue& part : found) {
        if (!parseRecordPart(part.value, record)) {
          return {kStoreFailed, "the history's part " + part.key + " does not parse"};
        }
      }
      // An empty answer ends the loop even if more is announced, since there is no last key to go
      // on from.
      more = readMore(answer) && !found.empty();
      // The last key with a zero byte appended is the smallest key after it, so no part is read
      // twice or skipped.
      if (more) range.key = found.back().key + '\0';
    }
    return kStoreOk;
  }

  Client& client_;
  HistoryState state_;
};

bool selects(const HistoryQuery& query, const HistoryRecord& record) {
  return record.timeMs >= query.sinceTimeMs && record.timeMs <= query.untilTimeMs &&
         (query.user.empty() || record.author.user == query.user);
}

}  // namespace

Status readHistory(Client& client, const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  HistoryView view(client);
  Status outcome = view.open();
  if (!outcome.ok() || view.empty()) return outcome;
  std::uint64_t first = view.head().oldestSeq;
  std::uint64_t end = view.head().seq + 1;  // excluded
  const auto asPosition = [](Position position) {
    // Capped one below the largest value so that adding 1 for the until search cannot overflow.
    return static_cast<std::int64_t>(std::min<Position>(
        position, static_cast<Position>(std::numeric_limits<std::int64_t>::max() - 1)));
  };
  // Each search runs within the range the previous one left. The bounds are passed by value, so
  // first and end can also take the result.
  if (query.since > kNoPosition) {
    outcome = view.firstAtOrAfter(asPosition(query.since), first, end, first);
  }
  if (outcome.ok() && query.until != kLatestPosition) {
    // Searching for until + 1 keeps a record exactly at until: with positions 10, 20, 30 and 40,
    // until 30 makes end the fourth record.
    outcome = view.firstAtOrAfter(asPosition(query.until) + 1, first, end, end);
  }
  if (outcome.ok() && query.sinceTimeMs != std::numeric_limits<std::int64_t>::min()) {
    outcome = view.firstAtOrAfterTime(query.sinceTimeMs, first, end, first);
  }
  if (outcome.ok() && query.untilTimeMs != std::numeric_limits<std::int64_t>::max()) {
    outcome = view.firstAtOrAfterTime(query.untilTimeMs + 1, first, end, end);
  }
  std::size_t taken = 0;
  // The limit counts entries, not records, so reading can stop in the middle of a change set; 0
  // means no limit.
  const auto full = [&] { return query.limit != 0 && taken >= query.limit; };
  while (outcome.ok() && first < end && !full()) {
    std::vector<HistoryRecord> page;
    const std::uint64_t count = std::min(kRecordsPerPage, end - first);
    // For first 1 and end 601, newest first reads records 345 to 600, then 89 to 344, then 1 to
    // 88.
    const std::uint64_t pageFirst = query.newestFirst ? end - count : first;
    outcome = view.records(pageFirst, pageFirst + count, page);
    if (!outcome.ok()) break;
    if (query.newestFirst) {
      end -= count;
      std::reverse(page.begin(), page.end());
    } else {
      first += count;
    }
    for (HistoryRecord& record : page) {
      if (full()) break;
      if (!selects(query, record)) continue;
      // The entries of one change set are in commit order, so they are turned round as well.
      if (query.newestFirst) std::reverse(record.entries.begin(), record.entries.end());
      for (HistoryEntry& entry : record.entries) {
        if (full()) break;
        if (!touches(entry, query.groupPath)) continue;
        out.push_back(std::move(entry));
        ++taken;
      }
    }
  }
  return outcome;
}

Status readHistoryBounds(Client& client, HistoryBounds& out) {
  // Reset first, so an empty history or a failed read leaves the default bounds.
  out = HistoryBounds();
  HistoryView view(client);
  Status outcome = view.open();
  if (!outcome.ok() || view.empty()) return outcome;
  std::int64_t newest = 0;
  outcome = view.positionOf(view.head().seq, newest);
  if (!outcome.ok()) return outcome;
  out.newest = static_cast<Position>(newest);
  out.oldest = static_cast<Position>(view.head().floor);
  out.oldestTimeMs = view.head().oldestTimeMs;
  return kStoreOk;
}

Status changedSince(Client& client, const HistoryState& state, const std::string& groupPath,
                    Position position, bool& changed) {
  changed = false;
  HistoryView view(client);
  Status outcome = view.open(state);
  if (!outcome.ok() || view.empty()) return outcome;
  // With floor 100, position 99 may precede trimmed records and counts as changed, while 100 is
  // still fully covered.
  if (position < static_cast<Position>(view.head().floor)) {
    changed = true;
    return kStoreOk;
  }
  // Newest first, until a record at or before position.
  std::uint64_t end = view.head().seq + 1;
  const std::uint64_t oldest = view.head().oldestSeq;
  while (end > oldest) {
    const std::uint64_t count = std::min(kRecordsPerPage, end - oldest);
    std::vector<HistoryRecord> page;
    outcome = view.records(end - count, end, page);
    if (!outcome.ok()) return outcome;
    end -= count;
    for (auto record = page.rbegin(); record != page.rend(); ++record) {
      // Positions fall from here on, so no remaining record can be later than position.
      if (static_cast<Position>(record->position) <= position) return kStoreOk;
      for (const HistoryEntry& entry : record->entries) {
        if (touches(entry, groupPath)) {
          changed = true;
          return kStoreOk;
        }
      }
    }
  }
  return kStoreOk;
}

}  // namespace etcd
}  // namespace VeskSetting
