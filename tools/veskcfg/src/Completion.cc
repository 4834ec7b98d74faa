/*
 * Writes completion scripts for bash and zsh out of the real command line definition, so that a
 * new command or option appears in them without a change here. The definition is built in a
 * CLI::App that never parses anything; the script builders walk the command table for names and
 * ask the app for the options of each command.
 */
#include "Completion.h"

#include <CLI/CLI.hpp>
#include <sstream>
#include <vector>

namespace veskcfg {
namespace {

// The option names of command (long and short), as a shell word list.
std::string optionWords(const CLI::App& command) {
  std::string words;
  for (const CLI::Option* option : command.get_options()) {
    // Positional arguments have no name to type, so they are left out.
    if (option->get_positional()) continue;
    for (const std::string& name : option->get_lnames()) words += " --" + name;
    for (const std::string& name : option->get_snames()) words += " -" + name;
  }
  // Each name was added with a space before it; the first one is cut off, and an empty list is
  // left alone because substr(1) would throw on it.
  return words.empty() ? words : words.substr(1);
}

// Quotes text for a zsh single-quoted word.
std::string zshQuoted(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    if (c == '\'') {
      // A single-quoted word cannot hold a single quote, so the word is closed, an escaped quote
      // is added and the word opens again: it's becomes it'\''s.
      quoted += "'\\''";
    } else if (c == ':' || c == '[' || c == ']') {
      // These characters separate the parts of a zsh completion entry, so within a name or
      // description they need a backslash: a:b becomes a\:b.
      quoted += '\\';
      quoted += c;
    } else {
      quoted += c;
    }
  }
  return quoted;
}

std::string helpWords() {
  std::string words;
  for (const CommandSpec& spec : commandTable()) words += std::string(spec.name) + " ";
  for (const HelpTopic& topic : helpTopics()) words += std::string(topic.name) + " ";
  return words + "--man";
}

std::string bashScript(CLI::App& app) {
  std::ostringstream script;
  std::string commands;
  for (const CommandSpec& spec : commandTable()) commands += std::string(spec.name) + " ";
  // The script takes the first word that is not an option as the command, stepping over the value
  // after --store and --busy-timeout. A further global option that takes a value must be added to
  // that pattern in both scripts, or its value would be taken for the command.
  script << "# bash completion for veskcfg\n"
            "_veskcfg() {\n"
            "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n"
            "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
            "    case ${COMP_WORDS[i]} in\n"
            "      --store | --busy-timeout) ((i++)) ;;\n"
            "      -*) ;;\n"
            "      *) command=${COMP_WORDS[i]}; break ;;\n"
            "    esac\n"
            "  done\n"
            "  case $prev in\n"
            "    --store | --file) COMPREPLY=(); return ;;\n"
            "  esac\n"
            "  local words\n"
            "  case $command in\n"
            "    '') words=\""
         << commands << optionWords(app) << "\" ;;\n";
  for (const CommandSpec& spec : commandTable()) {
    // Each command of the table must be defined as a subcommand of app, since CLI11 throws for an
    // unknown name. The arguments of help and completion are fixed words, which replace the option
    // list.
    std::string words = optionWords(*app.get_subcommand(spec.name));
    if (std::string(spec.name) == "help") words = helpWords();
    if (std::string(spec.name) == "completion") words = "bash zsh";
    script << "    " << spec.name << ") words=\"" << words << "\" ;;\n";
  }
  // Words are offered for an option, for help and completion, and while no command is typed.
  // Otherwise the reply stays empty and "-o default" lets bash complete file names.
  script << "  esac\n"
            "  if [[ $cur == -* || $command == help || $command == completion || -z $command ]];"
            " then\n"
            "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
            "  fi\n"
            "}\n"
            "complete -o default -F _veskcfg veskcfg\n";
  return script.str();
}

std::string zshScript(CLI::App& app) {
  std::ostringstream script;
  // Zsh counts words from 1, with veskcfg itself as the first, so this loop starts at 2 where the
  // bash one starts at 1.
  script << "#compdef veskcfg\n"
            "# zsh completion for veskcfg\n"
            "_veskcfg() {\n"
            "  local -a commands\n"
            "  commands=(\n";
  for (const CommandSpec& spec : commandTable()) {
    script << "    '" << zshQuoted(spec.name) << ":" << zshQuoted(spec.summary) << "'\n";
  }
  script << "  )\n"
            "  local i command=\n"
            "  for ((i = 2; i < CURRENT; i++)); do\n"
            "    case ${words[i]} in\n"
            "      --store|--busy-timeout) ((i++)) ;;\n"
            "      -*) ;;\n"
            "      *) command=${words[i]}; break ;;\n"
            "    esac\n"
            "  done\n"
            "  if [[ -z $command ]]; then\n"
            "    _describe -t commands 'veskcfg command' commands\n"
            "    return\n"
            "  fi\n"
            "  case $command in\n";
  for (const CommandSpec& spec : commandTable()) {
    script << "    " << spec.name << ")\n      _arguments";
    if (std::string(spec.name) == "help") {
      script << " '*:topic:(" << helpWords() << ")'";
    } else if (std::string(spec.name) == "completion") {
      script << " '*:shell:(bash zsh)'";
    } else {
      for (const CLI::Option* option : app.get_subcommand(spec.name)->get_options()) {
        if (option->get_positional()) continue;
        // CLI11 gives a flag the type size 0. Only options that take a value get the part that
        // makes zsh complete one after them.
        const std::string takes = option->get_type_size() != 0 ? ":value:_files" : "";
        for (const std::string& name : option->get_lnames()) {
          script << " '--" << zshQuoted(name) << "[" << zshQuoted(option->get_description()) << "]"
                 << takes << "'";
        }
      }
      script << " '*:file:_files'";
    }
    script << " ;;\n";
  }
  script << "  esac\n"
            "}\n"
            "_veskcfg \"$@\"\n";
  return script.str();
}

}  // namespace

std::string completionScript(const std::string& shell) {
  // Declared before app, so it outlives the options that may refer to it.
  Invocation scratch;
  CLI::App app("", "veskcfg");
  defineCommandLine(app, scratch);
  if (shell == "bash") return bashScript(app);
  if (shell == "zsh") return zshScript(app);
  return "";
}

int runCompletion(CommandContext& context) {
  context.out << completionScript(context.invocation.shell);
  return kExitOk;
}

}  // namespace veskcfg
