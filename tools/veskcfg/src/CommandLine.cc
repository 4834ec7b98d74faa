#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "HistoryCommandLine.h"
#include "StoreChoice.h"

namespace veskcfg {
namespace {

constexpr const char* kFooterStart = R"(
GROUP is a group name such as net or net/tls (or /vesk/net/); the root, /, when left out. The
name vesk alone means the root too, so a group named vesk at the top is reached only as
/vesk/vesk/.

The store is the one named by --store, else by the environment variable VESK_SETTINGS_DB, else
the file $XDG_DATA_HOME/vesk/settings.db ($HOME/.local/share/vesk/settings.db when XDG_DATA_HOME
is unset, empty or not an absolute path), which here is )";

constexpr const char* kFooterRest = R"(
A location is a SQLite settings database file, or an etcd cluster as
etcd://HOST:PORT[,HOST:PORT...] (its TLS files and credentials come from the environment, never
from the command line). set, unset, rm and import create a missing file (and the default file's
folder, readable by its owner only); get, groups, params, tree, export, check and watch open the
store read-only: they never create, change or initialise a file, read an empty file as an empty
store and refuse a missing one.

Output. get prints the value alone; groups one name per line; params one name=value per line;
tree one line per parameter with its full path (/vesk/net/port=443). With -z (--null) each of
these records ends with a NUL byte instead of a newline, for names and values that hold newlines.
With --json: get prints {"path": ..., "value": ...}, groups an array of names, params an object
of name to value, tree an object of full path to value. Write a value that starts with "-" after
"--". get --default VALUE prints VALUE when the parameter or its group does not exist. tree and
export read the whole subtree in one consistent state of the store, whatever others write
meanwhile.

unset removes one parameter; rm removes a group with everything below it. rm of the root asks
for --force, and then removes every group and parameter of the store in one transaction.

export prints, and import reads, one JSON document describing a group and all below it:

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
  {"params": {"plain": {"base64": "//4="}}, "binaryParams": {"bmH/bWU=": "1"}}

import writes every parameter of the document in one transaction: all of them, or, when one
fails, none. import - reads the document from standard input. With --replace, the document's
group afterwards holds exactly the document: what the document does not name is removed, in the
same transaction. check reads the whole store for damage and prints "ok", or one problem per
line. compact trims a database file's history to its retention and rebuilds the file without its
free space, while others go on using it; for an etcd cluster it names etcd's own commands.

watch writes "watching /vesk/GROUP/" on standard error once it has subscribed, then one line per
change at or below the group on standard output: "set /vesk/net/port=444", "unset
/vesk/net/port", "rm /vesk/net/tls/" (a group removed, or one above GROUP), and "resync
/vesk/net/" when changes may have been missed and the group should be read again. With --json,
one object per line: {"event": "set", "path": "/vesk/net/port", "value": "444"}, and "unset",
"rm" and "resync" with their path, in the byte-safe form above. It ends with status 0 on SIGINT
or SIGTERM, after --count N changes or after --timeout SECONDS, and with 3 when the store fails
for good (an etcd cluster after a bounded retry).

serve serves the web console (the parameter tree, search, history, live updates) and its JSON
API under /api/v1/ until SIGINT or SIGTERM; it writes "serving URL" on standard error once it
listens. It listens on loopback unless --listen names another address together with
--token-file and --tls-cert/--tls-key, and it changes the store only with --writable. Without
--token-file it makes a random token and writes it, once, on standard error. See
docs/console.md.

Exit status: 0 success; 1 not found: the group or the parameter does not exist (errors 5003 and
5017), or a change set or position that does not exist; diff: the store differs; 2 wrong usage;
3 every other failure: a store that cannot be opened, is damaged, busy, unavailable or refuses
access, a document that cannot be read, output that cannot be written, a store that check finds
damaged, a point older than the history kept; 4 the store moved on: a conditional write (set or
unset --if-value, set --if-absent, import --if-unchanged-since, edit, restore, undo) found it
changed, and changed nothing (error 5006). A failure writes one line on standard error, such as
  veskcfg: error 5003: no such group "/vesk/nett/")";

std::string footer() {
  std::string defaultFile = defaultStoreFile();
  if (defaultFile.empty()) defaultFile = "(none: no home folder is known)";
  return std::string(kFooterStart) + defaultFile + ".\n" + kFooterRest;
}

// The options that every command takes, so that each command's help shows them.
void addStoreOption(CLI::App& command, Invocation& invocation) {
  command.add_option("--store", invocation.store,
                     "the settings store: a database file, or etcd://HOST:PORT[,HOST:PORT...]");
}

CLI::App* addCommand(CLI::App& app, const char* name, const char* description,
                     Invocation& invocation) {
  CLI::App* command = app.add_subcommand(name, description);
  addStoreOption(*command, invocation);
  return command;
}

void addGroupArgument(CLI::App& command, Invocation& invocation) {
  command.add_option("GROUP", invocation.group, "the group (default: the root)");
}

void addJsonFlag(CLI::App& command, Invocation& invocation) {
  command.add_flag("--json", invocation.json, "answer in JSON, for scripts");
}

// A listing: GROUP, --json, or -z for records that end with NUL.
void addListing(CLI::App& command, Invocation& invocation) {
  addGroupArgument(command, invocation);
  CLI::Option* json = command.add_flag("--json", invocation.json, "answer in JSON, for scripts");
  command.add_flag("-z,--null", invocation.null, "end each record with NUL instead of a newline")
      ->excludes(json);
}

