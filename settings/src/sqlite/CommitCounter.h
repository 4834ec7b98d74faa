// The commit counter of a settings database: a small file beside it (the database's path with
// "-commits" appended), mapped into the memory of every process that has the store open, which
// tells a reader with two atomic loads whether any process may have committed since it last
// looked. It is what lets a process serve reads from its own memory (SqliteReadCache.h) and still
// see, on its next read, every write that any process has acknowledged.
//
// Protocol. The file holds two counters, started and finished. A writer, while it holds the
// file's write lock and just before its COMMIT, takes a ticket: started + 1. After the COMMIT has
// ended (committed or failed), it raises finished to its ticket unless finished is past it
// already, and only then acknowledges the write. Tickets are taken under the write lock, so when
// finished reaches a ticket every commit of an earlier ticket had ended before it was taken. A
// reader that finds finished == started == V therefore knows that no commit is in flight and that
// every commit counted in V has ended; if it loads V again after reading the database, what it
// read is the state at V. A writer killed between its ticket and its finish leaves
// started > finished: every reader then reads the database itself (the safe path) until the next
// commit of any process finishes a later ticket.
//
// The file is part of the store while any process holds it, as SQLite's own "-wal" and "-shm"
// files are: it must not be removed or truncated while the store is in use. Only writers of this
// library move it; a write made to the database by other means is not seen by a process's cache.
// Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_COMMIT_COUNTER_H_
#define VESK_SETTING_SQLITE_COMMIT_COUNTER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace VeskSetting {
namespace sqlite {

class CommitCounter {
 public:
  // The counter's file for the database at databasePath.
  static std::string pathFor(const std::string& databasePath);

  // Maps the counter of the database at databasePath. forWriting: opens it read-write, creating
  // and initialising a missing or empty file (with the database file's permissions, so that
  // whoever may write the database may move the counter); kStoreOk with out set, or
  // kStoreCannotOpen with the reason on the error channel when it cannot be opened, created or
  // mapped, or holds something else than a counter. Not forWriting: opens it read-only; out stays
  // empty (kStoreOk still) when there is no initialised counter to read, and the store then reads
  // its file on every call.
  [[nodiscard]] static int open(const std::string& databasePath, bool forWriting,
                                std::unique_ptr<CommitCounter>& out);
  ~CommitCounter();

  CommitCounter(const CommitCounter&) = delete;
  CommitCounter& operator=(const CommitCounter&) = delete;

  // Whether no commit is in flight; version is then the count of commits. Thread-safe, lock-free.
  bool stable(std::uint64_t& version) const;

  // The ticket of a commit about to be made; called with the file's write lock held, just before
  // COMMIT. Only on a counter opened for writing.
  std::uint64_t beginCommit();

  // Tells that the commit of ticket has ended, whatever its outcome; called before the write is
  // acknowledged. Only on a counter opened for writing.
  void endCommit(std::uint64_t ticket);

  // The file's layout: a magic word at offset 0, the layout's version at 8, started at 64 and
  // finished at 128, each a 64-bit word in the machine's byte order, each counter on a cache line
  // of its own; 4096 bytes in all.
  struct Layout {
    std::atomic<std::uint64_t> magic;
    std::atomic<std::uint64_t> version;
    alignas(64) std::atomic<std::uint64_t> started;
    alignas(64) std::atomic<std::uint64_t> finished;
  };
  static constexpr std::size_t kFileSize = 4096;

 private:
  CommitCounter(void* mapping, bool writable);

  Layout* layout_;
  bool writable_;
};

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_COMMIT_COUNTER_H_
