// Shell completion for veskcfg, made from the command table (CommandTable.h): the commands, the
// options of each, the topics of help. Files are completed by the shell's own default where a
// command takes a file or a value.

#ifndef VESKCFG_COMPLETION_H_
#define VESKCFG_COMPLETION_H_

#include <string>

#include "CommandTable.h"

namespace veskcfg {

// The completion script for shell, "bash" or "zsh"; empty for another.
std::string completionScript(const std::string& shell);

// veskcfg completion SHELL.
int runCompletion(CommandContext& context);

}  // namespace veskcfg

#endif  // VESKCFG_COMPLETION_H_
