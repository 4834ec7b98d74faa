// veskcfg's help, made from the command table (CommandTable.h): the overview that --help prints
// (one screen: the commands, the store this invocation would open, where to read more), each
// command's help, the topics, and the manual page veskcfg(1) in troff, which holds all of them.

#ifndef VESKCFG_HELP_PAGES_H_
#define VESKCFG_HELP_PAGES_H_

#include <string>

#include "CommandLine.h"
#include "CommandTable.h"

namespace veskcfg {

// The overview, naming the store that invocation (its --store, or the environment) would open.
std::string overviewHelp(const Invocation& invocation);

// The help of the command named name (its usage, options and description); empty for none.
std::string commandHelp(const std::string& name);

// The manual page, in troff (man(7) macros).
std::string manPage();

// veskcfg help [COMMAND | TOPIC] [--man].
int runHelp(CommandContext& context);

}  // namespace veskcfg

#endif  // VESKCFG_HELP_PAGES_H_
