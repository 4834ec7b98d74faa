// Setting: the settings store of the platform, a process-wide tree of parameters under "/vesk/",
// as hosts and tools call it. What holds for every call (paths, codes, threads, the error text) is
// said above the class; each call's own contract above the call. How each backend keeps it is in
// MemoryBackend.h, SqliteBackend.h (docs/sqlite.md) and EtcdBackend.h (docs/etcd.md).

#ifndef VESK_SETTING_SETTING_H_
#define VESK_SETTING_SETTING_H_

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "History.h"
#include "SettingTypes.h"
#include "StoreCode.h"
#include "vesk_setting_export.h"

namespace VeskSetting {

class SettingBackend;

// The store, as one process-wide object in front of one backend.
//
// Paths. A group path starts with "/vesk/" and ends with "/" ("/vesk/" is the root group, which
// always exists). A parameter path is a group path followed by the parameter's name, which is
// neither empty nor ends in "/". Paths are opaque keys: "//", "." and ".." are never interpreted,
// and nothing outside "/vesk/" is ever addressed. Names and values may hold any bytes, NUL
// included, and any length.
//
// Limits. A write refuses a parameter path of more than kMaxPathBytes bytes, or whose group lies
// more than kMaxPathDepth groups below the root, with kStoreBadPath and the limit named in
// lastError(). Reads take any path.
//
// Codes. Every call that answers an int answers a StoreCode: kStoreOk (0) on success, another
// code otherwise; on failure the output containers hold nothing the caller may rely on.
//
// Threads. Every call may be made from any number of threads at once. The backend behind the
// store may be replaced (useBackend, open, openFile) only while no call is in flight; the store
// owns the backend it is given. Batches and snapshots belong to the thread that began them.
//
// Errors. When a call fails for a reason other than its arguments (the store is busy, damaged,
// unreadable, or of another schema version), the reason is left as text for lastError(), per
// thread, and so is the limit that a write beyond kMaxPathBytes or kMaxPathDepth passes.
// kStoreNoSuchGroup, kStoreNoSuchParam and any other kStoreBadPath leave it as it was.
//
// Exceptions. The store reports failures as codes; an allocation failure raises std::bad_alloc,
// which leaves the store as it was.
class VESK_SETTING_EXPORT Setting {
 public:
  // The process-wide store. It is created on first use and is never destroyed, so that it serves
  // the destructors of static objects too. If that first use is instance() and the environment
  // variable VESK_SETTINGS_DB names a location (a file, or etcd://HOST:PORT[,...]), the store
  // opens it; when it cannot, every call answers the code of that failure (the store never falls
  // back to an empty one unnoticed) and lastError() says why. Otherwise the store starts in
  // memory. A first use through open, openFile or useBackend does not read the environment.
  static Setting* instance();

  // Reads the "value" attribute of the parameter at parameterPath into value.
  // kStoreNoSuchGroup when its group does not exist, kStoreNoSuchParam when the parameter does not.
  int getParamValue(const std::string& parameterPath, std::string& value);

  // Sets each attribute of attributes on the parameter at parameterPath, creating the parameter
  // and every missing group above it. kStoreBadPath when parameterPath is not a parameter path,
  // or is beyond kMaxPathBytes or kMaxPathDepth (the limit named in lastError()). A write that
  // leaves the parameter as it was (it exists, and each attribute given holds that text already)
  // changes nothing: it records no history and no subscription is told of it.
  int modParam(const std::string& parameterPath,
               const std::map<std::string, std::string>& attributes);

  // Removes the parameter at parameterPath with all its attributes. kStoreNoSuchGroup when its
  // group does not exist, kStoreNoSuchParam when the parameter does not.
  int delParam(const std::string& parameterPath);

  // Removes the group at groupPath with every parameter and group below it, as one transaction.
  // kStoreNoSuchGroup when it does not exist; kStoreBadPath for the root, which always exists
  // (its contents are removed group by group).
  int delGroup(const std::string& groupPath);

  // Appends to subGroups the group path of each direct sub-group of groupPath, in ascending byte
  // order. The listing is one consistent snapshot: a concurrent write or removal is either wholly
  // in it or not at all. kStoreNoSuchGroup when groupPath does not exist.
  int getGroupSubGroups(const std::string& groupPath, std::list<std::string>& subGroups);

