#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace veskcfg {
namespace {

constexpr const char* kFooter = R"(
GROUP is a group name such as net or net/tls (or /vesk/net/); the root, /, when left out.

The store is the one named by --store, else by the environment variable VESK_SETTINGS_DB, else
the file vesk-settings.db in the current folder: a SQLite settings database file, or an etcd
cluster as etcd://HOST:PORT[,HOST:PORT...] (its TLS files and credentials come from the
environment, never from the command line). set and import create a missing file; the other
commands refuse one.

Output. get prints the value alone; groups one name per line; params one name=value per line;
tree one line per parameter with its full path (/vesk/net/port=443). With --json: get prints
{"path": ..., "value": ...}, groups an array of names, params an object of name to value, tree an
object of full path to value. Write a value that starts with "-" after "--".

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
fails, none.

Exit status: 0 success; 1 not found: the group or the parameter does not exist (errors 5003 and
5017); 2 wrong usage; 3 every other failure: a store that cannot be opened, is damaged, busy,
unavailable or refuses access, a document that cannot be read, output that cannot be written.
A failure writes one line on standard error, such as
  veskcfg: error 5003: no such group "/vesk/nett/")";

void addGroupArgument(CLI::App& command, Invocation& invocation) {
  command.add_option("GROUP", invocation.group, "the group (default: the root)");
}

void addJsonFlag(CLI::App& command, Invocation& invocation) {
  command.add_flag("--json", invocation.json, "answer in JSON, for scripts");
}

}  // namespace

int parseCommandLine(int argc, char** argv, Invocation& invocation) {
  CLI::App app("Reads and writes the system parameters under /vesk/.", "veskcfg");
  app.set_version_flag("--version", VESKCFG_VERSION);
  app.add_option("--store", invocation.store,
                 "the settings store: a database file, or etcd://HOST:PORT[,HOST:PORT...]");
  app.require_subcommand(1, 1);
  app.fallthrough();  // --store may also follow the command

  CLI::App* get = app.add_subcommand("get", "print the value of parameter NAME of GROUP");
  get->add_option("GROUP", invocation.group, "the group")->required();
  get->add_option("NAME", invocation.name, "the parameter")->required();
  addJsonFlag(*get, invocation);

  CLI::App* set = app.add_subcommand("set", "set parameter NAME of GROUP to VALUE");
  set->add_option("GROUP", invocation.group, "the group")->required();
  set->add_option("NAME", invocation.name, "the parameter")->required();
  set->add_option("VALUE", invocation.value, "the new value")->required();

  CLI::App* groups = app.add_subcommand("groups", "list the sub-groups of GROUP");
  addGroupArgument(*groups, invocation);
  addJsonFlag(*groups, invocation);

  CLI::App* params = app.add_subcommand("params", "list the parameters of GROUP");
  addGroupArgument(*params, invocation);
  addJsonFlag(*params, invocation);

  CLI::App* tree = app.add_subcommand("tree", "list every parameter in and below GROUP");
  addGroupArgument(*tree, invocation);
  addJsonFlag(*tree, invocation);

  CLI::App* exportCommand = app.add_subcommand("export", "print GROUP and all below it as JSON");
  addGroupArgument(*exportCommand, invocation);

  CLI::App* import = app.add_subcommand("import", "write the parameters of a JSON document");
  import->add_option("FILE", invocation.file, "the document (as export prints it)")->required();

  // Set last, so that the commands' own help stays short.
  app.footer(kFooter);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForAllHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForVersion& request) {
    return app.exit(request);
  } catch (const CLI::ParseError& wrong) {
    // The usage of the command given, or of the program, without the long description.
    app.footer("");
    std::cerr << "veskcfg: " << wrong.what() << "\n\n"
              << app.help() << "Run \"veskcfg --help\" for the whole description.\n";
    return kExitUsage;
  }
  invocation.command = app.get_subcommands().front()->get_name();
  return -1;
}

}  // namespace veskcfg
