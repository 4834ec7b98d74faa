#include "SqliteStart.h"

#include <sqlite3.h>

#include <mutex>

#include "SqliteMutexes.h"

namespace VeskSetting {
namespace sqlite {

void startSqlite() {
  static std::once_flag started;
  // A failure to start shows again, with its reason, when the store opens its file.
  std::call_once(started, [] { sqlite3_initialize(); });
}

bool configureForManyReaders() {
  static std::once_flag configured;
  static bool done = false;
  std::call_once(configured, [] {
    // Configuration is refused (SQLITE_MISUSE) once SQLite runs: whoever started it chose it.
    sqlite3_mutex_methods chosen{};
    if (sqlite3_config(SQLITE_CONFIG_GETMUTEX, &chosen) != SQLITE_OK) return;
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // Mutexes that the host configured are kept.
    if (chosen.xMutexAlloc == nullptr) sqlite3_config(SQLITE_CONFIG_MUTEX, spinningMutexes());
    done = true;
  });
  return done;
}

}  // namespace sqlite
}  // namespace VeskSetting
