// Which settings store veskcfg works on, and opening it as the process's store.
//
// The store is the location named by --store, else by VESK_SETTINGS_DB, else the default file in
// the user's data folder, which never depends on the current folder. What a location is (a file,
// or a store of a scheme such as etcd://) the settings library alone decides.

#ifndef VESKCFG_STORE_CHOICE_H_
#define VESKCFG_STORE_CHOICE_H_

#include <string>

#include "ErrorWords.h"
#include "SystemConfiguratorImpl.h"

namespace veskcfg {

// $XDG_DATA_HOME/vesk/settings.db, or $HOME/.local/share/vesk/settings.db when XDG_DATA_HOME is
// unset, empty or relative (as the XDG base directories ask); the home folder comes from the
// user database when HOME is unset or empty. Empty when no home folder is known.
std::string defaultStoreFile();

struct StoreChoice {
  std::string location;
  bool isDefault = false;  // the default file, whose folder a write creates
};

// The location named by option (when not empty), else by VESK_SETTINGS_DB, else the default file.
StoreChoice chooseStore(const std::string& option);

// What a command opens the store for.
enum class OpenFor {
  kWriting,          // creating a missing file (and the default file's folder, mode 0700)
  kReading,          // read-only; a missing file reads as an empty store, and is not created
  kReadingExisting,  // read-only; a missing file is refused
};

// Opens the chosen store as the process's settings store, nothing being created or changed by a
// read. busyTimeoutMs, when not negative, bounds how long a call waits for a file that others
// keep locked (a file store's option; other stores bound their requests themselves). 0, or the
// interface code with failure filled in. missing says whether the store is a file that does not
// exist, read (kReading) as an empty store in memory.
int openStore(Veskcommon::SystemConfiguratorImpl& configurator, const StoreChoice& choice,
              OpenFor purpose, long busyTimeoutMs, Failure& failure, bool& missing);

}  // namespace veskcfg

#endif  // VESKCFG_STORE_CHOICE_H_
