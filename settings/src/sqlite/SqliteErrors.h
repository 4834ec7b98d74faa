// How SQLite's failures become store codes and error texts. Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_ERRORS_H_
#define VESK_SETTING_SQLITE_ERRORS_H_

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "Status.h"

namespace VeskSetting {
namespace sqlite {

// The store code of the same meaning as a failing SQLite result code (primary or extended); an
// answer that is no failure but came where it was not expected (a row, or none) is kStoreFailed.
[[nodiscard]] int storeCodeFor(int sqliteResult);

// What failed, as a status of code storeCodeFor(result) whose text is
// `settings store "PATH": WHAT: SQLITE MESSAGE (SYSTEM ERROR)`.
// An SQLite allocation failure raises std::bad_alloc instead, as the store's contract says.
[[nodiscard]] Status reportFailure(sqlite3* db, int sqliteResult, const std::string& path,
                                   std::string_view what);

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_ERRORS_H_
