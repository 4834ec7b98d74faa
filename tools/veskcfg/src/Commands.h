// The commands of veskcfg that read and write parameters, as the command table (CommandTable.h)
// runs them. Each reads and writes through Veskcommon::SystemConfiguratorImpl on the store that
// the invocation chose, and reaches VeskSetting::Setting directly only for what the configurator
// does not offer: removal, batches (an import, rm --force of the root), snapshots (tree and
// export read one state), the check and change notification (watch).
// A command writes its answer on the context's out and a failure as one line on its err, and
// answers the exit status. Reading commands open the store read-only.

#ifndef VESKCFG_COMMANDS_H_
#define VESKCFG_COMMANDS_H_

#include <ostream>

#include "CommandLine.h"
#include "CommandTable.h"

namespace veskcfg {

int runGet(CommandContext& context);
int runSet(CommandContext& context);
int runUnset(CommandContext& context);
int runRemove(CommandContext& context);
int runGroups(CommandContext& context);
int runParams(CommandContext& context);
int runTree(CommandContext& context);
int runExport(CommandContext& context);
int runImport(CommandContext& context);
int runCheck(CommandContext& context);
int runCompact(CommandContext& context);
int runWatch(CommandContext& context);
int runServe(CommandContext& context);

// Runs the invocation's command from the table, on a configurator of its own.
int runInvocation(const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace veskcfg

#endif  // VESKCFG_COMMANDS_H_
