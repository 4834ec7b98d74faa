/*
 * Reverts one change set by working out the state the store should have without it and handing the
 * difference to finishDelta. runUndo reads the history's bounds, then the entries of the change
 * set and those after it, and refuses if a later one touched the same paths, unless forced. It
 * then reads the store below the deepest group common to those paths and puts the earlier values
 * into a copy. The newest position becomes the condition passed along with the difference, so the
 * bounds must be read before the store.
 */
#include "UndoCommand.h"

#include <set>

#include "RestoreCommand.h"
#include "ShownText.h"
#include "TreeState.h"

namespace veskcfg {
namespace {

using VeskSetting::HistoryEntry;
using VeskSetting::Position;

constexpr std::size_t kConflictsNamed = 10;

// The deepest group that holds every path of paths (parameter or group paths).
std::string commonGroup(const std::map<std::string, PathHistory>& paths,
                        const std::vector<HistoryEntry>& entries) {
  std::string common;
  bool first = true;
  const auto narrow = [&](const std::string& path) {
    const std::string group = groupOf(path);
    if (first) {
      common = group;
      first = false;
      return;
    }
    std::size_t same = 0;
    while (same < common.size() && same < group.size() && common[same] == group[same]) ++same;
    // The match runs by characters and may end inside a name, so groupOf cuts it back to a whole
    // group: "/vesk/net/" and "/vesk/network/" share "/vesk/net", which becomes "/vesk/".
    common = groupOf(common.substr(0, same));
  };
  for (const auto& entry : paths) narrow(entry.first);
  for (const HistoryEntry& entry : entries) {
    if (entry.kind == HistoryEntry::Kind::kRemoved) narrow(entry.path);
  }
  // "/vesk/" is 6 characters long; anything shorter, the empty string left by no paths included,
  // falls back to it.
  return common.size() < 6 ? std::string("/vesk/") : common;
}

// The paths of paths that a later change touched: a parameter set or unset, or a group removed
// above it.
std::set<std::string> touchedLater(const std::map<std::string, PathHistory>& paths,
                                   const std::vector<HistoryEntry>& later) {
  std::set<std::string> touched;
  for (const HistoryEntry& entry : later) {
    if (entry.kind != HistoryEntry::Kind::kRemoved) {
      if (paths.count(entry.path) != 0) touched.insert(entry.path);
      continue;
    }
    // The map is in byte order, so the paths below the removed group stand together from
    // lower_bound on, and the loop can stop at the first one outside.
    for (auto path = paths.lower_bound(entry.path);
         path != paths.end() && isAtOrBelow(path->first, entry.path); ++path) {
      touched.insert(path->first);
    }
  }
  return touched;
}

int refuseConflicts(CommandContext& context, Position position,
                    const std::set<std::string>& touched) {
  std::string named;
  std::size_t count = 0;
  for (const std::string& path : touched) {
    // With 12 touched paths this names the first ten, and the text ends in "and 2 more".
    if (count++ == kConflictsNamed) break;
    named += (named.empty() ? "" : ", ") + shownText(path, true);
  }
  if (touched.size() > kConflictsNamed) {
    named += " and " + std::to_string(touched.size() - kConflictsNamed) + " more";
  }
  return context.refuse(kExitFailed, "undo " + std::to_string(position) + ": later change sets " +
                                         "changed what it changed: " + named +
                                         "; add --force to revert them too");
}

}  // namespace

int runUndo(CommandContext& context) {
  const Invocation& invocation = context.invocation;
  Position position = 0;
  std::string error;
  if (!parsePosition(invocation.history.changeSet, position, error)) {
    return context.refuse(kExitUsage, "undo: " + error);
  }
  int status = context.open(!invocation.history.dryRun);
  if (status != kExitOk) return status;
  VeskSetting::HistoryBounds bounds;
  status = context.readBounds(bounds);
  if (status != kExitOk) return status;
  VeskSetting::HistoryQuery query;
  query.since = position;
  query.until = position;
  std::vector<HistoryEntry> entries;
  // kNoPosition is not looked up; entries stays empty and the answer is kExitNotFound.
  if (position != VeskSetting::kNoPosition) {
    status = context.readHistory(query, entries);
    if (status != kExitOk) return status;
  }
  if (entries.empty()) {
    if (position != VeskSetting::kNoPosition && position <= bounds.oldest) {
      // The oldest point is a state the history can rebuild; its own change set is gone.
      return context.refuse(kExitFailed, "undo " + invocation.history.changeSet +
                                             ": older than the history kept; the history keeps " +
                                             "the change sets after " +
                                             pointText(bounds.oldest, 0));
    }
    return context.refuse(
        kExitNotFound, "undo: no change set " + invocation.history.changeSet + " in the history");
  }
  const std::map<std::string, PathHistory> paths = pathHistories(entries);
  std::vector<HistoryEntry> later;
  if (position < bounds.newest) {
    query.since = position + 1;
    query.until = bounds.newest;
    status = context.readHistory(query, later);
    if (status != kExitOk) return status;
  }
  const std::set<std::string> conflicts = touchedLater(paths, later);
  if (!conflicts.empty() && !invocation.force) return refuseConflicts(context, position, conflicts);

  const std::string top = commonGroup(paths, entries);
  TreeState store;
  Failure failure;
  if (readStoreState(context.configurator, top, store, failure) != 0) return context.fail(failure);
  TreeState reverted;
  reverted.top = top;
  // Starting from the store's present values keeps parameters that the change set did not touch
  // out of the difference.
  reverted.params = store.params;
  for (const auto& [path, history] : paths) {
    if (history.then.state == VeskSetting::RecordedValue::State::kAbsent) {
      reverted.params.erase(path);
    } else {
      reverted.params[path] = history.then;
    }
  }
  addGroupsAboveParams(reverted);
  // computeDelta is asked for removals and would remove each store group missing from reverted.
  // Groups that held no parameter are carried over here, while a group below top that the undo
  // itself empties goes.
  keepGroupsWithoutParams(store, reverted);
  return finishDelta(context, computeDelta(store, reverted, true),
                     {unchangedSince(top, bounds.newest)},
                     "undid change set " + std::to_string(position));
}

}  // namespace veskcfg
