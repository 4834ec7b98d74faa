/*
 * Checks the points an invocation names, then hands it to the history command of that name. Wrong
 * text ends in kExitUsage before the CommandContext is built, so no command starts on a point that
 * cannot be read. A result of -1 tells the caller that the invocation is still to be run.
 */
#include "HistoryCommands.h"

#include <utility>

#include "BackupCommand.h"
#include "CommandContext.h"
#include "DiffCommand.h"
#include "EditCommand.h"
#include "HistoryPoint.h"
#include "LogCommand.h"
#include "RestoreCommand.h"
#include "UndoCommand.h"

namespace veskcfg {

int runHistoryInvocation(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  const std::string& name = invocation.command;
  if (name == "import" && !invocation.history.ifUnchangedSince.empty()) {
    // Parsed for the check alone: the value is dropped, and the text stays in the options.
    VeskSetting::Position position = 0;
    std::string error;
    if (!parsePosition(invocation.history.ifUnchangedSince, position, error)) {
      err << "veskcfg: import --if-unchanged-since: " << error << "\n";
      return kExitUsage;
    }
  }
  // Points that do not parse are wrong usage, whatever the store would say.
  const HistoryOptions& options = invocation.history;
  // An empty text means the option was not given. When several are wrong, the first in this order
  // is reported.
  for (const auto& [option, text] : {std::pair<const char*, const std::string&>{"--at", options.at},
                                     {"--since", options.since},
                                     {"--until", options.until}}) {
    HistoryPoint point;
    std::string error;
    if (!text.empty() && !parseHistoryPoint(text, point, error)) {
      err << "veskcfg: " << name << " " << option << ": " << error << "\n";
      return kExitUsage;
    }
  }
  CommandContext context(invocation, out, err);
  if (name == "log") return runLog(context);
  if (name == "diff") return runDiff(context);
  if (name == "backup") return runBackup(context);
  if (name == "restore") return runRestore(context);
  if (name == "undo") return runUndo(context);
  if (name == "edit") return runEdit(context);
  // An import without --dry-run falls through to -1, its condition already checked.
  if (name == "import" && invocation.history.dryRun) return runImportDryRun(context);
  return -1;
}

int runHistoryCommand(CommandContext& context) {
  return runHistoryInvocation(context.invocation, context.out, context.err);
}

}  // namespace veskcfg