  // Appends the names of the parameters of groupPath to names, in ascending byte order, and
  // their values, position by position, to values; one consistent snapshot, as
  // getGroupSubGroups. kStoreNoSuchGroup when groupPath does not exist.
  int getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                     std::list<std::string>& values);

  // Change notification. Subscribes callback to the changes at or below groupPath and sets out
  // to the subscription's owner; destroying it ends the subscription.
  //
  // What is told (Change): every parameter set, with its new value; every parameter removed;
  // every group removed, also when the group removed lies above the watched one; and "resync",
  // which means that changes may have been missed and the subscriber should read again. A
  // subscription sees every change committed after watch answered kStoreOk, exactly once, or a
  // resync in place of some. A write that changes nothing (see modParam) is not told.
  //
  // Threads. The callback runs on a thread of the store's, one per subscription, never on a
  // writer's thread, one change at a time; it may call the store (reads, writes, batches, another
  // watch). It must not throw.
  //
  // Order. Per path, changes arrive in the order of the writes. The changes of a batch arrive
  // after its commit, all of them, never in part and never before; among themselves in the order
  // the store keeps them, which for a path written more than once in the batch may be its last
  // write alone. Writers never wait for a subscriber: each subscription queues at most
  // kWatchQueueBound changes, and one that falls further behind loses its queue and gets one
  // resync in its place.
  //
  // Ending. Destroying out ends the subscription (Subscription, in SettingTypes.h, says what that
  // waits for). A subscription whose source of changes fails for good (a store file that became
  // unreadable, a cluster unreachable past a bounded retry) tells one last resync that carries
  // the failure's code (Change::failure). A subscription lives on its own and may outlive the
  // backend it came from: one of a memory store then tells nothing more, one of a file or a
  // cluster goes on telling the writes of others.
  //
  // Answers kStoreBadPath when groupPath is not a group path or callback is empty, kStoreFailed
  // for a backend without change notification, and the store's failure code (with lastError())
  // when it cannot subscribe; out is set only on kStoreOk.
  int watch(const std::string& groupPath, WatchCallback callback,
            std::unique_ptr<Subscription>& out);

  // Replaces the backend behind the store and returns the previous one; the store owns the one it
  // is given. Only while no call is in flight. A null backend installs a fresh, empty in-memory
  // store. A backend answers by the contracts of this class (SettingBackend.h).
  static std::shared_ptr<SettingBackend> useBackend(std::shared_ptr<SettingBackend> backend);

  // The backend behind the store now, shared with the caller, who may keep it past a later
  // useBackend. Not while the backend is being replaced. A first use of the store through it
  // reads the environment, as instance() does.
  static std::shared_ptr<SettingBackend> backend();

  // Opens the SQLite settings database at path, creating it when missing or empty, and installs
  // it as the backend, under the same rule as useBackend. On failure the backend stays as it was
  // and the code says why (with lastError()): kStoreCorrupt, kStoreSchemaMismatch,
  // kStoreCannotOpen, kStoreIoError.
  static int openFile(const std::string& path);

  // Opens the store at location, in the form VESK_SETTINGS_DB takes: a SQLite file path, or
  // etcd://HOST:PORT[,HOST:PORT...] for an etcd cluster. Installs it as openFile does. A store
  // opened with Access::kReadOnly never creates, changes or initialises its file (SettingTypes.h).
  static int open(const std::string& location, Access access = Access::kReadWrite);

  // Whether location names a database file (as opposed to a store of a scheme such as etcd://):
  // the one rule by which open and every tool tell the two apart.
  static bool isFileLocation(const std::string& location);

  // The text of the last failure recorded on the calling thread; empty if there was none. Which
  // codes leave a text, and which leave it as it was, is said above the class ("Errors").
  static std::string lastError();

