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
// Errors. Setting.h's Errors paragraph is the contract for the text of Setting::lastError(), and
// a backend keeps it: a call that answers kStoreFailed, kStoreIoError, kStoreBusy, kStoreTimeout,
// kStoreCorrupt, kStoreSchemaMismatch, kStoreCannotOpen, kStoreUnavailable or kStoreAccessDenied
// sets the calling thread's text to its reason, and so does a write that answers kStoreBadPath for
// a path beyond kMaxPathBytes or kMaxPathDepth; kStoreOk, kStoreNoSuchGroup, kStoreNoSuchParam and
// every other kStoreBadPath leave the text as it was. The backends of this library set it through
// one function of the library, which words a failure of a store as `settings store "LOCATION":
// REASON`; the defaults below set it too.

#ifndef VESK_SETTING_SETTING_BACKEND_H_
#define VESK_SETTING_SETTING_BACKEND_H_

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

class VESK_SETTING_EXPORT SettingBackend {
 public:
  virtual ~SettingBackend();

  virtual int getParamValue(const std::string& parameterPath, std::string& value) = 0;
  virtual int modParam(const std::string& parameterPath,
                       const std::map<std::string, std::string>& attributes) = 0;
  virtual int delParam(const std::string& parameterPath);
  virtual int delGroup(const std::string& groupPath);
  virtual int getGroupSubGroups(const std::string& groupPath,
                                std::list<std::string>& subGroups) = 0;
  virtual int getGroupParams(const std::string& groupPath, std::list<std::string>& names,
                             std::list<std::string>& values) = 0;

  virtual int beginBatch();
  virtual int commitBatch();
  virtual void abortBatch();

  virtual int beginSnapshot();
  virtual void endSnapshot();

  virtual int check(std::list<std::string>& problems);

  // History and conditional commits, as Setting.h states them. The defaults answer kStoreFailed.
  // A backend records the author of each change set with the library's currentAuthor() and tells
  // the position of each commit with noteCommitPosition() (ChangeAuthor.h).
  virtual int history(const HistoryQuery& query, std::vector<HistoryEntry>& out);
  virtual int historyBounds(HistoryBounds& out);
  virtual int historyRetention(HistoryRetention& out);
  virtual int setHistoryRetention(const HistoryRetention& retention);
  virtual int expect(const Precondition& condition);

  virtual int watch(const std::string& groupPath, WatchCallback callback,
                    std::unique_ptr<Subscription>& out);

 protected:
  SettingBackend() = default;
  SettingBackend(const SettingBackend&) = default;
  SettingBackend& operator=(const SettingBackend&) = default;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_SETTING_BACKEND_H_
