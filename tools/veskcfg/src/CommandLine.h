// The command line of veskcfg, parsed with CLI11 from the commands of CommandTable.h: which
// command, on which store, with which arguments. Help, the man page and the completions are made
// from the same table (HelpPages.h, Completion.h).

#ifndef VESKCFG_COMMAND_LINE_H_
#define VESKCFG_COMMAND_LINE_H_

#include <array>
#include <string>
#include <vector>

#include "HistoryOptions.h"

namespace veskcfg {

struct Invocation {
  std::string command;      // the name of a command of CommandTable.h
  std::string store;        // --store, or empty
  bool storeGiven = false;  // --store was given (an empty one is wrong usage)
  long busyTimeoutMs = -1;  // --busy-timeout or VESK_BUSY_TIMEOUT_MS; -1 for the store's own
  bool json = false;        // --json
  bool null = false;        // -z, --null: records end with NUL, and a NUL parts name and value
  bool keysOnly = false;    // --keys-only: names or paths alone
  bool compact = false;     // export --compact: the document on one line
  bool force = false;       // rm --force, import --replace --force: the root too
  bool replace = false;     // import --replace
  bool hasDefault = false;  // get --default was given
  std::string defaultValue;
  // get, set and unset's words: GROUP NAME [VALUE] or PATH [VALUE], resolved into the three below.
  std::vector<std::string> words;
  std::array<std::string, 3> wordSlots;  // where the parser puts each of them
  std::string group = "/";
  std::string name;
  std::string value;
  bool hasValueFile = false;  // set --file was given
  std::string valueFile;      // set --file: the file whose bytes are the value; "-" for stdin
  std::string file;           // import's document; "-" for standard input
  std::string topic;          // help's COMMAND or TOPIC; empty for the overview
  bool manPage = false;       // help --man: the manual page, as troff
  std::string shell;          // completion's shell: bash or zsh
  long count = 0;             // watch --count: the changes to print before ending; 0 for no bound
  double timeout = 0;         // watch --timeout: the seconds to watch for; 0 for no bound
  HistoryOptions history;     // log, diff, backup, restore, undo, edit, and conditional writes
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

}  // namespace veskcfg

namespace CLI {
class App;
}  // namespace CLI

namespace veskcfg {

// Adds the global options and every command of the table, with its options, to app, each option
// storing into invocation. The parser, the help and the completions all describe this app.
void defineCommandLine(CLI::App& app, Invocation& invocation);

// Fills invocation from the arguments (and VESK_SETTINGS_DB, VESK_BUSY_TIMEOUT_MS) and answers -1
// to go on; or prints the help or the version (both answer kExitOk) or what is wrong with the
// usage (kExitUsage) and answers that status.
int parseCommandLine(int argc, char** argv, Invocation& invocation);

}  // namespace veskcfg

#endif  // VESKCFG_COMMAND_LINE_H_