// A number above zero, with a message that says so in these words.
CLI::Validator aboveZero() {
  return CLI::Validator(
      [](std::string& text) {
        std::size_t end = 0;
        double number = 0;
        try {
          number = std::stod(text, &end);
        } catch (const std::exception&) {
          end = 0;
        }
        return end == text.size() && number > 0 ? std::string()
                                                : "\"" + text + "\" is not a number above 0";
      },
      "ABOVE 0");
}

void addCommands(CLI::App& app, Invocation& invocation, CLI::Option*& defaultOption) {
  CLI::App* get = addCommand(app, "get", "print the value of parameter NAME of GROUP", invocation);
  get->add_option("GROUP", invocation.group, "the group")->required();
  get->add_option("NAME", invocation.name, "the parameter")->required();
  defaultOption = get->add_option("--default", invocation.defaultValue,
                                  "print VALUE when the parameter or its group does not exist");
  addJsonFlag(*get, invocation);

  CLI::App* set = addCommand(app, "set", "set parameter NAME of GROUP to VALUE", invocation);
  set->add_option("GROUP", invocation.group, "the group")->required();
  set->add_option("NAME", invocation.name, "the parameter")->required();
  set->add_option("VALUE", invocation.value, "the new value")->required();

  CLI::App* unset = addCommand(app, "unset", "remove parameter NAME of GROUP", invocation);
  unset->add_option("GROUP", invocation.group, "the group")->required();
  unset->add_option("NAME", invocation.name, "the parameter")->required();

  CLI::App* rm = addCommand(app, "rm", "remove GROUP and everything below it", invocation);
  rm->add_option("GROUP", invocation.group, "the group")->required();
  rm->add_flag("--force", invocation.force,
               "allow the root: remove every group and parameter of the store");

  addListing(*addCommand(app, "groups", "list the sub-groups of GROUP", invocation), invocation);
  addListing(*addCommand(app, "params", "list the parameters of GROUP", invocation), invocation);
  addListing(*addCommand(app, "tree", "list every parameter in and below GROUP", invocation),
             invocation);

  CLI::App* exportCommand =
      addCommand(app, "export", "print GROUP and all below it as JSON", invocation);
  addGroupArgument(*exportCommand, invocation);

  CLI::App* import =
      addCommand(app, "import", "write the parameters of a JSON document", invocation);
  import
      ->add_option("FILE", invocation.file,
                   "the document (as export prints it); - for standard input")
      ->required();
  import->add_flag("--replace", invocation.replace,
                   "remove from the document's group whatever the document does not hold");

  addCommand(app, "check", "read the whole store for damage", invocation);
  addCommand(app, "compact", "trim the history to its retention and shrink the store's file",
             invocation);

  CLI::App* watch =
      addCommand(app, "watch", "print each change at or below GROUP as it happens", invocation);
  addGroupArgument(*watch, invocation);
  addJsonFlag(*watch, invocation);
  watch->add_option("--count", invocation.count, "end after N changes")->check(aboveZero());
  watch->add_option("--timeout", invocation.timeout, "end after SECONDS")->check(aboveZero());

  CLI::App* serve = addCommand(app, "serve", "serve the web console of the store", invocation);
  serve->add_option("--listen", invocation.listen,
                    "HOST:PORT to listen on (default 127.0.0.1:8088; port 0: a free one)");
  serve->add_flag("--writable", invocation.writable, "let the console change the store");
  serve->add_option("--token-file", invocation.tokenFile,
                    "the file of tokens that sign in (TOKEN, or USER TOKEN, per line)");
  serve->add_option("--tls-cert", invocation.tlsCert, "serve HTTPS with this certificate (PEM)");
  serve->add_option("--tls-key", invocation.tlsKey, "the certificate's private key (PEM)");
}

// The usage of the command given, or of the program, without the long description.
int wrongUsage(CLI::App& app, const CLI::ParseError& wrong) {
  std::string what = wrong.what();
  if (app.get_subcommands().empty()) {
    const std::vector<std::string> rest = app.remaining();
    if (!rest.empty() && !rest.front().empty() && rest.front()[0] != '-') {
      what = "unknown command \"" + rest.front() + "\"";
    }
  }
  app.footer("");
  std::cerr << "veskcfg: " << what << "\n\n"
            << app.help() << "Run \"veskcfg --help\" for the whole description.\n";
  return kExitUsage;
}

}  // namespace

int parseCommandLine(int argc, char** argv, Invocation& invocation) {
  CLI::App app("Reads and writes the system parameters under /vesk/.", "veskcfg");
  app.set_version_flag("--version", VESKCFG_VERSION);
  addStoreOption(app, invocation);
  app.require_subcommand(1, 1);
  app.fallthrough();  // --store may also follow the command
  CLI::Option* defaultOption = nullptr;
  addCommands(app, invocation, defaultOption);
  addHistoryCommands(app, invocation, addCommand);
  // Set last, so that the commands' own help stays short.
  app.footer(footer());

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForAllHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForVersion& request) {
    return app.exit(request);
  } catch (const CLI::ParseError& wrong) {
    return wrongUsage(app, wrong);
  }
  invocation.command = app.get_subcommands().front()->get_name();
  invocation.hasDefault = defaultOption->count() > 0;
  return -1;
}

}  // namespace veskcfg
