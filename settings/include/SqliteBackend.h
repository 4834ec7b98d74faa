// SqliteBackend: a durable settings store in one SQLite database file, shared by every thread of
// the process and by any number of processes that open the same file. Each call keeps the
// contract that Setting.h states; what is particular to a file is said above each declaration
// here, and how the store works (its transactions, the files beside the database, its change
// log, how it finds damage) in docs/sqlite.md.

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

// How a SqliteBackend opens its file. A plain value: the backend copies it.
struct SqliteOptions {
  // How long a call waits for its turn among this process's writers, and then again for the
  // file's write lock held by others, before it answers kStoreBusy having changed nothing.
  std::chrono::milliseconds busyTimeout{5000};
  // Opens the file for reading only: the store writes nothing to any file and creates none (not
  // the file, nor its schema, nor the "-commits" file), and never changes the journal mode. A
  // missing file answers kStoreCannotOpen ("no such file"); a file that holds nothing yet reads as
  // an empty store. Every write, removal and beginBatch answers kStoreAccessDenied. A file that no
  // process holds open is read as it is, each call on a connection of its own, so that a writer
  // that comes later is seen by the next call; a read during which such a writer rewrote the file
  // answers kStoreBusy (in a snapshot: every read after), and may be made again.
  bool readOnly = false;
  // The most memory, in bytes, that the answers kept for later reads take; 0 keeps none, and
  // every read reads the file. A read is answered from memory while no process has committed
  // since, which the "-commits" file beside the database tells (docs/sqlite.md, "Reads from
  // memory"): a write acknowledged in any process is seen by the next read of every process,
  // provided every writer writes through this library (a write made with the sqlite3 shell is not
  // seen by readers that kept an answer). Reads of a Batch or Snapshot always read the file.
  std::size_t readCacheBytes = std::size_t{64} << 20;
};

// A store on one database file. All calls may be made from any number of threads at once; each
// thread works on a connection of its own, so reads run in parallel with each other and with a
// writer, and writers of this process and of others take turns (SqliteOptions::busyTimeout).
// Every call of the store is one transaction, outside any batch or snapshot, whichever the
// calling thread holds; a call of a Batch is one step of that batch's transaction. A write that
// answered kStoreOk (a batch: its commit) is on the disk (write-ahead log, full synchronisation)
// and survives the process being killed. Names, values and attributes are stored as bytes, any byte
// included.
//
// The files. Beside the database SQLite keeps "-wal" and "-shm", and the store "-commits": all
// three are part of the store while any process has it open; remove them only when none does.
// Write to the file only through this library or veskcfg. A file copied over in place
// (`cp backup.db live.db`), replaced by another (a rename to its path) or touched while a store
// has it open is found by every call and subscription of every process, which answer
// kStoreCorrupt saying so and never read the new file through the old one's log; nothing is
// written to it, though answers kept in memory from before may still be given (they are the
// earlier file's). See docs/sqlite.md, "A file replaced under the store".
//
// Damage. Once the store has seen damage (a call that read a damaged page, or check), it never
// writes to the file again: every later write, removal, batch and commit answers kStoreCorrupt,
// and the file is left for repair. Damage that no call reads stays unseen until check.
//
// Batches and snapshots are handles (SettingBackend::Batch and Snapshot) that the caller owns, each
// on a connection of its own. A handle is called and destroyed by the thread that opened it, and
// destroyed before the store. A write of the store's own (compact included) made while the same
// thread holds a batch waits for that batch like any other writer, and so answers kStoreBusy
// after the busy timeout.
class VESK_SETTING_EXPORT SqliteBackend final : public SettingBackend {
 public:
  // Opens, or creates, the settings database at path: kStoreOk with out set, or a store code with
  // out left as it was and the reason as the status's text. A missing or empty file is created
  // with the schema (not when read-only). Opening for writing runs SQLite's quick check once (each
  // page's structure, not the indexes) and upgrades a file of schema version 1 or 2 to version 3.
  // Refuses, leaving the file's bytes as they are: kStoreCorrupt for a file that is not a settings
  // database or is damaged, or whose log left by a process no longer matches it (a file replaced
  // while in use); kStoreSchemaMismatch for another schema version; kStoreCannotOpen for a file
  // that cannot be opened or created, and for a "-commits" file that a writer cannot open or
  // create (or another file in its place); kStoreIoError for a failure of the medium; kStoreBusy
  // when others kept the file locked past the busy timeout.
  static Status open(const std::string& path, std::shared_ptr<SqliteBackend>& out,
                     const SqliteOptions& options = SqliteOptions());
  ~SqliteBackend() override;

  // The first open of a store starts SQLite as the process has configured it, and leaves SQLite's
  // process-wide configuration to the host, which may use SQLite itself. This call configures
  // SQLite for the whole process for reads on many threads, when nothing in the process has
  // started SQLite yet: it turns SQLite's memory statistics off (SQLITE_CONFIG_MEMSTATUS), which
  // SQLite keeps under one process-wide mutex that would serialise the reads of every thread, so
  // that sqlite3_memory_used() and the soft heap limit no longer work in the process; and, unless
  // the host gave SQLite mutexes of its own, it gives SQLite POSIX mutexes whose per-object kind
  // spins briefly before it sleeps (every read takes the mutex of the file's shared-memory index).
  // Configuration made before (an allocator of the host's) is kept. kStoreOk when SQLite is so
  // configured; kStoreFailed, changing nothing, when SQLite was started before (by the host or by
  // a store already opened). Safe from any thread. The benchmarks call it.
  static int configureSqliteForManyReaders();

