/*
 * Holds veskcfg's commands and help topics as two constant tables and looks entries up by name.
 * Each command row ties its help text and its use of the store to two functions: one adds its
 * arguments and options to a CLI11 command, the other runs it. The define functions only bind
 * options to fields of the Invocation and attach validators, which refuse bad values while CLI11
 * is still parsing. One run has one command, so commands can share fields such as group, json and
 * force. defineCommandLine walks the table to build the parser, and parseCommandLine finds the
 * chosen row again through findCommand.
 */
#include "CommandTable.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "Commands.h"
#include "Completion.h"
#include "HelpPages.h"
#include "HistoryCommandLine.h"
#include "HistoryCommands.h"

namespace veskcfg {
namespace {

// A whole number from 1 to most, with a message that says so in these words.
CLI::Validator wholeNumber(long most) {
  // A CLI11 validator answers an empty string to accept the text and a message to refuse it. most
  // is captured by value because the option keeps the validator after this call has returned.
  return CLI::Validator(
      [most](std::string& text) {
        // strtol leaves errno alone when it succeeds, so an old value must be cleared first; after
        // that a number too large for a long shows as a nonzero errno.
        errno = 0;
        char* end = nullptr;
        const long number = std::strtol(text.c_str(), &end, 10);
        // Empty text needs its own test: strtol stops at once and end points at the closing NUL,
        // just as it does after a good number. "12" passes, while "12x" fails because end points
        // at the x.
        const bool whole = !text.empty() && *end == '\0' && errno == 0;
        // With most at 1000000000, "1" and "1000000000" are accepted, while "0" and "1000000001"
        // get the message.
        return whole && number >= 1 && number <= most
                   ? std::string()
                   : "\"" + text + "\" is not a whole number from 1 to " + std::to_string(most);
      },
      "");
}

// A number of seconds above 0 and at most most.
CLI::Validator seconds(double most) {
  // The same scheme as wholeNumber, but read with strtod, so that fractions count: "0.5" is
  // accepted, "0" is not.
  return CLI::Validator(
      [most](std::string& text) {
        errno = 0;
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        const bool read = !text.empty() && *end == '\0' && errno == 0;
        // strtod also reads "inf" and "nan". Infinity is above most, and every comparison with nan
        // is false, so the two range tests refuse both. The message prints most as a long, so that
        // 1e9 appears as 1000000000 without decimals.
        return read && number > 0 && number <= most
                   ? std::string()
                   : "\"" + text + "\" is not a number of seconds above 0 and at most " +
                         std::to_string(static_cast<long>(most));
      },
      "");
}

// The words of get, set and unset, as positionals of their own (so that "--" before a value that
// starts with "-" works): GROUP NAME [VALUE], or PATH [VALUE]. The parser collects the ones given
// into Invocation::words.
void addWords(CLI::App& command, Invocation& invocation, const std::vector<const char*>& names,
              const std::vector<const char*>& descriptions) {
  // names and descriptions are walked together, so they need the same length, and at most three
  // entries, because wordSlots holds three. For set, slot 0 takes the group or path, slot 1 the
  // name or the value, and slot 2 the value.
  for (std::size_t i = 0; i < names.size(); ++i) {
    CLI::Option* word = command.add_option(names[i], invocation.wordSlots[i], descriptions[i]);
    // Only the first word is required, because a PATH may stand alone. This also guarantees
    // resolveWords at least one word; whether more are needed is decided there, where it is known
    // if set was given --file.
    if (i == 0) word->required();
  }
}

// Without the argument, Invocation::group keeps its initial "/". The positional is named GROUP and
// not GROUP|PATH, so parseCommandLine collects no words for it and the group stays as it was
// typed.
void addGroupArgument(CLI::App& command, Invocation& invocation) {
  command.add_option("GROUP", invocation.group, "the group (default: the root)");
}

// For commands that answer in JSON but have neither -z nor --keys-only, such as get and watch, so
// that no conflict between the flags can arise there.
void addJsonFlag(CLI::App& command, Invocation& invocation) {
  command.add_flag("--json", invocation.json, "answer in JSON, for scripts");
}

// A listing: GROUP, --json, -z for records that end with NUL, --keys-only for names alone.
void defineListing(CLI::App& command, Invocation& invocation, bool hasKeys) {
  // CLI11 accepts these flags in any combination. parseCommandLine refuses --json with either of
  // the other two after parsing; -z together with --keys-only is allowed.
  addGroupArgument(command, invocation);
  command.add_flag("--json", invocation.json, "answer in JSON, for scripts");
  command.add_flag("-z,--null", invocation.null,
                   hasKeys ? "end each name and each value with NUL, instead of = and a newline"
                           : "end each name with NUL instead of a newline");
  // groups passes false, since its answer consists of names anyway. --keys-only is then an unknown
  // option for it and ends as wrong usage.
  if (hasKeys) {
    command.add_flag("--keys-only", invocation.keysOnly, "list the names (paths) alone");
  }
}

// "get net port" fills two slots and "get net/port" one; resolveWords makes group "net" of the
// first, group "net/" of the second, and the name "port" of both. parseCommandLine looks --default
// up by name and counts it, so that an empty VALUE still differs from no option.
void defineGet(CLI::App& command, Invocation& invocation) {
  addWords(command, invocation, {"GROUP|PATH", "NAME"},
           {"the group, or the parameter's whole path (net/tls/cert)", "the parameter"});
  command
      .add_option("--default", invocation.defaultValue,
                  "print VALUE when the parameter or its group does not exist")
      ->type_name("VALUE");
  addJsonFlag(command, invocation);
}

// The second positional carries two names because its role depends on how many words there are: it
// is the name in "set net port 443" and the value in "set net/port 443". The parser cannot tell
// them apart, so resolveWords decides once all the words are in.
void defineSet(CLI::App& command, Invocation& invocation) {
  addWords(command, invocation, {"GROUP|PATH", "NAME|VALUE", "VALUE"},
           {"the group, or the parameter's whole path (net/tls/cert)",
            "the parameter, or the value after a PATH", "the value (none with --file)"});
  // --file stands in for the VALUE word, so "set net port --file f" leaves just the group and the
  // name; a third word beside it is refused by resolveWords. parseCommandLine looks this option up
  // by its name, so a rename has to be made in both places.
  command
      .add_option("--file", invocation.valueFile,
                  "take the value from FILE, byte for byte; - for standard input")
      ->type_name("FILE");
  addSetConditions(command, invocation);
}

// There is no value among the words, so resolveWords uses them as they come: two are group and
// name, and a single one is split at its last slash.
void defineUnset(CLI::App& command, Invocation& invocation) {
  addWords(command, invocation, {"GROUP|PATH", "NAME"},
           {"the group, or the parameter's whole path (net/tls/cert)", "the parameter"});
  addUnsetConditions(command, invocation);
}

void defineRemove(CLI::App& command, Invocation& invocation) {
  // Required here, unlike in addGroupArgument: a forgotten GROUP would otherwise leave the initial
  // "/" in place and so name the root.
  command.add_option("GROUP", invocation.group, "the group")->required();
  command.add_flag("--force", invocation.force,
                   "allow the root: remove every group and parameter of the store");
}

void defineGroups(CLI::App& command, Invocation& invocation) {
  defineListing(command, invocation, false);
}

// Shared by params and tree, whose rows differ in their texts and in the function that runs them.
// An option added here appears in both commands.
void defineParamsOrTree(CLI::App& command, Invocation& invocation) {
  defineListing(command, invocation, true);
}

// There is no --json flag because the answer is a JSON document in either layout; --compact
// changes only its line breaks and indentation.
void defineExport(CLI::App& command, Invocation& invocation) {
  addGroupArgument(command, invocation);
  command.add_flag("--compact", invocation.compact, "write the document on one line");
}

void defineImport(CLI::App& command, Invocation& invocation) {
  // No check for an existing file is attached, since such a check would refuse "-", which stands
  // for standard input.
  command
      .add_option("FILE", invocation.file,
                  "the document (as export prints it); - for standard input")
      ->required();
  command.add_flag("--replace", invocation.replace,
                   "remove from the document's group whatever the document does not hold");
  // Parsing accepts --force without --replace as well, because the two are stored independently.
  // The field is the same one that rm --force sets.
  command.add_flag("--force", invocation.force,
                   "with --replace, allow a document of the root, which replaces the whole store");
  addImportConditions(command, invocation);
}

// check and compact take no arguments of their own.
void defineCheck(CLI::App&, Invocation&) {}

// count and timeout start at 0, which means no bound. Both validators refuse 0, so the value alone
// tells whether a bound was given.
void defineWatch(CLI::App& command, Invocation& invocation) {
  addGroupArgument(command, invocation);
  addJsonFlag(command, invocation);
  command.add_option("--count", invocation.count, "end after N changes")
      ->check(wholeNumber(1000000000))
      ->type_name("N");
  command.add_option("--timeout", invocation.timeout, "end after SECONDS")
      ->check(seconds(1e9))
      ->type_name("SECONDS");
}

// These options are stored as text, and parsing opens neither a file nor an address. The default
// address in the help text is written out by hand, so it has to be edited along with
// Invocation::listen.
void defineServe(CLI::App& command, Invocation& invocation) {
  command.add_option("--listen", invocation.listen,
                     "HOST:PORT to listen on (default 127.0.0.1:8088; port 0: a free one)");
  command.add_flag("--writable", invocation.writable, "let the console change the store");
  command.add_option("--token-file", invocation.tokenFile,
                     "the file of tokens that sign in (TOKEN, or USER TOKEN, per line)");
  command.add_option("--tls-cert", invocation.tlsCert, "serve HTTPS with this certificate (PEM)");
  command.add_option("--tls-key", invocation.tlsKey, "the certificate's private key (PEM)");
}

// COMMAND has no list of allowed words attached, so the parser takes any word, be it the name of a
// command or of a topic. When it is left out, topic stays empty.
void defineHelp(CLI::App& command, Invocation& invocation) {
  command.add_option("COMMAND", invocation.topic, "a command or a topic");
  command.add_flag("--man", invocation.manPage, "print the manual page veskcfg(1), as troff");
}

// The shell is checked during parsing, so "completion fish" ends as wrong usage before
// runCompletion is called, which therefore sees only bash or zsh.
void defineCompletion(CLI::App& command, Invocation& invocation) {
  command.add_option("SHELL", invocation.shell, "bash or zsh")
      ->required()
      ->check(CLI::IsMember({"bash", "zsh"}));
}

// Each row follows the field order of CommandSpec. Names must be unique, because CLI11 throws when
// a second subcommand of the same name is added. The parser only tells kNone from the other store
// uses: a kNone command gets no store options of its own and skips the environment check. Line
// breaks inside a raw string are part of the text, so rewrapping the source changes what is
// printed, and the characters )" would end the string early. Behaviour described here is not
// derived from the code and has to be edited along with it.
const std::vector<CommandSpec> kCommands = {
    {"get", "[GROUP] NAME | PATH", "print the value of a parameter",
     R"(Prints the value of parameter NAME of GROUP, or of the parameter at PATH (net/tls/cert:
the last segment is the name), followed by a newline. With --json it prints {"path": ...,
"value": ...}. With --default VALUE it prints VALUE when the parameter or its group does not
exist, and a store file that does not exist yet reads as an empty store, so that
`veskcfg get net port --default 443` works on a machine where nothing was set yet.)",
     StoreUse::kReads, defineGet, runGet},
    {"set", "GROUP NAME VALUE | PATH VALUE", "set a parameter to a value",
     R"(Sets parameter NAME of GROUP, or the parameter at PATH, to VALUE, creating its groups as
needed. Write a value that starts with "-" after "--". With --file FILE the value is the bytes
of FILE (- for standard input), for values too large for a command line; a value cannot hold a
NUL byte. A NAME holding "/" is refused (use the one-path form), and so is a path with an empty
group name (net//tls).)",
     StoreUse::kWrites, defineSet, runSet},
    {"unset", "[GROUP] NAME | PATH", "remove a parameter",
     R"(Removes parameter NAME of GROUP, or the parameter at PATH.)", StoreUse::kWrites,
     defineUnset, runUnset},
    {"rm", "GROUP", "remove a group and everything below it",
     R"(Removes GROUP with every group and parameter below it, in one transaction. rm of the root
asks for --force, and then empties the whole store in one transaction.)",
     StoreUse::kWrites, defineRemove, runRemove},
    {"groups", "[GROUP]", "list the sub-groups of a group",
     R"(Prints the names of the sub-groups of GROUP (the root when left out), one per line; with
-z each ends with a NUL instead; with --json, a JSON array of names.)",
     StoreUse::kReads, defineGroups, runGroups},
    {"params", "[GROUP]", "list the parameters of a group",
     R"(Prints the parameters of GROUP, one name=value per line. -z ends the name and the value
each with a NUL (NAME NUL VALUE NUL), so that a name holding "=" or a newline is read right;
--keys-only prints the names alone; --json prints one object of name to value.)",
     StoreUse::kReads, defineParamsOrTree, runParams},
    {"tree", "[GROUP]", "list every parameter in and below a group",
     R"(Prints every parameter in and below GROUP with its full path, one /vesk/net/port=443 per
line, a group's parameters before its sub-groups. -z, --keys-only and --json as for params; the
JSON object maps full paths to values. The whole subtree is read in one consistent state of the
store, whatever others write meanwhile, and streamed as it is read.)",
     StoreUse::kReads, defineParamsOrTree, runTree},
    {"export", "[GROUP]", "print a group and all below it as a JSON document",
     R"(Prints the document of GROUP and everything below it (see "veskcfg help json"), read in
one consistent state and streamed as it is read. It is indented by two spaces a level down to 16
levels, and written on one line below that; --compact writes it all on one line.)",
     StoreUse::kReads, defineExport, runExport},
    {"import", "FILE", "write the parameters of a JSON document",
     R"(Writes every parameter of the document in FILE (- for standard input) in one transaction:
all of them or, when one fails, none. The document is read whole and checked first: invalid
JSON, a duplicate key, anything after the document, a name given twice (in "groups" and, as the
same bytes, in "binaryGroups"), an empty or "/"-holding name are refused, naming the place. With
--replace, the document's group afterwards holds exactly the document: what the document does
not name is removed in the same transaction, and the count of removed parameters is told. A
document of the root replaces the whole store, so --replace of the root asks for --force. The
summary ("imported 3 parameters into /vesk/net/") goes to standard error, so that the exit status
alone tells what happened to the store.)",
     StoreUse::kWrites, defineImport, runImport},
    {"check", "", "read the whole store for damage",
     R"(Reads the whole store for damage and prints "ok", or one problem per line with exit status
3. A store file that does not exist is refused.)",
     StoreUse::kReads, defineCheck, runCheck},
    {"compact", "", "trim the history to its retention and shrink the store's file",
     R"(Trims a database file's history to its retention and rebuilds the file without its free
space, while others go on using it; for an etcd cluster it names etcd's own commands and changes
nothing.)",
     StoreUse::kWrites, defineCheck, runCompact},
    {"watch", "[GROUP]", "print each change at or below a group as it happens",
     R"(Writes "watching /vesk/GROUP/" on standard error once it has subscribed, then one line per
change at or below GROUP on standard output: "set /vesk/net/port=444", "unset /vesk/net/port",
"rm /vesk/net/tls/" (a group removed, or one above GROUP), and "resync /vesk/net/" when changes
may have been missed and the group should be read again. With --json, one object per line:
{"event": "set", "path": "/vesk/net/port", "value": "444"}. A store file that does not exist
yet is waited for: once it appears, watch subscribes and prints a resync. It ends with status 0
on SIGINT or SIGTERM, after --count N changes or after --timeout SECONDS, and with 3 when the
store fails for good (an etcd cluster after a bounded retry).)",
     StoreUse::kReads, defineWatch, runWatch},
    {"log", "[GROUP]", "list the recorded changes at or below a group", logHelp(), StoreUse::kReads,
     defineLog, runHistoryCommand},
    {"diff", "FILE [GROUP] | --at POS|TIME [GROUP]",
     "show how the store differs from a document or an earlier point", diffHelp(), StoreUse::kReads,
     defineDiff, runHistoryCommand},
    {"backup", "FILE", "write a consistent copy of the store", backupHelp(), StoreUse::kReads,
     defineBackup, runHistoryCommand},
    {"restore", "FILE | --at POS|TIME [GROUP]",
     "make the store exactly a backup, or as it was at a point", restoreHelp(), StoreUse::kWrites,
     defineRestore, runHistoryCommand},
    {"undo", "CHANGESET", "revert one change set", undoHelp(), StoreUse::kWrites, defineUndo,
     runHistoryCommand},
    {"edit", "[GROUP]", "edit a group's document in an editor", editHelp(), StoreUse::kWrites,
     defineEdit, runHistoryCommand},
    {"serve", "", "serve the web console of the store",
     R"(Serves the web console (the parameter tree, search, history, live updates) and its JSON
API under /api/v1/ until SIGINT or SIGTERM; it writes "serving URL" on standard error once it
listens. It listens on loopback unless --listen names another address together with
--token-file and --tls-cert/--tls-key, and it changes the store only with --writable. Without
--token-file it makes a random token and writes it, once, on standard error. See
docs/console.md.)",
     StoreUse::kReads, defineServe, runServe},
    {"help", "[COMMAND | TOPIC]", "describe veskcfg, a command or a topic",
     R"(Prints the overview, the help of COMMAND (as "veskcfg COMMAND --help" does) or a topic:
paths, store, json, exit. With --man, the manual page veskcfg(1) in troff, which holds all of
them.)",
     StoreUse::kNone, defineHelp, runHelp},
    {"completion", "SHELL", "print the shell completion for bash or zsh",
     R"(Prints the completion script for SHELL (bash or zsh). For the running shell:
`source <(veskcfg completion bash)`; installed, the scripts go to
share/bash-completion/completions/veskcfg and share/zsh/site-functions/_veskcfg.)",
     StoreUse::kNone, defineCompletion, runCompletion},
};

