// The command line of veskcfg's history commands (log, diff, backup, restore, undo, edit) and of
// the conditions that set, unset and import take, added to the program's CLI11 application.

#ifndef VESKCFG_HISTORY_COMMAND_LINE_H_
#define VESKCFG_HISTORY_COMMAND_LINE_H_

#include <CLI/CLI.hpp>

#include "CommandLine.h"

namespace veskcfg {

// Adds the history commands to app, and the conditional options to its set, unset and import
// commands, which must be there already. addStore adds the store option to a command.
void addHistoryCommands(CLI::App& app, Invocation& invocation,
                        CLI::App* (*addCommand)(CLI::App&, const char*, const char*, Invocation&));

}  // namespace veskcfg

#endif  // VESKCFG_HISTORY_COMMAND_LINE_H_
