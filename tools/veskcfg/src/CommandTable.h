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

#include "CommandLine.h"
#include "SystemConfiguratorImpl.h"

namespace veskcfg {

// What a command does with the store: nothing (help), reads it (opened read-only, a missing file
// reading as an empty store), or writes it (a missing file is created).
enum class StoreUse { kNone, kReads, kWrites };

// What a running command is given: the configurator of the process's store, and its streams.
struct CommandContext {
  const Invocation& invocation;
  Veskcommon::SystemConfiguratorImpl& configurator;
  std::ostream& out;
  std::ostream& err;
  StoreUse use;
  // Set by openStore: the store is a file that does not exist yet, read as an empty store.
  bool storeMissing = false;
  // Opens the invocation's store for use: -1 once open, or the exit status of the failure,
  // already reported on err. A command opens the store when it has checked what it can without
  // it (an import reads its document first); watch opens it again once a missing file appears.
  int openStore();
};

struct CommandSpec {
  const char* name;
  const char* arguments;    // the positional arguments, as the usage shows them
  const char* summary;      // one line, without a final period
  const char* description;  // paragraphs separated by blank lines, each wrapped at 80 columns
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
