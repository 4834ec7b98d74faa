// How the settings library starts SQLite in its process. Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_START_H_
#define VESK_SETTING_SQLITE_START_H_

namespace VeskSetting {
namespace sqlite {

// Starts SQLite, once per process, before the first store opens a file, as SQLite is configured
// then: by the host, by SqliteBackend::configureSqliteForManyReaders, or not at all. A SQLite that
// the host started already is left as it is. Safe from any thread.
void startSqlite();

// Configures SQLite for reads on many threads when nothing in the process has started it yet: its
// memory statistics off (SQLite keeps them under one process-wide mutex that every allocation of
// every connection takes), and, unless mutexes were configured already, the mutexes of
// SqliteMutexes.h; configuration made before (an allocator of the host's) is kept. Answers
// whether SQLite was not yet started (and so is now configured). Safe from any thread; the first
// call decides, later ones answer as it did.
bool configureForManyReaders();

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_START_H_
