// SettingBackend: what stands behind VeskSetting::Setting. Setting forwards each of its four
// calls to the installed backend unchanged, so a backend answers with the contract that Setting.h
// states: the same paths, the same StoreCode values, the same order of listings, and calls that are
// safe from any number of threads at once. The output containers a backend is handed are empty.
//
// Removal, batches, snapshots, checks and change notification are optional: a backend that cannot
// remove, make a series of writes of one thread one transaction, pin a state for a thread's reads,
// check itself, or tell of changes, keeps the defaults, which answer kStoreFailed (abortBatch and
// endSnapshot do nothing). watch is handed a group path and a callback that is not empty.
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
  virtual ~SettingBackend();

  virtual Status getParamValue(const std::string& parameterPath, std::string& value) = 0;
  virtual Status modParam(const std::string& parameterPath,
                          const std::map<std::string, std::string>& attributes) = 0;
  virtual Status delParam(const std::string& parameterPath);
  virtual Status delGroup(const std::string& groupPath);
  virtual Status getGroupSubGroups(const std::string& groupPath,
                                   std::list<std::string>& subGroups) = 0;
  virtual Status getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                                std::list<std::string>& values) = 0;

  virtual Status beginBatch();
  virtual Status commitBatch();
  virtual void abortBatch();

  virtual Status beginSnapshot();
  virtual void endSnapshot();

  virtual Status check(std::list<std::string>& problems);

  // History and conditional commits, as Setting.h states them. The defaults answer kStoreFailed.
  // A backend records the author of each change set with the library's currentAuthor() and tells
  // the position of each commit with noteCommitPosition() (ChangeAuthor.h).
  virtual Status history(const HistoryQuery& query, std::vector<HistoryEntry>& out);
  virtual Status historyBounds(HistoryBounds& out);
  virtual Status historyRetention(HistoryRetention& out);
  virtual Status setHistoryRetention(const HistoryRetention& retention);
  virtual Status expect(const Precondition& condition);

  virtual Status watch(const std::string& groupPath, WatchCallback callback,
                       std::unique_ptr<Subscription>& out);

 protected:
  SettingBackend() = default;
  SettingBackend(const SettingBackend&) = default;
  SettingBackend& operator=(const SettingBackend&) = default;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_SETTING_BACKEND_H_
