// Names, paths and values as the lines for people show them (log, diff, undo): the bytes
// themselves when they cannot be misread, else quoted, so that a line of such output always
// reads back one way. Pure functions, safe from any thread.

#ifndef VESKCFG_SHOWN_TEXT_H_
#define VESKCFG_SHOWN_TEXT_H_

#include <string>

#include "History.h"

namespace veskcfg {

// bytes as they are when they are UTF-8, not empty, and hold no space, control byte, quote,
// backslash (nor "=", when isPath, since "=" ends a path in "+ path=value"); otherwise in double
// quotes, with \" \\ \n \r \t and \xHH for every other control byte and every byte that is not
// UTF-8. A value that is "->" alone is quoted too.
std::string shownText(const std::string& bytes, bool isPath = false);

// A value the history recorded: shownText of its bytes, "(none)" for an absent one, and
// <sha256:HEX, N bytes> for one recorded by its digest alone.
std::string shownValue(const VeskSetting::RecordedValue& value);

}  // namespace veskcfg

#endif  // VESKCFG_SHOWN_TEXT_H_