// What holds for several commands is said once here. The entries repeat facts that live elsewhere,
// so they need the same edit when those change: "exit" lists the values of the kExit constants in
// CommandLine.h, and "store" names the environment variables that readEnvironment checks. In the
// raw strings, blank lines and the indentation of the JSON samples are part of the text.
const std::vector<HelpTopic> kTopics = {
    {"paths", "GROUPS, NAMES AND PATHS",
     R"(GROUP is a group name such as net or net/tls (or /vesk/net/); the root, /, when left out.
The name vesk alone means the root too, so a group named vesk at the top is reached only as
/vesk/vesk/. A parameter is addressed as GROUP NAME (net/tls cert) or as one PATH whose last
segment is the name (net/tls/cert, /vesk/net/tls/cert); a NAME argument holding "/" is refused,
and so is an empty name. Commands that write refuse a path with an empty group name (net//tls);
reads, unset and rm still reach such paths where a store holds them.)"},
    {"store", "THE STORE",
     R"(The store is the one named by --store, else by the environment variable VESK_SETTINGS_DB,
else the file $XDG_DATA_HOME/vesk/settings.db ($HOME/.local/share/vesk/settings.db when
XDG_DATA_HOME is unset, empty or not an absolute path). An empty --store or an empty
VESK_SETTINGS_DB is wrong usage (an unset shell variable), and nothing is opened. A location is a
SQLite settings database file, or an etcd cluster as etcd://HOST:PORT[,HOST:PORT...] (its TLS
files and credentials come from the environment, never from the command line).

set, unset, rm and import create a missing file (and the default file's folder, readable by its
owner only). The other commands open the store read-only: they never create, change or
initialise a file, and read an empty or missing file as an empty store (check refuses a missing
one; watch waits for it to appear).

--busy-timeout MS (or VESK_BUSY_TIMEOUT_MS) is how long a command waits for a store file that
another writer holds (5000 ms when not given; 0 fails at once). It applies to file stores; an etcd
store bounds its requests itself. Never copy a store file that is in use: copy it with export
and import instead.)"},
    {"json", "JSON",
     R"(export prints, and import reads, one JSON document describing a group and all below it:

  {
    "group": "/vesk/net/",
    "params": {"port": "443", "host": "example.org"},
    "groups": {
      "tls": {"params": {"cert": "/etc/net.pem"}}
    }
  }

"group" is the group the document describes (the root when absent); "params" maps names to
values, which are strings; "groups" maps the names of sub-groups to objects of the same kind.

Names and values may hold any bytes but NUL. The plain answers print them as they are. In JSON, a
string that is UTF-8 stays as it is; a value that is not is written {"base64": "..."} (its bytes
in base64), and so are "group", get's "path" and the names of groups --json. A name that is not
UTF-8 goes, in base64, under "binaryParams" or "binaryGroups" of its group in the document, and
under "/binary" in the objects of params --json and tree --json, where no name or path can
collide with it:

  {"params": {"plain": {"base64": "//4="}}, "binaryParams": {"bmH/bWU=": "1"}})"},
    {"exit", "EXIT STATUS",
     R"(0 success; 1 not found: the group or the parameter does not exist (errors 5003 and 5017), or
a change set or position that does not exist; diff: the store differs; 2 wrong usage; 3 every
other failure: a store that cannot be opened, is damaged, busy, unavailable or refuses access, a
document that cannot be read, output that cannot be written, a store that check finds damaged,
a point older than the history kept; 4 the store moved on: a conditional write (set or unset
--if-value, set --if-absent, import --if-unchanged-since, edit, restore, undo) found it changed,
and changed nothing (error 5006). A reader that closes the output early (veskcfg tree | head -1)
is no failure. A failure writes one line on standard error, such as

  veskcfg: error 5003: no such group "/vesk/nett/")"},
};

}  // namespace

// Hands out the table itself, not a copy; its order is the order in which defineCommandLine adds
// the commands. The vector is built by code at program start, so initialisers of globals in other
// source files cannot count on it being filled.
const std::vector<CommandSpec>& commandTable() { return kCommands; }

// The answer points into kCommands, which is constant, so it stays valid while the program runs.
// parseCommandLine uses it without a null test; that holds because the name it passes comes from a
// subcommand made from this same table.
const CommandSpec* findCommand(const std::string& name) {
  for (const CommandSpec& spec : kCommands) {
    // name is a std::string, so this compares characters and not addresses. The whole name has to
    // match: "param" does not find "params".
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

const std::vector<HelpTopic>& helpTopics() { return kTopics; }

// The same search as findCommand, over the topics, so "store" is found here but not there. help
// takes both kinds of name in one argument, so a new topic needs a name that no command has.
const HelpTopic* findTopic(const std::string& name) {
  for (const HelpTopic& topic : kTopics) {
    // Only the short name counts, with its case: "json" is found, while "JSON", which is that
    // topic's title, is not.
    if (name == topic.name) return &topic;
  }
  return nullptr;
}

}  // namespace veskcfg