  SqliteBackend(const SqliteBackend&) = delete;
  SqliteBackend& operator=(const SqliteBackend&) = delete;

  Status getParamValue(const std::string& parameterPath, std::string& value) override;
  Status modParam(const std::string& parameterPath,
                  const std::map<std::string, std::string>& attributes) override;
  Status delParam(const std::string& parameterPath) override;
  // Removes the group's whole subtree at once, holding the file's write lock meanwhile, for a
  // time that grows with what lies below the group (0.1 to 0.2 s for 100,000 parameters).
  Status delGroup(const std::string& groupPath) override;
  Status getGroupSubGroups(const std::string& groupPath,
                           std::list<std::string>& subGroups) override;
  Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                        std::list<std::string>& values) override;

  // Opens a batch: one write transaction on a connection that the batch holds, with the file's
  // write lock and this process's write turn, until it is committed or destroyed. Other writers
  // wait meanwhile (up to their busy timeout), the store's own writes and a second batch of the
  // opening thread included, and every reader, the opening thread's plain reads included, sees
  // the state from before the batch. A call of the batch that fails undoes itself alone, except
  // where the failure ended the whole transaction (a failed read or write of the file, a full disk,
  // memory running out, std::bad_alloc included): then every later call of the batch answers that
  // failure, and commit does too and keeps nothing. A condition (Batch::expect) is checked at once,
  // in the batch's transaction, against its state so far; the batch's own changes are not "changes
  // since". The batch's history calls read, and its setHistoryRetention writes, in its transaction.
  // Destroying the batch uncommitted rolls it back and gives the write turn to the next writer.
  // After commit, every call of the batch answers kStoreFailed. kStoreAccessDenied on a store
  // opened read-only; kStoreBusy when the write turn or the file's lock did not come in the busy
  // timeout.
  Status beginBatch(std::unique_ptr<Batch>& out) override;

  // Opens a snapshot: one read transaction on a connection that the snapshot holds, which makes
  // its first read at once, so that the state it pins is the state when it answered kStoreOk;
  // others go on writing meanwhile, and the plain calls of the store see what they write. A
  // snapshot holds back the folding of the log into the file, which grows while it stays open:
  // destroy it when the walk is done. After a read in it failed in a way that lost the
  // transaction, further reads answer that failure.
  Status beginSnapshot(std::unique_ptr<Snapshot>& out) override;

  // Runs SQLite's full check of the file, as a plain call: kStoreOk when it is sound; kStoreCorrupt
  // with the first problems found (at most 20 lines) appended to problems, and the store marked
  // damaged.
  Status check(std::list<std::string>& problems) override;

  // Tells the changes that any writer of the file commits, of this process or another: the
  // subscription reads the file's change log on a thread of its own, waking when the file or its
  // log changes (inotify; a poll every second where that is not to be had). A change whose value
  // the log holds by digest is told with the value the parameter holds when the log is read, or
  // as a resync when it changed again meanwhile. The subscription writes nothing to the file. A
  // file of schema version 1 opened read-only has no log: kStoreSchemaMismatch.
  Status watch(const std::string& groupPath, WatchCallback callback,
               std::unique_ptr<Subscription>& out) override;

  // The history is the file's change log, written in the same transaction as each change, so
  // history and data agree after any crash. A change set's position is the number of its first
  // row: positions grow with every commit but are not consecutive. The retention is kept in the
  // file and applied by every writer of any process before each commit that made a change set
  // (a few hundred rows at most per commit; compact or setHistoryRetention catch up at once).
  // The history of a file of schema version 1 or 2 opened read-only answers kStoreSchemaMismatch.
  Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out) override;
  Status historyBounds(HistoryBounds& out) override;
  Status historyRetention(HistoryRetention& out) override;
  Status setHistoryRetention(const HistoryRetention& retention) override;

  // What compact did: the change log's rows it trimmed, and the file's size (its pages) before and
  // after.
  struct CompactReport {
    std::int64_t removedChanges = 0;
    std::int64_t bytesBefore = 0;
    std::int64_t bytesAfter = 0;
  };

  // Trims the change log to the retention (all of what lies beyond it, never the newest change
  // set), then rebuilds the file without its free pages (VACUUM) and folds the write-ahead log
  // back into it, as plain calls. Safe beside readers and writers of any process: readers go on
  // reading, writers wait for it as for any writer (up to their busy timeout), for a time in
  // proportion to the file's size. kStoreAccessDenied on a store opened read-only, kStoreBusy when
  // others kept the file locked past the busy timeout.
  Status compact(CompactReport& report);

  // The file this store keeps its data in, as it was given to open.
  const std::string& path() const;

 private:
  struct State;
  class FileBatch;     // the Batch that beginBatch hands out
  class FileSnapshot;  // the Snapshot that beginSnapshot hands out
  struct PlainRun;     // runs an operation as a plain call of the store
  explicit SqliteBackend(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_BACKEND_H_
