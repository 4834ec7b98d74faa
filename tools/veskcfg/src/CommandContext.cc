/*
 * Gives veskcfg commands their shared steps: opening the store, reading its history, turning a
 * typed point into a position and wording failures. A failure ends in fail or refuse, which write
 * it on err and hand back the exit status, so a caller passes on any status but kExitOk without
 * reporting it again. History is read through Setting's static functions, so open or openStore has
 * to succeed first. resolvePoint checks against bounds that readBounds has filled.
 */
#include "CommandContext.h"

#include "CommandTable.h"
#include "GroupTree.h"
#include "Setting.h"
#include "StoreChoice.h"

namespace veskcfg {

using VeskSetting::HistoryBounds;
using VeskSetting::HistoryEntry;
using VeskSetting::Position;
using VeskSetting::Setting;

int CommandContext::fail(const Failure& failure) {
  err << errorLine(failure) << "\n";
  return exitStatusOf(failure.code);
}

int CommandContext::refuse(int status, const std::string& what) {
  err << "veskcfg: " << what << "\n";
  return status;
}

int CommandContext::open(bool forWriting) {
  Failure failure;
  // Dropped on return: storeMissing is set by openStore alone.
  bool missing = false;
  if (veskcfg::openStore(configurator, chooseStore(invocation.store),
                         forWriting ? OpenFor::kWriting : OpenFor::kReadingExisting,
                         invocation.busyTimeoutMs, failure, missing) != 0) {
    return fail(failure);
  }
  return kExitOk;
}

int CommandContext::openStore() {
  const CommandSpec* spec = findCommand(invocation.command);
  // A command that findCommand does not know counts as one that only reads.
  const bool writes = spec != nullptr && spec->store == StoreUse::kWrites;
  const OpenFor purpose = writes                          ? OpenFor::kWriting
                          : invocation.command == "check" ? OpenFor::kReadingExisting
                                                          : OpenFor::kReading;
  Failure failure;
  if (veskcfg::openStore(configurator, chooseStore(invocation.store), purpose,
                         invocation.busyTimeoutMs, failure, storeMissing) != 0) {
    return fail(failure);
  }
  return kExitOk;
}

std::string CommandContext::groupPath(const std::string& group) {
  std::string path;
  configurator.getPath(group.c_str(), path);
  return path;
}

int CommandContext::readBounds(HistoryBounds& bounds) {
  const int code = configurator.transformRetCode(Setting::historyBounds(bounds));
  if (code == 0) return kExitOk;
  Failure failure = failureOf(code, "");
  // Words that failureOf already supplied stay in front, joined by "; ".
  if (!failure.detail.empty()) failure.detail += "; ";
  failure.detail += "cannot read the store's history";
  return fail(failure);
}

int CommandContext::readHistory(const VeskSetting::HistoryQuery& query,
                                std::vector<HistoryEntry>& entries) {
  const int code = configurator.transformRetCode(Setting::history(query, entries));
  if (code == 0) return kExitOk;
  Failure failure = failureOf(code, query.groupPath);
  if (!failure.detail.empty()) failure.detail += "; ";
  failure.detail += "cannot read the store's history";
  return fail(failure);
}

int CommandContext::resolvePoint(const std::string& option, const std::string& text,
                                 const HistoryBounds& bounds, Position& position) {
  HistoryPoint point;
  std::string error;
  if (!parseHistoryPoint(text, point, error)) return refuse(kExitUsage, option + ": " + error);
  position = point.position;
  if (point.isTime) {
    // Newest first with a limit of 1 yields just the entry wanted: with changes at position 5
    // (10:00) and 8 (11:00), 10:30 gives 5, and 09:00 finds none and gives kNoPosition.
    VeskSetting::HistoryQuery query;
    query.untilTimeMs = point.timeMs;
    query.newestFirst = true;
    query.limit = 1;
    std::vector<HistoryEntry> newest;
    const int status = readHistory(query, newest);
    if (status != kExitOk) return status;
    position = newest.empty() ? VeskSetting::kNoPosition : newest.front().position;
  }
  // Checked after a time has become a position, so a time before all recorded changes is refused
  // too, unless the history still reaches back to the empty store.
  if (position < bounds.oldest) {
    std::string kept = "the oldest point kept is " + pointText(bounds.oldest, 0);
    if (bounds.oldestTimeMs != 0) kept += ", from " + timeText(bounds.oldestTimeMs);
    return refuse(kExitFailed, option + " " + text + ": older than the history kept; " + kept);
  }
  // bounds was read earlier, so a time can also land here when a change set was committed in
  // between.
  if (position > bounds.newest) {
    return refuse(kExitNotFound, option + " " + text + ": no such position; the newest is " +
                                     std::to_string(bounds.newest));
  }
  return kExitOk;
}

std::map<std::string, PathHistory> pathHistories(const std::vector<HistoryEntry>& entries) {
  std::map<std::string, PathHistory> paths;
  for (const HistoryEntry& entry : entries) {
    if (entry.kind == HistoryEntry::Kind::kRemoved) continue;
    // Only the first entry of a path sets then, while each one overwrites now: a to b, then b to
    // c, leaves a and c. Entries in descending order would give wrong ends. A path changed and
    // changed back stays in the map with both values equal.
    const auto [place, first] = paths.try_emplace(entry.path);
    if (first) place->second.then = entry.before;
    place->second.now = entry.after;
  }
  return paths;
}

std::string pointText(Position position, std::int64_t timeMs) {
  if (position == VeskSetting::kNoPosition) return "position 0 (the empty store)";
  // A timeMs of 0 stands for no time to show.
  return "position " + std::to_string(position) +
         (timeMs != 0 ? " (" + timeText(timeMs) + ")" : "");
}

}  // namespace veskcfg
