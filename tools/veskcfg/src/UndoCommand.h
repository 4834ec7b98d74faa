// undo CHANGESET: reverts one change set (a position, as log prints it): every parameter it
// touched gets the value it had before it, as one change set of its own, conditional on nothing
// changing while the undo worked. A later change set that touched the same parameters makes it
// refuse with kExitFailed, naming them, unless --force; a change set that does not exist answers
// kExitNotFound, one older than the history kept kExitFailed.

#ifndef VESKCFG_UNDO_COMMAND_H_
#define VESKCFG_UNDO_COMMAND_H_

#include "CommandContext.h"

namespace veskcfg {

int runUndo(CommandContext& context);

}  // namespace veskcfg

#endif  // VESKCFG_UNDO_COMMAND_H_
