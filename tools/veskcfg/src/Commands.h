// The commands of veskcfg. Each reads and writes parameters through
// Veskcommon::SystemConfiguratorImpl on the store that the invocation chose, and reaches
// VeskSetting::Setting directly only for what the configurator does not offer: removal, batches
// (an import, rm --force of the root), snapshots (tree and export read one state), the check and
// change notification (watch).
// A command writes its answer on out and a failure as one line on err, and answers the exit
// status. Reading commands open the store read-only. The history commands (HistoryCommands.h)
// start here too.

#ifndef VESKCFG_COMMANDS_H_
#define VESKCFG_COMMANDS_H_

#include <ostream>

#include "CommandLine.h"

namespace veskcfg {

int runInvocation(const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace veskcfg

#endif  // VESKCFG_COMMANDS_H_
