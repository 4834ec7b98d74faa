// A subscription on a settings database file: a thread that reads the file's change log after the
// last row it has read whenever the file or its write-ahead log changes, and posts what it finds
// to the subscription's dispatcher, each read's rows as one unit. It reads through read-only
// connections, so it writes nothing to the file and creates none. Internal to the settings
// library.
//
// Waking. inotify on the file's folder reports writes to the file and its "-wal" file, by any
// process. A write is seen before its commit is (the log's frames are written before they are
// synchronised and published), so a wake that finds no new row reads again after short, growing
// pauses, until a row comes or the pauses run out. Without inotify the thread reads once a second.
// An idle subscription sleeps in poll(2).
//
// Failures. A read that fails is tried again, once a second; kStoreCorrupt and
// kStoreSchemaMismatch, or any failure that lasts kFailuresForGood tries, end the subscription
// with a failing resync.

#ifndef VESK_SETTING_SQLITE_WATCH_H_
#define VESK_SETTING_SQLITE_WATCH_H_

#include <chrono>
#include <memory>
#include <string>

#include "SettingTypes.h"
#include "Status.h"

namespace VeskSetting {
namespace sqlite {

class SqliteWatch {
 public:
  // Subscribes callback to groupPath of the file at path; the subscription sees every row
  // committed after start answers. kStoreSchemaMismatch for a file without the log, or the
  // failure of the first read.
  [[nodiscard]] static Status start(const std::string& path, std::chrono::milliseconds busyTimeout,
                                    const std::string& groupPath, WatchCallback callback,
                                    std::unique_ptr<Subscription>& out);
};

}  // namespace sqlite
}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_WATCH_H_
