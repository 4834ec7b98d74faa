// The command line of veskcfg, parsed with CLI11: which command, on which store, with which
// arguments. Its --help text documents the commands, the store's choice, the JSON format and the
// exit statuses.

#ifndef VESKCFG_COMMAND_LINE_H_
#define VESKCFG_COMMAND_LINE_H_

#include <string>

#include "HistoryOptions.h"

namespace veskcfg {

struct Invocation {
  std::string command;      // get, set, unset, rm, groups, params, tree, export, import, check,
                            // watch, serve, compact, or a history command: log, diff, backup,
                            // restore, undo, edit
  std::string store;        // --store, or empty
  bool json = false;        // --json
  bool null = false;        // -z, --null: records end with NUL instead of a newline
  bool force = false;       // rm --force: the root too
  bool replace = false;     // import --replace
  bool hasDefault = false;  // get --default was given
  std::string defaultValue;
  std::string group = "/";
  std::string name;
  std::string value;
  std::string file;        // import's document; "-" for standard input
  long count = 0;          // watch --count: the changes to print before ending; 0 for no bound
  double timeout = 0;      // watch --timeout: the seconds to watch for; 0 for no bound
  HistoryOptions history;  // log, diff, backup, restore, undo, edit, and conditional writes
  // serve: where to listen, whether to write, the token file and the TLS files.
  std::string listen = "127.0.0.1:8088";
  bool writable = false;
  std::string tokenFile;
  std::string tlsCert;
  std::string tlsKey;
};

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitNotFound = 1;  // the group or the parameter does not exist
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;  // every other failure: of the store, of a document, of the output
// A conditional write (--if-value, --if-unchanged-since, edit, restore, undo) found that the store
// had moved on, and changed nothing.
constexpr int kExitConflict = 4;

// Fills invocation from the arguments and answers -1 to go on; or prints the help, the version
// (both answer kExitOk) or what is wrong with the usage (kExitUsage) and answers that status.
int parseCommandLine(int argc, char** argv, Invocation& invocation);

}  // namespace veskcfg

#endif  // VESKCFG_COMMAND_LINE_H_
