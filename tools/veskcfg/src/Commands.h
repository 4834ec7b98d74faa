// The commands of veskcfg. Each works through Veskcommon::SystemConfiguratorImpl on the store that
// the invocation chose, writes its answer on out and a failure as one line on err, and answers
// the exit status.

#ifndef VESKCFG_COMMANDS_H_
#define VESKCFG_COMMANDS_H_

#include <ostream>

#include "CommandLine.h"

namespace veskcfg {

int runInvocation(const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace veskcfg

#endif  // VESKCFG_COMMANDS_H_
