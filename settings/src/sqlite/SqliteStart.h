// How the settings library starts SQLite in its process. Internal to the settings library.

#ifndef VESK_SETTING_SQLITE_START_H_
#define VESK_SETTING_SQLITE_START_H_

namespace VeskSetting {
namespace sqlite {

// Starts SQLite, once per process, before the first store opens a file. When nothing in the
// process has started SQLite yet, it is configured for reads on many threads first: its memory
// statistics off (SQLite keeps them under one process-wide mutex that every allocation of every
// connection takes), and, unless mutexes were configured already, the mutexes of
// SqliteMutexes.h. When the host (or another library) started SQLite already, its configuration
// is left as it is; configuration the host made before without starting SQLite (its own
// allocator, say) is kept as well. Safe from any thread.
void startSqlite();

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_START_H_
