#include "SqliteStart.h"

#include <sqlite3.h>

#include <mutex>

namespace VeskSetting {
namespace sqlite {

void startSqlite() {
  static std::once_flag started;
  std::call_once(started, [] {
    // SQLITE_MISUSE here means that SQLite runs already, configured by whoever started it.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // A failure to start shows again, with its reason, when the store opens its file.
    sqlite3_initialize();
  });
}

}  // namespace sqlite
}  // namespace VeskSetting
