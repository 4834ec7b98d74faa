// backup FILE: a consistent copy of the store while others read and write it. Of a database
// file, a copy of the file made with SQLite's online backup (VeskSetting::backupSqliteFile); of
// any other store (an etcd cluster), the JSON document that export writes of the whole store,
// read in one consistent state. Either is written beside FILE and moved into place once whole; a
// FILE that exists is replaced only with --force, and never when it is no regular file (a
// device, a pipe, a folder), which is refused with kExitFailed.

#ifndef VESKCFG_BACKUP_COMMAND_H_
#define VESKCFG_BACKUP_COMMAND_H_

#include "CommandContext.h"

namespace veskcfg {

int runBackup(CommandContext& context);

}  // namespace veskcfg

#endif  // VESKCFG_BACKUP_COMMAND_H_
