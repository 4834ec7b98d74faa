// The options of veskcfg's history commands (log, diff, backup, restore, undo, edit) and the
// conditions that set, unset and import may name. Filled in by the command line, read by the
// commands; positions and times are kept as typed and read by the command that takes them, so
// that a point that does not parse is wrong usage named in the command's own words.

#ifndef VESKCFG_HISTORY_OPTIONS_H_
#define VESKCFG_HISTORY_OPTIONS_H_

#include <cstddef>
#include <string>

namespace veskcfg {

struct HistoryOptions {
  std::string since;        // log --since: a POS or a TIME, or empty
  std::string until;        // log --until: a POS or a TIME, or empty
  std::size_t limit = 0;    // log --limit: the newest N changes; 0 for all
  std::string author;       // log --author: a user name, or empty
  std::string at;           // diff --at, restore --at: a POS or a TIME, or empty
  std::string changeSet;    // undo CHANGESET: the position of the change set
  bool dryRun = false;      // import, restore, undo --dry-run: print the delta, change nothing
  bool hasIfValue = false;  // set, unset --if-value was given
  std::string ifValue;
  bool ifAbsent = false;         // set --if-absent
  std::string ifUnchangedSince;  // import --if-unchanged-since POS, or empty
};

}  // namespace veskcfg

#endif  // VESKCFG_HISTORY_OPTIONS_H_
