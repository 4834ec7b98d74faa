// diff FILE [GROUP], diff --at POS|TIME [GROUP] and import --dry-run FILE: the exact delta between
// the store and a document, an import, or an earlier point of the store's history, as TreeDelta.h
// prints it, then its counts. Exit status kExitOk when there is no difference, kExitNotFound when
// there is one, as diff and git diff --exit-code answer. They only read the store.

#ifndef VESKCFG_DIFF_COMMAND_H_
#define VESKCFG_DIFF_COMMAND_H_

#include "CommandContext.h"

namespace veskcfg {

int runDiff(CommandContext& context);
int runImportDryRun(CommandContext& context);

}  // namespace veskcfg

#endif  // VESKCFG_DIFF_COMMAND_H_
