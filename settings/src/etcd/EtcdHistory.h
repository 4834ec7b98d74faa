// The history of an etcd store: how each commit records its change set in the cluster, in the
// commit's own transaction, and how the history is kept within its retention. Part of the etcd
// backend; docs/etcd.md ("History") describes the keys.
//
// The keys (the head, a record per change set, the parts of a large record, the retention) are
// those of docs/etcd.md's table, all under "/vesk-meta/history", outside the settings tree (the
// check leaves them out). Every transaction that records a change set compares that the head is
// as the writer read it and puts the head and the record of the next number: change sets are
// numbered without gaps in the order of their positions, so a history read pages through record
// keys in order.
//
// Thread-safe as the Client is. The writers of one process take historyWriters() from their read
// of the head to the answer of the transaction that records, so that they do not make each other's
// transactions fail; writers of other processes that do are sent again by their callers.

#ifndef VESK_SETTING_ETCD_HISTORY_H_
#define VESK_SETTING_ETCD_HISTORY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EtcdClient.h"
#include "EtcdFailure.h"
#include "EtcdLayout.h"
#include "EtcdRequests.h"
#include "History.h"
#include "Mutex.h"

namespace VeskSetting {
namespace etcd {

// Its keys (kHistoryHead, kHistoryRecords, kHistoryParts, kHistoryRetention) are in EtcdLayout.h.

// The largest value a record holds whole, whatever the retention says: a larger one is recorded by
// its digest, so that a record of one write always fits one transaction.
inline constexpr std::size_t kLargestRecordedValue = 128 * 1024;
// A record whose entries take more bytes than this keeps them in parts of about this size.
inline constexpr std::size_t kRecordPartBytes = 256 * 1024;

// The key of record seq, and the prefix of the parts of the record whose parts are named id.
std::string recordKey(std::uint64_t seq);
std::string partsPrefix(std::string_view id);

// The head as the cluster holds it.
struct HistoryHead {
  bool exists = false;           // false: nothing was recorded yet
  std::int64_t modRevision = 0;  // of the head key
  std::uint64_t seq = 0;         // the newest record's number; 0 for none
  std::uint64_t oldestSeq = 1;   // the oldest record kept
  std::uint64_t changes = 0;     // entries ever recorded
  std::uint64_t bytes = 0;       // bytes of paths and values ever recorded
  std::uint64_t trimmedChanges = 0;
  std::uint64_t trimmedBytes = 0;
  std::int64_t oldestTimeMs = 0;  // of the oldest record kept
  // Of the newest record. A record's time is its writer's clock, or this when that is earlier
  // (a host whose clock is behind), so that times never fall from one record to the next and a
  // read finds a time by a binary search. 0 in a head written before it was kept.
  std::int64_t newestTimeMs = 0;
  // The position from which on every change set is recorded (HistoryBounds::oldest): the
  // revision before the first record, then the position of the newest record trimmed.
  std::int64_t floor = 0;

  std::uint64_t liveChanges() const { return changes - trimmedChanges; }
  std::uint64_t liveBytes() const { return bytes - trimmedBytes; }
};

// What a commit reads of the history before it records: the head and the retention, and the
// revision they were read at.
struct HistoryState {
  HistoryHead head;
  HistoryRetention retention;
  std::int64_t revision = 0;
};

// The reads of the head and of the retention, for a txn that makes them beside its own, and the
// state from their answers; kStoreFailed when one does not parse.
Range headRead(std::int64_t revision = 0);
Range retentionRead(std::int64_t revision = 0);
Status historyStateOf(const Json* headAnswer, const Json* retentionAnswer, std::int64_t revision,
                      HistoryState& state);
// Both read on their own, in one request.
Status readHistoryState(Client& client, HistoryState& state);

// The compare that the head is still as read: no change set was recorded since.
Json headCompare(const HistoryHead& head);

// The writers of this process, held from a read of the head to the transaction that records.
Mutex& historyWriters();

// The rounds of a write, removal or commit whose transaction lost to a concurrent writer (its
// compares failed) before it answers kStoreBusy. Every change set moves the history's head, so
// writers of two processes writing in a loop meet on nearly every change, and each round is
// about an even chance: 32 rounds make a busy answer about one in four billion, where 8 made
// one in 256 and failed runs of 50 racing writes.
inline constexpr int kRacingWriterAttempts = 32;

// After a transaction that lost to a concurrent writer, before its caller reads and sends again:
// waits a random while of up to attempt milliseconds, at most 8, so that writers of several
// processes racing for the head do not keep meeting. Nothing for attempt 0.
void backOff(int attempt);

// A change set being made: its entries, in commit order, with its author and the time taken when
// it is made. Plain data; the values are held as given until the record is made.
class ChangeSet {
 public:
  // author: who makes it (ChangeAuthor.h's currentAuthor, taken by the calling backend).
  explicit ChangeSet(Author author);

