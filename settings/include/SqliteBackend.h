// SqliteBackend: a durable settings store in one SQLite database file, shared by every thread of
// the process and by any number of processes that open the same file.
//
// Durability. Every call is one transaction; a write that answered kStoreOk is committed to the
// file (write-ahead log, full synchronisation) and survives the process being killed. A listing is
// one snapshot. Names, values and attributes are stored as bytes, any byte included.
//
// Threads and processes. All calls may be made from any number of threads at once; each thread
// works on a connection of its own taken from a pool, so reads run in parallel with each other and
// with a writer. Writers, of this process or another, take turns: the writers of this process
// queue for their turn (at most SqliteOptions::busyTimeout), then wait for the file's write lock
// (again at most busyTimeout); a call that does not get both answers kStoreBusy and has changed
// nothing.
//
// Batches. beginBatch opens one write transaction on the calling thread's connection; every call
// of that thread then belongs to it, until commitBatch makes all of its writes durable at once or
// abortBatch discards them. While a batch is open it holds the file's write lock: other writers
// wait (up to their busy timeout), readers elsewhere see the state from before the batch. One
// batch per thread at a time; a thread must end its batch before it ends. A call that fails inside
// a batch undoes itself alone, except where the failure ended the whole transaction (a failed
// read or write of the file, a full disk, memory running out, std::bad_alloc included): then
// every later call of the batch answers that failure, and commitBatch does too and keeps nothing.
// So a commit that answers kStoreOk keeps exactly the writes of the batch that answered kStoreOk.
//
// Removal. delParam and delGroup are writes like modParam, each one transaction (or one step of a
// batch); delGroup removes the whole subtree at once and holds the file's write lock meanwhile,
// for a time that grows with what lies below the group (0.1 to 0.2 s for 100,000 parameters on
// a current machine).
//
// Snapshots. beginSnapshot opens one read transaction on a connection of the calling thread's
// own and makes its first read, so that the state it pins is the state when it answered kStoreOk.
// Every read and listing of that thread until endSnapshot runs in it and sees that state, while
// other threads and processes go on writing (write-ahead logging keeps the old pages for it). A
// write or removal of the thread meanwhile answers kStoreFailed, as does beginBatch, and
// beginSnapshot while the thread has a batch or snapshot open; endSnapshot without one does
// nothing. A snapshot holds back the folding of the log into the file, which grows while it
// stays open, so end it when the walk is done; a thread must end its snapshot before it ends.
// After a read in it failed in a way that lost the transaction, further reads answer that failure.
//
// SQLite in the process. The first open of a store starts SQLite as the process has configured
// it, and leaves SQLite's process-wide configuration to the host, which may use SQLite itself. A
// host that reads on many threads may call configureSqliteForManyReaders before anything starts
// SQLite (see there); the benchmarks do.
//
// Reads from memory. Each store keeps the answers of its reads (values, the codes of reads that
// found nothing, listings) in the process's memory, up to SqliteOptions::readCacheBytes, and
// answers a read from there while no process has committed since: every commit of a writer of
// this library moves a counter in a small file beside the database (the database's name with
// "-commits" appended, created by the first store that opens the file for writing and left
// there), and a read looks at that counter with two atomic loads before it uses what it kept.
// When the counter has moved, the next read drops what the commits since changed, as the change
// log tells it, and reads the file; a write acknowledged in any process is so seen by the next
// read of every process. A writer killed in the middle of its commit leaves every reader reading
// the file until the next commit. Reads in a batch or snapshot read the file. That file is part
// of the store while it is in use, as SQLite's "-wal" and "-shm" are: remove it only when no
// process has the store open. A write made to the database other than through this library (the
// sqlite3 shell, for one) does not move the counter, and readers that kept an answer go on
// serving it: write to a store through this library or veskcfg only. A store opened for writing
// that cannot open or create the counter (or finds another file in its place) is refused with
// kStoreCannotOpen; a read-only store that finds none reads the file on every call.
//
// A file replaced under the store. Every commit, and every close of a connection that may fold
// the log into the file, records in the counter file how the database file looks afterwards
// (device, inode, size, modification time); every call that reads or writes the file, and every
// subscription, compares. A file copied over in place (`cp backup.db live.db`) or replaced by
// another (a rename to its path) while a store has it open is so found, and the call answers
// kStoreCorrupt saying so, in every process, rather than reading the new file through the old
// one's log; nothing is written to it, and the log is not folded into it. Answers kept from before
// may still be given (they are the earlier file's). A store opened while no process has the file
// open takes it as it finds it, unless the log left beside it is not empty and the file no longer
// looks as the last commit left it (then too it answers kStoreCorrupt): removing the log (-wal and
// -shm) with no process running keeps the new file. Changing the file's modification time
// (touch) is taken for a replacement as well.
//
// History and change notification. Every write, removal and batch that changes something is
// recorded in the file's change log, which is also the store's history, in the same transaction
// as the change, so that history and data agree after any crash: one row per change, the rows of
// one transaction one change set. A change set's position is the number of its first row, so
// positions grow with every commit but are not consecutive. Each row holds the commit's time, the
// author (Author, as the writing process takes it), and the parameter's value before and after,
// a value longer than the retention's maxValueBytes by its SHA-256 digest and length alone. A
// group removal records a kUnset of each parameter it removed, then the kRemoved of the group. The
// retention is stored in the file and applied by every writer of it, of any process: before each
// commit that made a change set, the oldest change sets beyond it go (a few hundred rows at most
// per commit, so a lowered retention is caught up with over several commits, or at once by
// setHistoryRetention and compact), never the newest one. The defaults keep 30 days or 100,000
// changes, within 64 MiB of recorded paths and values, and record values over 4 KiB by digest.
// A condition (expect) is checked inside the batch's own write transaction, which holds the file's
// write lock, against the batch's state so far; the batch's own changes are not "changes since".
// A subscription reads the log on a thread of its own, whoever wrote it: a writer of this process
// or of another that has the file open. It wakes when the file or its log changes (inotify on the
// file's folder; where that is not to be had, a poll every second) and otherwise sleeps; a
// subscriber that falls behind what the log keeps gets a resync. A change whose value the log
// holds by digest is told with the value the parameter holds when the subscription reads the log,
// when it still has that digest; when it changed again meanwhile, a resync is told in place of the
// changes of that read. A subscription reads the file as a read-only store would, writing nothing
// to it; a file of version 1 opened read-only has no log and answers kStoreSchemaMismatch, and
// the history of a file of version 1 or 2 opened read-only answers kStoreSchemaMismatch too.
//
// Files. open creates a missing or empty file with the schema. It refuses, leaving the file's
// bytes as they are: a file that is not a settings database or is damaged (kStoreCorrupt), one of
// another schema version (kStoreSchemaMismatch; a file of version 1, which predates the change log,
// or of version 2, which predates the history, is upgraded to version 3 once, by the first writer
// that opens it; a library of an older version refuses a file of version 3 with
// kStoreSchemaMismatch), one that cannot be opened or created (kStoreCannotOpen). Failures of the
// medium answer kStoreIoError. Every such failure, and kStoreBusy, leaves its reason in
// Setting::lastError().
//
// Damage. What is found when: (1) open for writing runs SQLite's quick check once (not per
// connection): it reads every page and checks each page's structure, but not that the
// indexes agree with their tables; a file it finds damaged is refused. (2) After that, a damaged
// page is found by whichever call reads it, which answers kStoreCorrupt; damage that no call reads
// stays unseen. (3) check() runs the full integrity check, indexes included. A read-only opening
// runs no check at open, so damage there is seen only by (2) and (3). Once the store has seen
// damage by (2) or (3), it never writes to the file again: every later write, removal, batch and
// commit answers kStoreCorrupt, and the file is left for repair.
//
// Read-only opening (SqliteOptions::readOnly). The store writes nothing to any file and creates
// none: it never creates the file or its schema, never changes the journal mode. A missing file
// answers kStoreCannotOpen ("no such file"); a file that holds nothing yet reads as an empty
// store; other files are refused as above. Every write, removal and beginBatch answers
// kStoreAccessDenied. A file that a writer holds open is read through that writer's log, so that
// each of its commits is seen. A file that no process holds open is read as it is, each call on a
// connection of its own, so that a writer that comes later is seen by the next call; a read
// during which such a writer rewrote the file answers kStoreBusy (a snapshot: every read after),
// and may be made again.

