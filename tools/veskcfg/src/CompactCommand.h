// veskcfg compact: gives back the room that the store's history and removed data hold. On a
// SQLite file it trims the history to its retention and rebuilds the file without its free pages,
// beside readers and writers of other processes; on another store it says what the operator runs
// instead, and changes nothing.

#ifndef VESKCFG_COMPACT_COMMAND_H_
#define VESKCFG_COMPACT_COMMAND_H_

#include <ostream>

namespace veskcfg {

// Compacts the process's store, already opened for writing. Writes what it did on out (or what to
// run instead on err) and answers the exit status: kExitOk, or kExitFailed for a store that could
// not be compacted, or that this command cannot compact.
int compactStore(std::ostream& out, std::ostream& err);

}  // namespace veskcfg

#endif  // VESKCFG_COMPACT_COMMAND_H_
