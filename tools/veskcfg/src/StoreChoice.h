// Which settings database veskcfg works on, and opening it as the process's store.

#ifndef VESKCFG_STORE_CHOICE_H_
#define VESKCFG_STORE_CHOICE_H_

#include <string>

#include "ErrorWords.h"
#include "SystemConfiguratorImpl.h"

namespace veskcfg {

// The file named by --store (option, when not empty), else by VESK_SETTINGS_DB, else
// vesk-settings.db in the current folder.
std::string chooseStoreFile(const std::string& option);

// Opens file as the process's settings store. A command that only reads refuses a missing file
// instead of creating it. 0, or the interface code with failure filled in.
int openStore(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& file,
              bool createIfMissing, Failure& failure);

}  // namespace veskcfg

#endif  // VESKCFG_STORE_CHOICE_H_