#ifndef VESK_SETTING_SQLITE_BACKEND_H_
#define VESK_SETTING_SQLITE_BACKEND_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SettingBackend.h"
#include "vesk_setting_export.h"

namespace VeskSetting {

struct SqliteOptions {
  // How long a call waits for a file that others keep locked before it answers kStoreBusy.
  std::chrono::milliseconds busyTimeout{5000};
  // Opens the file for reading only (see "Read-only opening" above).
  bool readOnly = false;
  // The most memory, in bytes, that the answers kept for later reads take (see "Reads from
  // memory" above); 0 keeps none, and every read reads the file.
  std::size_t readCacheBytes = std::size_t{64} << 20;
};

class VESK_SETTING_EXPORT SqliteBackend final : public SettingBackend {
 public:
  // Opens, or creates, the settings database at path. kStoreOk with out set, or a store code
  // with out left as it was.
  static Status open(const std::string& path, std::shared_ptr<SqliteBackend>& out,
                     const SqliteOptions& options = SqliteOptions());
  ~SqliteBackend() override;

  // Configures SQLite for the whole process for reads on many threads, when nothing in the
  // process has started SQLite yet: it turns SQLite's memory statistics off
  // (SQLITE_CONFIG_MEMSTATUS), which SQLite keeps under one process-wide mutex that would
  // serialise the reads of every thread, so that sqlite3_memory_used() and the soft heap limit no
  // longer work in the process; and, unless the host gave SQLite mutexes of its own, it gives
  // SQLite POSIX mutexes whose per-object kind spins briefly before it sleeps (every read takes
  // the mutex of the file's shared-memory index). Configuration made before (an allocator of the
  // host's) is kept. kStoreOk when SQLite is so configured; kStoreFailed, changing nothing, when
  // SQLite was started before (by the host or by a store already opened). Safe from any thread.
  static int configureSqliteForManyReaders();

