// StoreCode: the codes that the settings store answers with, which Setting.h's calls return as
// int and every backend's Status (Status.h) carries. A header of its own, with nothing else in it,
// so that code that speaks only in these codes (the etcd client, say) does not need the store's
// interface. What leaves a text for Setting::lastError() is said in the Errors paragraph above
// class Setting (Setting.h).

#ifndef VESK_SETTING_STORE_CODE_H_
#define VESK_SETTING_STORE_CODE_H_

namespace VeskSetting {

// The codes that the store answers with, and what each means. Each is chosen so that the
// configuration interface translates it into a code of the same meaning (the configurator's
// ResultCodes.h, whose table also maps the codes of a platform's settings library that a build
// may link in place of this one, which this store never answers).
enum StoreCode : int {
  kStoreOk = 0,                 // success
  kStoreFailed = 1,             // an unexpected internal failure of the store
  kStoreIoError = 2,            // the storage medium failed to read or write
  kStoreNoSuchParam = 3,        // the group exists but holds no parameter of that name
  kStoreBadPath = 8,            // not a path of the kind the call takes, or outside "/vesk/"
  kStoreBusy = 14,              // the store stayed locked by others past the bounded wait
  kStoreTimeout = 15,           // a remote store did not answer within the bounded time
  kStoreConflict = 17,          // a conditional commit found the store moved on; nothing changed
                                // (its conditions, or what its batch read, no longer held)
  kStoreCorrupt = 1001,         // the store's file is not a settings database, or is damaged
  kStoreSchemaMismatch = 1002,  // the store's file carries a schema version this library lacks
  kStoreCannotOpen = 1003,      // the store's file cannot be opened, created or read
  kStoreNoSuchGroup = 1004,     // the group (for a parameter: its group) does not exist
  kStoreUnavailable = 1005,     // a remote store is unreachable or has lost its quorum
  kStoreAccessDenied = 1006,    // the store refused the credentials or the operation
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_STORE_CODE_H_
