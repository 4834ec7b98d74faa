// The mutexes that the settings library gives SQLite when it is the one to start SQLite: POSIX
// mutexes, as SQLite's own, except that a mutex SQLite makes for one object (SQLITE_MUTEX_FAST:
// the lock of a file's shared-memory index, of a file's locks) spins briefly before it sleeps.
// Every read transaction takes the mutex of the file's shared-memory index twice, for a few
// instructions and at times a system call; a reader that slept on it, as on SQLite's own mutex,
// waits for the scheduler to wake it, which costs more than the whole critical section.
// Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_MUTEXES_H_
#define VESK_SETTING_SQLITE_MUTEXES_H_

#include <sqlite3.h>

namespace VeskSetting {
namespace sqlite {

// The methods for sqlite3_config(SQLITE_CONFIG_MUTEX, ...); they live as long as the process.
sqlite3_mutex_methods* spinningMutexes();

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_MUTEXES_H_
