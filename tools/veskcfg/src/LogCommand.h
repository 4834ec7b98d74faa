// log [GROUP] [--since POS|TIME] [--until POS|TIME] [--limit N] [--author USER] [--json]: the
// recorded changes at or below a group, newest change set first, the changes of one change set
// adjacent and in the order they were made; one line per change, or with --json one object per
// line in the byte-safe form of export. It only reads the store.

#ifndef VESKCFG_LOG_COMMAND_H_
#define VESKCFG_LOG_COMMAND_H_

#include "CommandContext.h"

namespace veskcfg {

int runLog(CommandContext& context);

}  // namespace veskcfg

#endif  // VESKCFG_LOG_COMMAND_H_