  // Batches. beginBatch makes the following calls of the calling thread one transaction, until
  // its commitBatch or abortBatch; other threads see none of it before the commit. The batch's
  // reads are part of its transaction: a store that holds no transaction open across calls
  // (etcd) makes them all at one state of the store, and answers kStoreConflict, at the commit or
  // at a read of the batch that cannot see that state any more, when another writer changed what
  // the batch read before it committed; nothing of the batch is applied then, and the caller runs
  // the batch again from beginBatch. One batch or snapshot per thread at a time: beginBatch
  // answers kStoreFailed while the thread has either open, and for a backend without batches. A
  // thread that ends with its batch open has it aborted as it ends. A batch or snapshot belongs to
  // the backend it was begun on: once another is installed, the thread's calls go to the new one,
  // and its next call ends the old batch unapplied (or the snapshot).
  static int beginBatch();
  // Makes the calling thread's batch durable as a whole, and ends it. Whatever failed inside the
  // batch, kStoreOk means that exactly the writes and removals of it that answered kStoreOk were
  // committed; any other answer means that none of it was (kStoreConflict as beginBatch says),
  // but for an answer whose text says that the batch may or may not have been applied or
  // committed (a cluster's lost answer: EtcdBackend.h). kStoreFailed without a batch and for a
  // backend without batches.
  static int commitBatch();
  // Discards the calling thread's batch, and ends it; nothing of it is applied. Without a batch it
  // does nothing.
  static void abortBatch();

  // Snapshots. Pins one consistent state of the store for the calling thread: its reads and
  // listings until endSnapshot all see that state, whatever others write meanwhile, so that a
  // walk over many groups (an export) sees a state that existed. A snapshot is read-only: a write
  // or removal of the thread inside it answers kStoreFailed. kStoreFailed for a backend without
  // snapshots, and while the thread has a batch or snapshot open (one at a time). A thread that
  // ends with its snapshot open has it ended as it ends.
  static int beginSnapshot();
  // Releases the calling thread's snapshot; without one it does nothing.
  static void endSnapshot();

  // History (History.h). Appends to out, in the order query asks for, the recorded changes it
  // selects. A store keeps its history bounded by its retention; what is older is gone. Answers
  // kStoreBadPath when query.groupPath is not a group path, kStoreFailed for a backend that keeps
  // no history, and the store's failure code when it cannot read it.
  static int history(const HistoryQuery& query, std::vector<HistoryEntry>& out);

  // What the history spans now (HistoryBounds), under the same codes as history.
  static int historyBounds(HistoryBounds& out);

  // The store's retention of its history, and its change: the new one holds for every process
  // that writes the store from its next commit on, and a store trims at its next commit.
  static int historyRetention(HistoryRetention& out);
  static int setHistoryRetention(const HistoryRetention& retention);

  // The position of the change set that the calling thread's last write, removal or commitBatch
  // answering kStoreOk made; kNoPosition when that call changed nothing (or none was made).
  static Position lastCommitPosition();

  // Names the party that the calling thread's writes act for, recorded beside each change's
  // author (Author::actingFor) until it is named again; "" names none. For a host that writes on
  // behalf of others (a console's signed-in operator); it never replaces what the store takes.
  static void actingFor(const std::string& party);

  // Adds a condition to the calling thread's batch: its commitBatch changes nothing and answers
  // kStoreConflict unless every condition holds at the commit, checked in the commit's own
  // transaction. kStoreFailed outside a batch or for a backend without conditional commits,
  // kStoreBadPath for a path not of the condition's kind. A store may also answer kStoreConflict
  // here already, when it holds the batch's transaction open and the condition fails; the batch
  // is then lost, as after any failure inside it, and its commit answers kStoreConflict.
  static int expect(const Precondition& condition);

  // Reads the whole store for damage: kStoreOk when it is sound; kStoreCorrupt with a line for
  // each problem found (the first ones) appended to problems; another code when the check could
  // not run. A store opened for writing is checked more briefly when it is opened, and a store
  // that has found itself damaged refuses every write with kStoreCorrupt from then on.
  static int check(std::list<std::string>& problems);

  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

 private:
  explicit Setting(bool fromEnvironment);
  ~Setting();

  // The process-wide store, which is created the first time with or without the environment.
  static Setting& store(bool fromEnvironment);

  SettingBackend* current() const { return current_.load(std::memory_order_acquire); }

  std::shared_ptr<SettingBackend> owner_;
  std::atomic<SettingBackend*> current_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_SETTING_H_
