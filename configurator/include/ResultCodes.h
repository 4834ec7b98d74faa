// The result codes of the configuration interface, named once, and the table by which
// SystemConfiguratorImpl::transformRetCode translates the settings store's codes into them.
//
// Every operation of the interface answers ResultCode::kOk or one of kInterfaceCodes. The store's
// codes are plain numbers here: the configurator depends on the store's calls alone, never on
// names a particular settings library gives its codes. Everything in this header is a constant
// expression and may be read from any thread.

#ifndef VESKCOMMON_RESULT_CODES_H_
#define VESKCOMMON_RESULT_CODES_H_

namespace Veskcommon {
namespace ResultCode {

constexpr int kOk = 0;
constexpr int kStoreFailure = 5002;    // the store failed in a way of its own
constexpr int kNoSuchGroup = 5003;     // the group does not exist; also a null group name
constexpr int kConflict = 5006;        // a conflicting change
constexpr int kBadPath = 5007;         // not a path the store takes
constexpr int kTimedOut = 5009;        // the store did not answer in time
constexpr int kBusy = 5010;            // the store stayed locked by others
constexpr int kNoSuchParam = 5017;     // the group exists but holds no such parameter
constexpr int kInvalid = 5022;         // a null parameter name, and every store code not listed
constexpr int kCorrupt = 5024;         // not a settings database, or a damaged one
constexpr int kSchemaMismatch = 5025;  // a store of a schema version the store cannot read
constexpr int kCannotOpen = 5026;      // the store cannot be opened
constexpr int kUnavailable = 5027;     // a remote store is unreachable
constexpr int kAccessDenied = 5028;    // the store refused the caller
constexpr int kRefused = 5029;         // the store refused the operation

}  // namespace ResultCode

// Every code other than kOk that an operation may answer.
inline constexpr int kInterfaceCodes[] = {
    ResultCode::kStoreFailure,   ResultCode::kNoSuchGroup, ResultCode::kConflict,
    ResultCode::kBadPath,        ResultCode::kTimedOut,    ResultCode::kBusy,
    ResultCode::kNoSuchParam,    ResultCode::kInvalid,     ResultCode::kCorrupt,
    ResultCode::kSchemaMismatch, ResultCode::kCannotOpen,  ResultCode::kUnavailable,
    ResultCode::kAccessDenied,   ResultCode::kRefused,
};

// One row of the translation: a store code and the interface code it becomes.
struct ResultCodeRow {
  int storeCode;
  int interfaceCode;
};

// The whole translation. A store code found in no row becomes ResultCode::kInvalid.
//
// The rows cover the whole code space of the platform's settings store, whose library a build may
// link in place of this project's (VESK_PLATFORM_SETTING_LIBRARY), not only the codes that this
// project's store answers with (StoreCode.h). The interface code of each row is all that is known
// here of such a code's meaning: 4 to 7 and 9 to 12 are failures of the store, 22 a path it
// refused, 24 a missing group (as 1004 is), 1007 an operation it refused, 17 a conflict. This
// project's store answers 17 alone of these (kStoreConflict: a conditional commit that lost).
inline constexpr ResultCodeRow kResultCodeTable[] = {
    {0, ResultCode::kOk},
    {1, ResultCode::kStoreFailure},
    {2, ResultCode::kStoreFailure},
    {4, ResultCode::kStoreFailure},
    {5, ResultCode::kStoreFailure},
    {6, ResultCode::kStoreFailure},
    {7, ResultCode::kStoreFailure},
    {9, ResultCode::kStoreFailure},
    {10, ResultCode::kStoreFailure},
    {11, ResultCode::kStoreFailure},
    {12, ResultCode::kStoreFailure},
    {3, ResultCode::kNoSuchParam},
    {8, ResultCode::kBadPath},
    {22, ResultCode::kBadPath},
    {14, ResultCode::kBusy},
    {15, ResultCode::kTimedOut},
    {17, ResultCode::kConflict},
    {24, ResultCode::kNoSuchGroup},
    {1004, ResultCode::kNoSuchGroup},
    {1001, ResultCode::kCorrupt},
    {1002, ResultCode::kSchemaMismatch},
    {1003, ResultCode::kCannotOpen},
    {1005, ResultCode::kUnavailable},
    {1006, ResultCode::kAccessDenied},
    {1007, ResultCode::kRefused},
};

// The interface code of storeCode by the table; usable in constant expressions.
constexpr int translateStoreCode(int storeCode) {
  for (const ResultCodeRow& row : kResultCodeTable) {
    if (row.storeCode == storeCode) return row.interfaceCode;
  }
  return ResultCode::kInvalid;
}

}  // namespace Veskcommon

#endif  // VESKCOMMON_RESULT_CODES_H_
