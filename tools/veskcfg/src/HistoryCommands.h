// Where veskcfg's history commands start: log, diff, backup, restore, undo, edit, and import
// --dry-run; and the checks of the conditions that set, unset and import name, made before the
// store is opened.

#ifndef VESKCFG_HISTORY_COMMANDS_H_
#define VESKCFG_HISTORY_COMMANDS_H_

#include <ostream>

#include "CommandContext.h"
#include "CommandLine.h"

namespace veskcfg {

// Runs the invocation when it is one of these commands and answers its exit status; answers
// kExitUsage, once the reason is written on err, for a condition that does not parse; answers -1
// for every other invocation, which the caller runs.
int runHistoryInvocation(const Invocation& invocation, std::ostream& out, std::ostream& err);

// runHistoryInvocation as the command table runs a command: log, diff, backup, restore, undo and
// edit.
int runHistoryCommand(CommandContext& context);

}  // namespace veskcfg

#endif  // VESKCFG_HISTORY_COMMANDS_H_
