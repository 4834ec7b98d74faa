// The command line of veskcfg, parsed with CLI11: which command, on which store, with which
// arguments. Its --help text documents the commands, the store's choice and the JSON format.

#ifndef VESKCFG_COMMAND_LINE_H_
#define VESKCFG_COMMAND_LINE_H_

#include <string>

namespace veskcfg {

struct Invocation {
  std::string command;  // get, set, groups, params, tree, export or import
  std::string store;    // --store, or empty
  bool json = false;    // --json
  std::string group = "/";
  std::string name;
  std::string value;
  std::string file;
};

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitNotFound = 1;  // the group or the parameter does not exist
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;  // every other failure: of the store, of a document, of the output

// Fills invocation from the arguments and answers -1 to go on; or prints the help, the version
// (both answer kExitOk) or what is wrong with the usage (kExitUsage) and answers that status.
int parseCommandLine(int argc, char** argv, Invocation& invocation);

}  // namespace veskcfg

#endif  // VESKCFG_COMMAND_LINE_H_