  // A parameter written (before: its value before, or none when it did not exist), removed, and a
  // group removed.
  void set(std::string path, std::optional<std::string> before, std::string after);
  void unset(std::string path, std::string before);
  void removed(std::string groupPath);

  bool empty() const { return entries_.empty(); }
  // The time it is recorded with after state: its own, or the newest record's when that is later.
  std::int64_t timeOf(const HistoryState& state) const;

  // Adds to a transaction that commits the change set what records it as the next record after
  // state: a compare that the head is as read, the put of the record and of the new head. The
  // entries go inline; inlineBytes tells how many bytes that takes, for the caller's bound.
  void recordInline(const HistoryState& state, Json& compare, std::vector<Json>& puts) const;
  std::size_t inlineBytes(const HistoryState& state) const;

  // For a change set committed by a staged batch: the puts of its parts, named by a fresh id, to
  // be staged with the batch; its record, put by the publish, then names them.
  std::vector<Json> partOperations(const HistoryRetention& retention);
  void recordStaged(const HistoryState& state, Json& compare, std::vector<Json>& puts) const;

  // The head after this change set is recorded after state.
  HistoryHead nextHead(const HistoryState& state) const;

 private:
  struct Entry {
    HistoryEntry::Kind kind;
    std::string path;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  Json entriesJson(std::size_t begin, std::size_t end, const HistoryRetention& retention) const;
  Json recordJson(const HistoryState& state, bool inlineEntries) const;
  std::uint64_t bytesOf(const HistoryRetention& retention) const;

  Author author_;
  std::int64_t timeMs_;
  std::vector<Entry> entries_;
  std::string partsId_;  // set by partOperations
  std::size_t partsCount_ = 0;
};

// After a commit that recorded a change set and left head (whose key was put at revision): trims
// the oldest records, a few at most, when the history holds more than retention keeps, never the
// newest. Best effort: a concurrent writer makes it give up until the next commit.
void trimHistory(Client& client, const HistoryHead& head, std::int64_t revision,
                 const HistoryRetention& retention);

// A record as read: its number, its position, its time and author, and its entries (whose
// position, time and author it sets); parts, when it keeps its entries in parts, their prefix.
struct HistoryRecord {
  std::uint64_t seq = 0;
  std::int64_t position = 0;
  std::int64_t timeMs = 0;
  Author author;
  std::vector<HistoryEntry> entries;
  std::string partsPrefix;  // empty: the entries are inline
  std::uint64_t changes = 0;
  std::uint64_t bytes = 0;
};
// Parses a record key's value (and position, its mod revision); false when it does not parse.
bool parseRecord(const KeyValue& kv, HistoryRecord& record);
// Parses a part's value into record's entries.
bool parseRecordPart(const std::string& value, HistoryRecord& record);

// The retention as a value of the retention key, and back; false when text does not parse.
std::string retentionText(const HistoryRetention& retention);
bool parseRetention(const std::string& text, HistoryRetention& retention);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_HISTORY_H_
