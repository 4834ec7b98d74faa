#include "MemoryHistory.h"

#include <utility>

#include "HistoryRecords.h"

namespace VeskSetting {
namespace {

bool sameAuthor(const Author& a, const Author& b) {
  return a.uid == b.uid && a.pid == b.pid && a.user == b.user && a.host == b.host &&
         a.program == b.program && a.actingFor == b.actingFor;
}

// How many records ahead of the oldest a trim asks for: the next trims find them in the caches.
constexpr int kPrefetchAhead = 4;

// Asks the processor to fetch, while the caller goes on, the lines of record that trimming reads
// and a change refills: its links, position and time, and the headers of its strings. A record's
// lines have long left the caches by the time it is oldest; fetched a few writes ahead, they
// arrive while those writes go on instead of stalling the write that trims the record.
void prefetchRecord(const MemoryHistory::Record& record) {
  const char* const first = reinterpret_cast<const char*>(&record);
  const char* const end = reinterpret_cast<const char*>(&record.entry.author);
  for (const char* line = first; line < end; line += 64) __builtin_prefetch(line);
}

// The buffers of a spare record's strings, which the next change overwrites.
void prefetchBuffers(const MemoryHistory::Record& record) {
  __builtin_prefetch(record.entry.path.data(), 1);
  __builtin_prefetch(record.entry.before.bytes.data(), 1);
  __builtin_prefetch(record.entry.after.bytes.data(), 1);
}

}  // namespace

Position MemoryHistory::commit(Records& pending,
                               const std::shared_ptr<const Author>& author) noexcept {
  if (pending.empty()) return kNoPosition;
  const bool sameAsLast =
      lastAuthor_ && (lastAuthor_ == author || sameAuthor(*lastAuthor_, *author));
  const std::shared_ptr<const Author>& by = sameAsLast ? lastAuthor_ : author;
  const Position position = ++newest_;
  const std::int64_t now = history::nowMs();
  std::uint32_t index = 0;
  for (Record& record : pending) {
    record.entry.position = position;
    record.entry.index = index++;
    record.entry.timeMs = now;
    // A spare record of the same author keeps its pointer: no count to move.
    if (record.author != by) record.author = by;
    bytes_ += history::recordedBytes(record.entry);
  }
  if (!sameAsLast) lastAuthor_ = author;
  records_.splice(records_.end(), pending);
  trim(now);
  return position;
}

// Takes out the oldest change set while the history is over a bound, never the newest.
void MemoryHistory::trim(std::int64_t now) noexcept {
  bool trimmed = false;
  while (!records_.empty()) {
    const Record& oldest = records_.front();
    if (oldest.entry.position == newest_) break;
    const bool over = records_.size() > retention_.maxChanges || bytes_ > retention_.maxBytes ||
                      oldest.entry.timeMs < now - retention_.maxAgeMs;
    if (!over) break;
    trimmed = true;
    const Position gone = oldest.entry.position;
    while (!records_.empty() && records_.front().entry.position == gone) {
      bytes_ -= history::recordedBytes(records_.front().entry);
      if (spares_.size() < kMaxSpares) {
        // First among the spares, which the next change takes first: its lines are warm.
        spares_.splice(spares_.begin(), records_, records_.begin());
      } else {
        records_.pop_front();
      }
    }
    oldest_ = gone;
  }
  if (!trimmed) return;
  // The records up to kPrefetchAhead were asked for by the trims before this one, so following
  // their links reads warm lines; only the last is new. The one before it, asked for by the last
  // trim, has its strings' headers in the caches now, so its buffers are asked for too.
  auto ahead = records_.begin();
  for (int step = 1; step < kPrefetchAhead && ahead != records_.end(); ++step) ++ahead;
  if (ahead == records_.end()) return;
  prefetchBuffers(*ahead);
  if (++ahead != records_.end()) prefetchRecord(*ahead);
}

void MemoryHistory::read(const HistoryQuery& query, std::vector<HistoryEntry>& out) const {
  const auto take = [&](const Record& record) {
    const HistoryEntry& entry = record.entry;
    if (entry.position < query.since || entry.position > query.until) return;
    if (entry.timeMs < query.sinceTimeMs || entry.timeMs > query.untilTimeMs) return;
    if (!history::concerns(query.groupPath, entry.kind, entry.path)) return;
    if (!query.user.empty() && record.author->user != query.user) return;
    HistoryEntry& copy = out.emplace_back(entry);
    copy.author = *record.author;
  };
  const std::size_t start = out.size();
  const auto full = [&] { return query.limit != 0 && out.size() - start >= query.limit; };
  if (query.newestFirst) {
    for (auto record = records_.rbegin(); record != records_.rend() && !full(); ++record) {
      take(*record);
    }
  } else {
    for (auto record = records_.begin(); record != records_.end() && !full(); ++record) {
      take(*record);
    }
  }
}

HistoryBounds MemoryHistory::bounds() const {
  HistoryBounds bounds;
  bounds.oldest = oldest_;
  bounds.newest = newest_;
  if (!records_.empty()) bounds.oldestTimeMs = records_.front().entry.timeMs;
  return bounds;
}

bool MemoryHistory::changedSince(std::string_view groupPath, Position position) const {
  if (position < oldest_) return true;  // what came between is gone
  for (auto record = records_.rbegin(); record != records_.rend(); ++record) {
    const HistoryEntry& entry = record->entry;
    if (entry.position <= position) return false;
    if (history::concerns(groupPath, entry.kind, entry.path)) return true;
  }
  return false;
}

}  // namespace VeskSetting
