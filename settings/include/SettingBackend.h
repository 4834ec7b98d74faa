// SettingBackend: what stands behind VeskSetting::Setting. Setting forwards each of its calls to
// the installed backend, so a backend answers with the contract that Setting.h states: the same
// paths, the same StoreCode values, the same order of listings, and calls that are safe from any
// number of threads at once. The output containers a backend is handed are empty.
//
// Removal, batches, snapshots, checks and change notification are optional: a backend that cannot
// remove, make a series of writes one transaction, pin a state for a series of reads, check
// itself, or tell of changes, keeps the defaults, which answer kStoreFailed. watch is handed a
// group path and a callback that is not empty.
//
// Batches and snapshots are objects (Batch, Snapshot) that a backend hands out and the caller
// owns; the backend keeps nothing of them per thread. Setting keeps the one each thread has open
// and sends that thread's calls to it, so that hosts see the thread-bound calls of Setting.h.
//
// Errors. Every call answers a Status (Status.h): its code is the StoreCode that Setting.h's call
// answers, and its text the reason that Setting::lastError() then tells. The facade alone records
// that text, under Setting.h's Errors paragraph: a status of kStoreFailed, kStoreIoError,
// kStoreBusy, kStoreTimeout, kStoreCorrupt, kStoreSchemaMismatch, kStoreCannotOpen,
// kStoreUnavailable or kStoreAccessDenied carries its reason (a failure of a store worded with
// Status::storeFailure, `settings store "LOCATION": REASON`), and so does one of kStoreBadPath for
// a written path beyond kMaxPathBytes or kMaxPathDepth; kStoreOk, kStoreNoSuchGroup,
// kStoreNoSuchParam and every other kStoreBadPath carry none and leave the thread's text as it was.
// Any other code (kStoreConflict) leaves its text when it carries one. A failure of the first kind
// whose status carries no text leaves one that names its code. A backend never touches the
// thread's text itself, so that one written against the public headers alone honours the whole
// contract.

#ifndef VESK_SETTING_SETTING_BACKEND_H_
#define VESK_SETTING_SETTING_BACKEND_H_

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "History.h"
#include "SettingTypes.h"
#include "Status.h"
#include "StoreCode.h"
#include "vesk_setting_export.h"

namespace VeskSetting {

class VESK_SETTING_EXPORT SettingBackend {
 public:
  class Snapshot;
  class Batch;

  virtual ~SettingBackend();

  // The calls outside any batch or snapshot: each read sees the store as it is, each write or
  // removal is one transaction of its own.
  virtual Status getParamValue(const std::string& parameterPath, std::string& value) = 0;
  virtual Status modParam(const std::string& parameterPath,
                          const std::map<std::string, std::string>& attributes) = 0;
  virtual Status delParam(const std::string& parameterPath);
  virtual Status delGroup(const std::string& groupPath);
  virtual Status getGroupSubGroups(const std::string& groupPath,
                                   std::list<std::string>& subGroups) = 0;
  virtual Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                std::list<std::string>& values) = 0;

  // Opens a batch (Batch below): kStoreOk with out set to it, or the reason it could not be
  // opened with out left as it was. The default answers kStoreFailed.
  virtual Status beginBatch(std::unique_ptr<Batch>& out);

  // Opens a snapshot (Snapshot below), pinning the store's state now: kStoreOk with out set to
  // it, or the reason with out left as it was. The default answers kStoreFailed.
  virtual Status beginSnapshot(std::unique_ptr<Snapshot>& out);

  virtual Status check(std::list<std::string>& problems);

  // History and conditional commits, as Setting.h states them. The defaults answer kStoreFailed.
  // A backend records the author of each change set with the library's currentAuthor() and tells
  // the position of each commit with noteCommitPosition() (ChangeAuthor.h).
  virtual Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out);
  virtual Status historyBounds(HistoryBounds& out);
  virtual Status historyRetention(HistoryRetention& out);
  virtual Status setHistoryRetention(const HistoryRetention& retention);

  virtual Status watch(const std::string& groupPath, WatchCallback callback,
                       std::unique_ptr<Subscription>& out);

 protected:
  SettingBackend() = default;
  SettingBackend(const SettingBackend&) = default;
  SettingBackend& operator=(const SettingBackend&) = default;
};

// One consistent state of a store, pinned when the backend's beginSnapshot answered kStoreOk: its
// reads and listings see that state, whatever others write meanwhile (Setting::beginSnapshot).
//
// Threads. A snapshot belongs to the thread that opened it: that thread alone calls it and
// destroys it (a backend may hold a lock of that thread's for it). It is destroyed before its
// backend. Destroying it ends it.
//
// The reads answer as the backend's own, with the same codes. A read that fails in a way that
// loses the pinned state answers that failure, and so does every read after it.
class VESK_SETTING_EXPORT SettingBackend::Snapshot {
 public:
  virtual ~Snapshot();

  virtual Status getParamValue(const std::string& parameterPath, std::string& value) = 0;
  virtual Status getGroupSubGroups(const std::string& groupPath,
                                   std::list<std::string>& subGroups) = 0;
  virtual Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                std::list<std::string>& values) = 0;

  // The history, as the backend's own calls read it, at the pinned state where the backend can
  // (a store that holds a transaction open reads it in that transaction). The defaults answer
  // kStoreFailed.
  virtual Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out);
  virtual Status historyBounds(HistoryBounds& out);
  virtual Status historyRetention(HistoryRetention& out);

  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

 protected:
  Snapshot() = default;
};

// A series of writes and removals made one transaction (Setting::beginBatch): nothing of it is
// seen by others before commit answers kStoreOk, and its own reads see the store with its writes
// so far. A Batch is a Snapshot whose state is the batch's.
//
// Threads, as for Snapshot: the thread that opened a batch alone calls it and destroys it, before
// its backend. Destroying a batch that was not committed discards it: nothing of it is applied.
//
// Each write and removal answers as the backend's own would, as it will be made. commit makes the
// batch durable as a whole and ends it, under Setting::commitBatch's contract; every call of the
// batch after commit answers kStoreFailed and changes nothing. Writes, removals and commit note
// their positions (ChangeAuthor.h): kNoPosition for each step, the change set's for the commit.
class VESK_SETTING_EXPORT SettingBackend::Batch : public SettingBackend::Snapshot {
 public:
  virtual Status modParam(const std::string& parameterPath,
                          const std::map<std::string, std::string>& attributes) = 0;
  // The defaults answer kStoreFailed.
  virtual Status delParam(const std::string& parameterPath);
  virtual Status delGroup(const std::string& groupPath);

  // Adds a condition to the batch (Setting::expect). The default answers kStoreFailed.
  virtual Status expect(const Precondition& condition);

  // Changes the history's retention as part of the batch's transaction where the backend can, and
  // as a change of its own otherwise. The default answers kStoreFailed.
  virtual Status setHistoryRetention(const HistoryRetention& retention);

  virtual Status commit() = 0;

 protected:
  Batch() = default;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_SETTING_BACKEND_H_
