// The commands of veskcfg, in one table: for each, its name, what it does in one line and in
// full, whether it reads or writes the store, its arguments and options, and the function that
// runs it. The parser (CommandLine.h), the help and the man page (HelpPages.h) and the shell
// completions (Completion.h) are all made from this table, so that a command added to it appears
// in every one of them. The table also holds the help's topics: what is said once for all
// commands (paths, the store, JSON, exit statuses).

#ifndef VESKCFG_COMMAND_TABLE_H_
#define VESKCFG_COMMAND_TABLE_H_

#include <CLI/CLI.hpp>
#include <ostream>
#include <vector>

#include "CommandContext.h"
#include "CommandLine.h"

namespace veskcfg {

struct CommandSpec {
  const char* name;
  const char* arguments;    // the positional arguments, as the usage shows them
  const char* summary;      // one line, without a final period
  std::string description;  // paragraphs separated by blank lines, each wrapped at 80 columns
  StoreUse store;
  // Adds the command's arguments and options (besides --store and --busy-timeout) to command.
  void (*define)(CLI::App& command, Invocation& invocation);
  // Runs the command once the command line is parsed; answers the exit status.
  int (*run)(CommandContext& context);
};

const std::vector<CommandSpec>& commandTable();

// The command named name, or null.
const CommandSpec* findCommand(const std::string& name);

struct HelpTopic {
  const char* name;   // as `veskcfg help NAME` takes it
  const char* title;  // the man page's section
  const char* text;   // as CommandSpec::description
};

const std::vector<HelpTopic>& helpTopics();

const HelpTopic* findTopic(const std::string& name);

}  // namespace veskcfg

#endif  // VESKCFG_COMMAND_TABLE_H_
