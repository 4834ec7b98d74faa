// What every one of veskcfg's history commands works with: the invocation, the two streams, the
// configurator on the process's store, and the few steps they share (opening the store, reading
// the history, reporting a failure). A command's steps answer kExitOk to go on, or the exit
// status of a failure they have reported on err. One thread uses a context.

#ifndef VESKCFG_COMMAND_CONTEXT_H_
#define VESKCFG_COMMAND_CONTEXT_H_

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ErrorWords.h"
#include "History.h"
#include "HistoryPoint.h"
#include "SystemConfiguratorImpl.h"

namespace veskcfg {

// What a command does with the store: nothing (help), reads it (opened read-only, a missing file
// reading as an empty store), or writes it (a missing file is created).
enum class StoreUse { kNone, kReads, kWrites };

class CommandContext {
 public:
  CommandContext(const Invocation& invocation, std::ostream& out, std::ostream& err)
      : invocation(invocation), out(out), err(err) {}

  // Reports failure on err; answers its exit status.
  int fail(const Failure& failure);
  // Writes "veskcfg: WHAT" on err; answers status.
  int refuse(int status, const std::string& what);

  // Opens the invocation's store, for writing or read-only (a missing file refused).
  int open(bool forWriting);

  // Opens the invocation's store as its command's StoreUse (CommandTable.h) asks: for writing, or
  // read-only with a missing file read as an empty store (storeMissing then set; check refuses
  // it). kExitOk, or the exit status of the failure, reported on err. A command opens the store
  // once it has checked what it can without it (an import reads its document first); watch opens
  // it again once a missing file appears.
  int openStore();
  bool storeMissing = false;

  // The group path of a group as the configurator names it (net, /vesk/net/, /).
  std::string groupPath(const std::string& group);

  // What the store's history spans now.
  int readBounds(VeskSetting::HistoryBounds& bounds);
  // The recorded changes that query selects.
  int readHistory(const VeskSetting::HistoryQuery& query,
                  std::vector<VeskSetting::HistoryEntry>& entries);

  // The position of a point typed on the command line (named by option, for the messages): a
  // position as it is, a time as the newest change set committed at or before it (0 when none
  // was). A point older than the history kept is refused with kExitFailed, naming the oldest
  // point kept; a position after the newest change set with kExitNotFound.
  int resolvePoint(const std::string& option, const std::string& text,
                   const VeskSetting::HistoryBounds& bounds, VeskSetting::Position& position);

  const Invocation& invocation;
  std::ostream& out;
  std::ostream& err;
  Veskcommon::SystemConfiguratorImpl configurator;
};

// A parameter's value at a point of the history and after the changes that followed it.
struct PathHistory {
  VeskSetting::RecordedValue then;  // before the first change of entries to the path
  VeskSetting::RecordedValue now;   // after the last
};

// For each parameter path that entries (in ascending order) set or unset, its history.
std::map<std::string, PathHistory> pathHistories(
    const std::vector<VeskSetting::HistoryEntry>& entries);

// The point as people read it: "position 17 (2026-12-25T10:04:05.123Z)", or "the empty store".
std::string pointText(VeskSetting::Position position, std::int64_t timeMs);

}  // namespace veskcfg

#endif  // VESKCFG_COMMAND_CONTEXT_H_
