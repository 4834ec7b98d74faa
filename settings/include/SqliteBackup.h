// A consistent copy of a SQLite settings database, made while others read and write it: the way
// to back up a live store file, which a plain copy of its bytes is not (a copy taken beside a
// writer can hold half of a commit, and one put back under a process that holds the file open
// corrupts what that process sees).

#ifndef VESK_SETTING_SQLITE_BACKUP_H_
#define VESK_SETTING_SQLITE_BACKUP_H_

#include <chrono>
#include <string>

#include "Status.h"
#include "vesk_setting_export.h"

namespace VeskSetting {

// Copies the database at sourcePath, as one state that it held (SQLite's online backup, reading
// in one transaction beside writers of any process), into a new file beside targetPath, then
// puts that file at targetPath, so that targetPath is never a partial copy: on any failure it is
// left as it was and the new file is removed. The copy is one self-contained file (no write-ahead
// log beside it), readable by its owner only, and synchronised to the disk before it is moved.
// A targetPath that exists is replaced only when replace is true (kStoreCannotOpen otherwise,
// checked when the copy is moved, so that a file made meanwhile is not overwritten either); a
// targetPath that is sourcePath itself, or the same file by another name, is refused with
// kStoreBadPath. busyTimeout bounds the wait for a source that others keep locked (kStoreBusy).
// Answers kStoreOk, or a store code with its reason as the status's text: kStoreCannotOpen
// (a source that cannot be opened, a folder that cannot be written), kStoreIoError, kStoreBusy,
// kStoreCorrupt (a source that is not a database). Safe from any thread; it does not touch the
// process's store.
VESK_SETTING_EXPORT Status backupSqliteFile(const std::string& sourcePath,
                                            const std::string& targetPath, bool replace,
                                            std::chrono::milliseconds busyTimeout);

}  // namespace VeskSetting

#endif  // VESK_SETTING_SQLITE_BACKUP_H_
