// edit GROUP: the group's document (as export prints it) in the user's editor ($VISUAL, else
// $EDITOR, else vi, run by /bin/sh as git runs it), then the exact delta from the store to the
// edited document applied as one change set, only if nothing at or below the group changed
// since the document was read (a conditional commit). When the store moved on (kExitConflict), the
// document does not read (kExitFailed), or the editor failed, nothing is changed and the edited
// file is kept and named; otherwise it is removed. A document left as it was changes nothing; one
// the editor removed changes nothing either (kExitFailed), and no file is named.

#ifndef VESKCFG_EDIT_COMMAND_H_
#define VESKCFG_EDIT_COMMAND_H_

#include "CommandContext.h"

namespace veskcfg {

int runEdit(CommandContext& context);

}  // namespace veskcfg

#endif  // VESKCFG_EDIT_COMMAND_H_