  SqliteBackend(const SqliteBackend&) = delete;
  SqliteBackend& operator=(const SqliteBackend&) = delete;

  Status getParamValue(const std::string& parameterPath, std::string& value) override;
  Status modParam(const std::string& parameterPath,
                  const std::map<std::string, std::string>& attributes) override;
  Status delParam(const std::string& parameterPath) override;
  Status delGroup(const std::string& groupPath) override;
  Status getGroupSubGroups(const std::string& groupPath,
                           std::list<std::string>& subGroups) override;
  Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                        std::list<std::string>& values) override;

  Status beginBatch() override;
  Status commitBatch() override;
  void abortBatch() override;

  Status beginSnapshot() override;
  void endSnapshot() override;

  // Runs SQLite's full check of the file: kStoreOk when it is sound; kStoreCorrupt with the first
  // problems found (at most 20 lines) appended to problems, and the store marked damaged.
  Status check(std::list<std::string>& problems) override;

  Status watch(const std::string& groupPath, WatchCallback callback,
               std::unique_ptr<Subscription>& out) override;

  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override;
  Status historyBounds(HistoryBounds& out) override;
  Status historyRetention(HistoryRetention& out) override;
  Status setHistoryRetention(const HistoryRetention& retention) override;
  Status expect(const Precondition& condition) override;

  // What compact did: the change log's rows it trimmed, and the file's size (its pages) before and
  // after.
  struct CompactReport {
    std::int64_t removedChanges = 0;
    std::int64_t bytesBefore = 0;
    std::int64_t bytesAfter = 0;
  };

  // Trims the change log to the retention (all of what lies beyond it, never the newest change
  // set), then rebuilds the file without its free pages (VACUUM) and folds the write-ahead log
  // back into it. Safe beside readers and writers of any process: readers go on reading, writers
  // wait for it as for any writer (up to their busy timeout), for a time in proportion to the
  // file's size. kStoreAccessDenied on a store opened read-only, kStoreBusy when others kept the
  // file locked past the busy timeout.
  Status compact(CompactReport& report);

  // The file this store keeps its data in, as it was given to open.
  const std::string& path() const;

 private:
  struct State;
  explicit SqliteBackend(std::unique_ptr<State> state);
  // The reads themselves, from the file.
  Status readValue(const std::string& parameterPath, std::string& value);
  Status readSubGroups(const std::string& groupPath, std::list<std::string>& subGroups);
  Status readParams(const std::string& groupPath, std::list<std::string>& names,
                    std::list<std::string>& values);

  std::unique_ptr<State> state_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_BACKEND_H_
