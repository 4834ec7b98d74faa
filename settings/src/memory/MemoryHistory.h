// The history of one memory store: its change sets, oldest first, bounded by its retention, in
// the process's memory and gone with the store. The store calls it with its own lock held:
// exclusively to commit or change the retention, at least shared to read. Internal to the settings
// library.

#ifndef VESK_SETTING_MEMORY_HISTORY_H_
#define VESK_SETTING_MEMORY_HISTORY_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string_view>
#include <vector>

#include "History.h"

namespace VeskSetting {

class MemoryHistory {
 public:
  // One recorded change, its author shared with the others of its process. The author comes
  // first, on the cache line of the list's links, which a commit touches anyway.
  struct Record {
    std::shared_ptr<const Author> author;
    HistoryEntry entry;  // entry.author is left empty; author holds it
  };
  using Records = std::list<Record>;

  // Records that trimming took out, kept for the next changes to fill in place of new ones, so
  // that a write to a full history allocates nothing for its record (whose strings keep their
  // storage). A change takes them from here while it holds the store's lock exclusively.
  Records& spares() { return spares_; }

  // Makes the records of pending one change set, committed now by author (sharing the newest
  // change set's author when it is the same), and trims the history to the retention. Allocates
  // nothing and never throws, so that a change that was made is always recorded. Answers the
  // change set's position, kNoPosition when pending is empty.
  Position commit(Records& pending, const std::shared_ptr<const Author>& author) noexcept;

  // Appends what query selects to out.
  void read(const HistoryQuery& query, std::vector<HistoryEntry>& out) const;

  HistoryBounds bounds() const;
  const HistoryRetention& retention() const { return retention_; }
  void setRetention(const HistoryRetention& retention) { retention_ = retention; }

  // Whether a change set after position changed anything at or below groupPath, or may have:
  // true too when the history no longer holds every change set after position.
  bool changedSince(std::string_view groupPath, Position position) const;

  // The position of the newest change set, kNoPosition for none.
  Position newest() const { return newest_; }

 private:
  void trim(std::int64_t now) noexcept;

  // At most this many records are kept as spares; trimming releases the rest.
  static constexpr std::size_t kMaxSpares = 64;

  Records records_;
  Records spares_;
  std::uint64_t bytes_ = 0;  // recordedBytes of every record
  Position newest_ = kNoPosition;
  Position oldest_ = kNoPosition;  // HistoryBounds::oldest: the newest position trimmed
  HistoryRetention retention_;
  // The author of the newest change set, reused while the next one has the same.
  std::shared_ptr<const Author> lastAuthor_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_MEMORY_HISTORY_H_
