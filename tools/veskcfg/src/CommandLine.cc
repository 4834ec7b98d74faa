/*
 * Turns the program's arguments and two environment variables into a filled Invocation, or into an
 * exit status when help, the version or wrong usage ends the run early. CLI11 stores options
 * through references into the Invocation, which must therefore outlive the CLI::App.
 * parseCommandLine then collects the positional words, resolves them into group, name and value,
 * rejects conflicting flags and consults the environment last, so that an earlier complaint wins.
 * The helpers report what is wrong as a non-empty string, and wrongUsage prints it with the chosen
 * command's help.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "CommandTable.h"
#include "HelpPages.h"

namespace veskcfg {
namespace {

constexpr long kMostBusyTimeoutMs = 86400000;  // a day

// The options that every command takes, so that each command's help shows them.
void addStoreOptions(CLI::App& command, Invocation& invocation) {
  command
      .add_option_function<std::string>(
          "--store",
          [&invocation](const std::string& location) {
            invocation.store = location;
            // An empty store alone cannot tell --store "" from no --store at all; readEnvironment
            // refuses the first and lets the second pass.
            invocation.storeGiven = true;
          },
          "the settings store: a database file, or etcd://HOST:PORT[,HOST:PORT...]")
      ->type_name("LOCATION");
  // The range keeps a given value at 0 or more, so the initial -1 still means "not given" when
  // readEnvironment looks at it. The range's description is blanked to keep it out of the help.
  command
      .add_option("--busy-timeout", invocation.busyTimeoutMs,
                  "milliseconds to wait for a store file that another writer holds (5000)")
      ->check(CLI::Range(0L, kMostBusyTimeoutMs).description(""))
      ->type_name("MS");
}

// The usage of the command given, or of the program, with what is wrong.
int wrongUsage(CLI::App& app, const std::string& what) {
  CLI::App* command = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
  std::cerr << "veskcfg: " << what << "\n\n";
  if (command != nullptr) {
    std::cerr << command->help("veskcfg") << "Run \"veskcfg help " << command->get_name()
              << "\" for the whole description.\n";
  } else {
    std::cerr << "Usage: veskcfg [--store LOCATION] COMMAND [ARGUMENTS]\n"
              << "Run \"veskcfg --help\" for the commands.\n";
  }
  return kExitUsage;
}

int parseError(CLI::App& app, const CLI::ParseError& wrong) {
  std::string what = wrong.what();
  // With "veskcfg fetch" no command matches and "fetch" is left over, so the message becomes:
  // unknown command "fetch". When the first leftover starts with "-", CLI11's own message stays.
  if (app.get_subcommands().empty()) {
    const std::vector<std::string> rest = app.remaining();
    if (!rest.empty() && !rest.front().empty() && rest.front()[0] != '-') {
      what = "unknown command \"" + rest.front() + "\"";
    }
  }
  return wrongUsage(app, what);
}

// Splits get, set and unset's words into group, name and value: GROUP NAME [VALUE], or PATH
// [VALUE] where the path's last segment is the name. An empty string when they are well formed,
// else what is wrong.
std::string resolveWords(Invocation& invocation) {
  std::vector<std::string> words = invocation.words;
  if (invocation.command == "set") {
    // The value is the last word and is taken off first, so that what remains has the same shape
    // as for get: "net port 443" leaves net and port, "net/port 443" leaves net/port.
    if (!invocation.hasValueFile) {
      if (words.size() < 2) return "set needs a VALUE (or --file)";
      invocation.value = words.back();
      words.pop_back();
    } else if (words.size() == 3) {
      return "set takes its VALUE from --file or from the command line, not both";
    }
  }
  if (words.size() == 2) {
    invocation.group = words[0];
    invocation.name = words[1];
    if (invocation.name.find('/') != std::string::npos) {
      return "the NAME \"" + invocation.name +
             "\" holds \"/\"; give the parameter's whole path as one argument instead";
    }
  } else {
    // Exactly one word is left here. "net/tls/cert" splits at index 7 into group "net/tls/" and
    // name "cert"; "port" has no slash and belongs to the root; "net/" gives an empty name, which
    // is refused below.
    const std::string& path = words[0];
    const std::size_t slash = path.rfind('/');
    invocation.group = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
    invocation.name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  if (invocation.name.empty()) return "the parameter's name is empty";
  return "";
}

// The environment's part: VESK_SETTINGS_DB set but empty, VESK_BUSY_TIMEOUT_MS. An empty string,
// or what is wrong.
std::string readEnvironment(Invocation& invocation) {
  const char* location = std::getenv("VESK_SETTINGS_DB");
  if (invocation.storeGiven && invocation.store.empty()) {
    return "--store is empty (an unset variable?); name a store, or leave --store out";
  }
  if (!invocation.storeGiven && location != nullptr && *location == '\0') {
    return "VESK_SETTINGS_DB is empty; name a store in it, or unset it";
  }
  const char* busy = std::getenv("VESK_BUSY_TIMEOUT_MS");
  // The option wins over the variable. strtol reports overflow through errno, hence the reset
  // before the call; "50x" is refused because end stops at the x.
  if (invocation.busyTimeoutMs < 0 && busy != nullptr) {
    errno = 0;
    char* end = nullptr;
    const long milliseconds = std::strtol(busy, &end, 10);
    if (*busy == '\0' || *end != '\0' || errno != 0 || milliseconds < 0 ||
        milliseconds > kMostBusyTimeoutMs) {
      return "VESK_BUSY_TIMEOUT_MS is \"" + std::string(busy) + "\", not milliseconds from 0 to " +
             std::to_string(kMostBusyTimeoutMs);
    }
    invocation.busyTimeoutMs = milliseconds;
  }
  return "";
}

}  // namespace

void defineCommandLine(CLI::App& app, Invocation& invocation) {
  app.set_version_flag("--version", VESKCFG_VERSION);
  addStoreOptions(app, invocation);
  app.require_subcommand(1, 1);
  // Subcommands copy this setting when they are created, so it has to come before the loop.
  app.fallthrough();  // --store may also follow the command
  for (const CommandSpec& spec : commandTable()) {
    CLI::App* command = app.add_subcommand(spec.name, spec.summary);
    if (spec.store != StoreUse::kNone) addStoreOptions(*command, invocation);
    spec.define(*command, invocation);
  }
}

int parseCommandLine(int argc, char** argv, Invocation& invocation) {
  CLI::App app("Reads and writes the system parameters under /vesk/.", "veskcfg");
  defineCommandLine(app, invocation);
  // Both are looked up whichever command is run, and get_option throws if set loses its --file or
  // get its --default.
  CLI::Option* valueFile = app.get_subcommand("set")->get_option("--file");
  CLI::Option* defaultValue = app.get_subcommand("get")->get_option("--default");

  try {
    // The help and version requests derive from ParseError, so their handlers must stand before
    // the general one.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    const auto chosen = app.get_subcommands();
    std::cout << (chosen.empty() ? overviewHelp(invocation)
                                 : commandHelp(chosen.front()->get_name()));
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << overviewHelp(invocation);
    return kExitOk;
  } catch (const CLI::CallForVersion& request) {
    return app.exit(request);
  } catch (const CLI::ParseError& wrong) {
    return parseError(app, wrong);
  }
  CLI::App* chosen = app.get_subcommands().front();
  invocation.command = chosen->get_name();
  // GROUP|PATH marks a command whose words addWords defined. The options come in the order of
  // their definition, so the number of words collected so far is also the index of the next slot.
  const bool hasWords = chosen->get_option_no_throw("GROUP|PATH") != nullptr;
  for (const CLI::Option* option : chosen->get_options()) {
    const std::size_t slot = invocation.words.size();
    if (hasWords && option->get_positional() && option->count() > 0) {
      invocation.words.push_back(invocation.wordSlots.at(slot));
    }
  }
  invocation.hasDefault = defaultValue->count() > 0;
  invocation.hasValueFile = valueFile->count() > 0;
  std::string wrong;
  if (!invocation.words.empty()) wrong = resolveWords(invocation);
  if (invocation.json && (invocation.null || invocation.keysOnly)) {
    wrong = "--json excludes -z (--null) and --keys-only";
  }
  const CommandSpec* spec = findCommand(invocation.command);
  // Commands that use no store skip the environment, so help still works when VESK_SETTINGS_DB is
  // set but empty.
  if (wrong.empty() && spec->store != StoreUse::kNone) wrong = readEnvironment(invocation);
  if (!wrong.empty()) return wrongUsage(app, wrong);
  return -1;
}

}  // namespace veskcfg
