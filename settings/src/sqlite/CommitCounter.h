// The commit counter of a settings database: a small file beside it (the database's path with
// "-commits" appended), mapped into the memory of every process that has the store open. It tells
// a reader with two atomic loads whether any process may have committed since it last looked,
// which lets a process serve reads from its own memory (SqliteReadCache.h) and still see, on its
// next read, every write that any process has acknowledged; and it records how the database file
// looked after the last change that this library made to it (the mark), so that a file replaced
// or overwritten behind the store's back is found before anything of it is read through the old
// one's log. docs/sqlite.md states the protocol ("The counter's protocol", "A file replaced under
// the store"), which every writer and reader of every process follows: read it before changing
// this file. The file is part of the store while any process holds it. Internal to the settings
// library.

#ifndef VESK_SETTING_SQLITE_COMMIT_COUNTER_H_
#define VESK_SETTING_SQLITE_COMMIT_COUNTER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Status.h"

namespace VeskSetting {
namespace sqlite {

class CommitCounter {
 public:
  // The counter's file for the database at databasePath.
  static std::string pathFor(const std::string& databasePath);

  // Maps the counter of the database at databasePath. forWriting: opens it read-write, creating
  // and initialising a missing or empty file (with the database file's permissions, so that
  // whoever may write the database may move the counter); kStoreOk with out set, or
  // kStoreCannotOpen with the reason as its text when it cannot be opened, created or
  // mapped, or holds something else than a counter. Not forWriting: opens it read-only; out stays
  // empty (kStoreOk still) when there is no initialised counter to read, and the store then reads
  // its file on every call.
  [[nodiscard]] static Status open(const std::string& databasePath, bool forWriting,
                                   std::unique_ptr<CommitCounter>& out);
  ~CommitCounter();

  CommitCounter(const CommitCounter&) = delete;
  CommitCounter& operator=(const CommitCounter&) = delete;

  // Whether no commit is in flight; version is then the count of commits. Thread-safe, lock-free.
  bool stable(std::uint64_t& version) const;

  // Whether the database file at databasePath looks as the last mutation marked it, or a
  // mutation is in flight (which tells nothing either way), or none has marked it yet. False
  // when the file was changed, replaced or removed behind the store's back. Thread-safe; costs one
  // stat of the path.
  bool fileAsMarked(const std::string& databasePath);

  // Leaves every reader of every process reading the database file from now on, where each
  // finds that the file is not as marked: a commit that never finishes. Thread-safe; nothing on a
  // counter opened read-only.
  void poison();

  // One change of the database file by this process: a commit, or the close of a connection
  // that may fold the log into the file. Holds the counter file's lock for its lifetime (waiting
  // for the mutation of another process to end), and finishes what a killed mutation left.
  // Only on a counter opened for writing; one at a time per thread.
  class Mutation {
   public:
    // A mutation of the database file at databasePath.
    Mutation(CommitCounter& counter, const std::string& databasePath);
    ~Mutation();
    Mutation(const Mutation&) = delete;
    Mutation& operator=(const Mutation&) = delete;

    // Whether the file was, when the mutation began, as the last mutation marked it (or not
    // marked yet). A mutation of a file that was not changes nothing of the mark.
    bool intact() const { return intact_; }

    // Whether the mutation before this one was killed in flight (it may have changed the file).
    bool followsKilledMutation() const { return followsKilled_; }

    // The ticket of a commit about to be made: called with the database's write lock held, just
    // before COMMIT. endCommit tells that the commit of ticket has ended, whatever its outcome;
    // called after markFile and before the write is acknowledged.
    std::uint64_t beginCommit();
    void endCommit(std::uint64_t ticket);

    // Records how the file looks now as its mark, when it was intact: the mutation's changes of
    // the file are done.
    void markFile();

   private:
    CommitCounter& counter_;
    std::unique_lock<std::mutex> turn_;  // this store's mutations take turns in the process too
    const std::string& path_;
    bool intact_ = true;
    bool followsKilled_ = false;
    std::uint64_t generation_;  // the odd generation of the mark while this mutation is in flight
    bool locked_;
  };

  // The file's layout: a magic word at offset 0, the layout's version at 8, started at 64 and
  // finished at 128, the mark's generation at 192 (odd while a mutation is in flight) followed by
  // the marked device, inode, size and modification time (nanoseconds), each a 64-bit word in
  // the machine's byte order, each counter on a cache line of its own; 4096 bytes in all. Byte 0
  // of the file is locked exclusively by a mutation, byte 1 shared by every process that has the
  // store open.
  struct Layout {
    std::atomic<std::uint64_t> magic;
    std::atomic<std::uint64_t> version;
    alignas(64) std::atomic<std::uint64_t> started;
    alignas(64) std::atomic<std::uint64_t> finished;
    alignas(64) std::atomic<std::uint64_t> markGeneration;
    std::atomic<std::uint64_t> markDevice;
    std::atomic<std::uint64_t> markInode;
    std::atomic<std::uint64_t> markSize;
    std::atomic<std::uint64_t> markModified;
  };
  static constexpr std::size_t kFileSize = 4096;

 private:
  CommitCounter(void* mapping, int fd, bool writable);
  // Takes this process's shared presence, first finding out whether it is alone; when it is, the
  // file is taken as it is now. false when the system refuses the locks.
  bool announce(const std::string& databasePath);
  void recordMark(const std::string& databasePath);
  bool looksAsMarked(const std::string& databasePath) const;
  // Whether a process that finds no other with the store open takes the file as it is: it looks
  // as marked, or a mutation was killed in flight, or its log is empty (so that nothing of an
  // earlier file can mix with it).
  bool takesFileAsIs(const std::string& databasePath) const;

  Layout* layout_;
  int fd_;                // kept open for the locks, which belong to this open file
  std::mutex mutations_;  // the file's lock does not part the threads that share fd_
  // Whether this process holds its presence and compares the file with the marks: from the open
  // on, but for a reader that found no other process there, which does from the first mark made
  // after its open (markSeenAtOpen_ is the mark's generation then).
  std::atomic<bool> trusting_{false};
  std::uint64_t markSeenAtOpen_ = 0;
  bool writable_;
};

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_COMMIT_COUNTER_H_
