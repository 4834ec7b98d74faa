// The command line of veskcfg's history commands (log, diff, backup, restore, undo, edit) and of
// the conditions that set, unset and import take, added to the program's CLI11 application.

#ifndef VESKCFG_HISTORY_COMMAND_LINE_H_
#define VESKCFG_HISTORY_COMMAND_LINE_H_

#include <CLI/CLI.hpp>
#include <string>

#include "CommandLine.h"

namespace veskcfg {

// The arguments and options of each history command, as the command table adds them, and the
// long help of each (CommandTable.h).
void defineLog(CLI::App& log, Invocation& invocation);
void defineDiff(CLI::App& diff, Invocation& invocation);
void defineBackup(CLI::App& backup, Invocation& invocation);
void defineRestore(CLI::App& restore, Invocation& invocation);
void defineUndo(CLI::App& undo, Invocation& invocation);
void defineEdit(CLI::App& edit, Invocation& invocation);
std::string logHelp();
std::string diffHelp();
std::string backupHelp();
std::string restoreHelp();
std::string undoHelp();
std::string editHelp();

// The conditions that set, unset and import take (--if-value, --if-absent, --dry-run,
// --if-unchanged-since), added to those commands.
void addSetConditions(CLI::App& set, Invocation& invocation);
void addUnsetConditions(CLI::App& unset, Invocation& invocation);
void addImportConditions(CLI::App& import, Invocation& invocation);

}  // namespace veskcfg

#endif  // VESKCFG_HISTORY_COMMAND_LINE_H_
