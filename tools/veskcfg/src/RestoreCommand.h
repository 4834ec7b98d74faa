// restore FILE: makes the store exactly a backup (a database file that backup wrote, or a
// document as export and backup write it, which restores its group); restore --at POS|TIME
// [GROUP]: makes a group (the root by default) exactly as it was at that point of the history.
// Either computes the exact delta from what the store holds and applies it as one change set,
// which the history records and watchers are told as one, conditional on nothing at or below the
// group changing while the restore worked (else exit kExitConflict, nothing changed). restore
// FILE asks for --force when it would change or remove a parameter the store holds; --dry-run
// prints the delta and changes nothing.

#ifndef VESKCFG_RESTORE_COMMAND_H_
#define VESKCFG_RESTORE_COMMAND_H_

#include "CommandContext.h"
#include "TreeDelta.h"
#include "TreeState.h"

namespace veskcfg {

int runRestore(CommandContext& context);

// Reads the backup at file ("-" for standard input): a database file, read as a store (which
// leaves the process with no store open), or a document, described below its group. kExitOk, or
// the status of the failure, reported.
int readBackup(CommandContext& context, const std::string& file, TreeState& backup);

// The end that restore, undo and edit share: prints the delta when it is a dry run (kExitOk when
// it is empty, kExitNotFound when the store differs, as diff answers), else
// applies it under conditions and reports what was done on err, in words that begin with done
// ("restored /vesk/net/ as at position 12"). A delta that would write a value known by its
// digest alone is refused (kExitFailed), and an empty one changes nothing.
int finishDelta(CommandContext& context, const TreeDelta& delta,
                const std::vector<VeskSetting::Precondition>& conditions, const std::string& done);

// The condition that nothing at or below group changed after position.
VeskSetting::Precondition unchangedSince(const std::string& group, VeskSetting::Position position);

}  // namespace veskcfg

#endif  // VESKCFG_RESTORE_COMMAND_H_
