/*
 * Writes the help texts from the same tables and option definitions that the command line uses, so
 * they follow a change made there. runHelp chooses between the man page, the overview, a topic and
 * a command. For a command's help and for the man page, a CLI::App is filled by defineCommandLine
 * and asked for its options without parsing anything. Text for the man page passes through the
 * troff helpers, which escape it and mark its paragraphs and examples.
 */
#include "HelpPages.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "StoreChoice.h"

namespace veskcfg {
namespace {

// manPage cuts the first eight characters, "veskcfg ", because it prints the name in bold itself,
// so the text has to start with them.
constexpr const char* kSynopsis =
    "veskcfg [--store LOCATION] [--busy-timeout MS] COMMAND [ARGUMENTS]";

// The store that invocation would open, and where its name comes from.
std::string storeLine(const Invocation& invocation) {
  const StoreChoice choice = chooseStore(invocation.store);
  std::string line = "The store here is ";
  if (choice.location.empty()) return line + "none: no store is named, and no home folder known.";
  line += choice.location;
  // The order matters: isDefault is false for a store named by the option as well, so the option
  // is ruled out before the environment variable is given as the source.
  if (!invocation.store.empty()) {
    line += " (from --store)";
  } else if (!choice.isDefault) {
    line += " (from VESK_SETTINGS_DB)";
  } else {
    line += " (the default file)";
  }
  return line + ".";
}

// Escapes text for troff: backslashes, and a line that starts with a control character.
std::string troff(const std::string& text) {
  std::string escaped;
  bool lineStart = true;
  // troff would take a leading dot or quote for a request and drop the line, so \& goes before it.
  // For example, ".5 a-b\c" becomes "\&.5 a\-b\ec". lineStart begins true because the callers put
  // text at the start of a line.
  for (const char c : text) {
    if (lineStart && (c == '.' || c == '\'')) escaped += "\\&";
    if (c == '\\') {
      escaped += "\\e";
    } else if (c == '-') {
      escaped += "\\-";
    } else {
      escaped += c;
    }
    lineStart = c == '\n';
  }
  return escaped;
}

// A description's paragraphs for troff: a blank line starts a paragraph, and an indented line
// (an example) is shown as it is.
std::string troffParagraphs(const std::string& text) {
  std::ostringstream page;
  std::istringstream lines(text);
  std::string line;
  bool example = false;
  page << ".PP\n";
  while (std::getline(lines, line)) {
    // Two leading spaces make an example. Going into one writes .nf, which keeps its line breaks,
    // and coming out writes .fi. A blank line is not indented, so it closes an example before it
    // starts the next paragraph.
    const bool indented = line.size() > 1 && line[0] == ' ' && line[1] == ' ';
    if (indented && !example) page << ".PP\n.nf\n";
    if (!indented && example) page << ".fi\n";
    example = indented;
    if (line.empty()) {
      if (!example) page << ".PP\n";
      continue;
    }
    page << troff(line) << "\n";
  }
  // A text that ends in an example has to be closed here, or the options and sections after it
  // would be set without filling too.
  if (example) page << ".fi\n";
  return page.str();
}

// The options of command, for the man page: with global, those every command has; else the
// command's own.
std::string troffOptions(const CLI::App& command, bool global) {
  std::ostringstream page;
  for (const CLI::Option* option : command.get_options()) {
    const std::string name = option->get_name();
    const bool everywhere = name == "--help" || name == "--store" || name == "--busy-timeout";
    // --help belongs to each command, so it is left out of the commands' own sections and shown
    // once under OPTIONS.
    if (option->get_positional() || everywhere != global) continue;
    page << ".TP\n.B " << troff(option->get_name(false, true));
    // A type size of 0 marks a flag, which takes no value to name.
    if (option->get_type_size() != 0) page << " \\fI" << troff(option->get_type_name()) << "\\fR";
    page << "\n" << troff(option->get_description()) << "\n";
  }
  return page.str();
}

}  // namespace

std::string overviewHelp(const Invocation& invocation) {
  std::ostringstream help;
  help << "veskcfg " << VESKCFG_VERSION
       << ": reads and writes the system parameters under /vesk/.\n\n"
       << "Usage: " << kSynopsis << "\n\nCommands:\n";
  for (const CommandSpec& spec : commandTable()) {
    std::string name = spec.name;
    // Pads short names to a column: "help" gets seven spaces. The test keeps resize from cutting a
    // longer name.
    if (name.size() < 11) name.resize(11, ' ');
    help << "  " << name << " " << spec.summary << "\n";
  }
  help << "\n"
       << storeLine(invocation) << "\n"
       << "Exit status: 0 ok, 1 not found, 2 wrong usage, 3 failed, 4 the store moved on.\n"
          "\"veskcfg help COMMAND\" (or \"veskcfg COMMAND --help\") describes a command and\n"
          "its options; \"veskcfg help TOPIC\" one of the topics:";
  for (const HelpTopic& topic : helpTopics()) help << " " << topic.name;
  help << ".\n\"man veskcfg\" has all of it.\n";
  return help.str();
}

std::string commandHelp(const std::string& name) {
  const CommandSpec* spec = findCommand(name);
  // Checked first because get_subcommand throws for a name it does not know. runHelp reads the
  // empty answer as an unknown name.
  if (spec == nullptr) return "";
  Invocation scratch;
  CLI::App app("", "veskcfg");
  defineCommandLine(app, scratch);
  return app.get_subcommand(name)->help("veskcfg") + "\n" + spec->description + "\n";
}

std::string manPage() {
  Invocation scratch;
  CLI::App app("", "veskcfg");
  defineCommandLine(app, scratch);
  std::ostringstream page;
  page << ".TH VESKCFG 1 \"\" \"veskcfg " << VESKCFG_VERSION << "\" \"User Commands\"\n"
       << ".SH NAME\nveskcfg \\- read and write the system parameters under /vesk/\n"
       << ".SH SYNOPSIS\n.B veskcfg\n"
       << troff(std::string(kSynopsis).substr(8)) << "\n"
       << ".SH DESCRIPTION\n"
       << "veskcfg reads, writes, lists, exports, imports and watches the parameters of a\n"
          "settings store, a SQLite file or an etcd cluster. Every command takes\n"
          ".B \\-\\-store\n"
          "and\n"
          ".BR \\-\\-busy\\-timeout ;\n"
          "see THE STORE.\n"
       << ".SH OPTIONS\n"
       << troffOptions(app, true) << ".TP\n.B \\-\\-version\nprint the version\n"
       << ".SH COMMANDS\n";
  // Each row of the table needs a subcommand of the same name from defineCommandLine, or
  // get_subcommand throws and no page is written.
  for (const CommandSpec& spec : commandTable()) {
    page << ".SS \"" << troff(std::string(spec.name) + " " + spec.arguments) << "\"\n"
         << troffParagraphs(spec.description)
         << troffOptions(*app.get_subcommand(spec.name), false);
  }
  for (const HelpTopic& topic : helpTopics()) {
    page << ".SH " << topic.title << "\n" << troffParagraphs(topic.text);
  }
  page << ".SH ENVIRONMENT\n"
          ".TP\n.B VESK_SETTINGS_DB\nthe store, when --store is not given\n"
          ".TP\n.B VESK_BUSY_TIMEOUT_MS\nthe busy timeout, when --busy-timeout is not given\n"
          ".TP\n.B XDG_DATA_HOME\nthe folder of the default store file\n"
          ".SH FILES\n.TP\n.I $XDG_DATA_HOME/vesk/settings.db\nthe default store\n";
  return page.str();
}

int runHelp(CommandContext& context) {
  const Invocation& invocation = context.invocation;
  if (invocation.manPage) {
    context.out << manPage();
    return kExitOk;
  }
  if (invocation.topic.empty()) {
    context.out << overviewHelp(invocation);
    return kExitOk;
  }
  // Topics are looked up before commands, so a topic that shared a command's name would hide that
  // command's help here.
  if (const HelpTopic* topic = findTopic(invocation.topic)) {
    context.out << topic->title << "\n\n" << topic->text << "\n";
    return kExitOk;
  }
  const std::string help = commandHelp(invocation.topic);
  if (help.empty()) {
    context.err << "veskcfg: no command or topic \"" << invocation.topic
                << "\"; \"veskcfg help\" lists them\n";
    return kExitUsage;
  }
  context.out << help;
  return kExitOk;
}

}  // namespace veskcfg
