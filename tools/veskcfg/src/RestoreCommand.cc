/*
 * Brings a group of the store back to an earlier state, taken either from a backup or by stepping
 * the present state back through the history. runRestore picks the way from the arguments; both
 * ways build the wanted TreeState, read the store's own, and hand their delta to finishDelta,
 * which prints or applies it. The history's newest position is read before the store's state, so
 * that a change made between the two reads breaks the condition instead of being overwritten
 * unseen.
 */
#include "RestoreCommand.h"

#include "ConditionalWrite.h"
#include "DocumentFile.h"
#include "ResultCodes.h"
#include "Setting.h"
#include "ShownText.h"
#include "TreeState.h"

namespace veskcfg {
namespace {

using VeskSetting::HistoryBounds;
using VeskSetting::Position;
using VeskSetting::Precondition;
using VeskSetting::Setting;

}  // namespace

int readBackup(CommandContext& context, const std::string& file, TreeState& backup) {
  if (file != "-" && isDatabaseFile(file)) {
    const int code =
        context.configurator.transformRetCode(Setting::open(file, VeskSetting::Access::kReadOnly));
    Failure failure;
    if (code != 0) {
      failure = failureOf(code, file);
      return context.fail(failure);
    }
    const int read = readStoreState(context.configurator, "/vesk/", backup, failure);
    // Runs before the result is tested, so the backup stops being the process's store after a
    // failed read too.
    Setting::useBackend(nullptr);
    return read == 0 ? kExitOk : context.fail(failure);
  }
  ImportPlan plan;
  const int status = readDocumentFile(file, plan, context.err);
  if (status != kExitOk) return status;
  std::string base;
  context.configurator.getPath(plan.group.c_str(), base);
  backup = documentState(plan, base);
  return kExitOk;
}

namespace {

// The condition that keeps a restore exact when the store keeps a history: nothing at or below
// group changed after its newest change set. None for a store that keeps no history.
std::vector<Precondition> unchangedNow(const std::string& group) {
  HistoryBounds bounds;
  if (Setting::historyBounds(bounds) != VeskSetting::kStoreOk) return {};
  return {unchangedSince(group, bounds.newest)};
}

int restoreFile(CommandContext& context) {
  const Invocation& invocation = context.invocation;
  TreeState backup;
  int status = readBackup(context, invocation.file, backup);
  if (status != kExitOk) return status;
  // This has to follow readBackup, which may use the process's store for the backup and then drop
  // it. It also means that an unreadable backup ends the command before the store is opened.
  status = context.open(!invocation.history.dryRun);
  if (status != kExitOk) return status;
  const std::vector<Precondition> conditions = unchangedNow(backup.top);
  TreeState store;
  Failure failure;
  if (readStoreState(context.configurator, backup.top, store, failure) != 0) {
    return context.fail(failure);
  }
  const TreeDelta delta = computeDelta(store, backup, true);
  // Additions alone pass without --force, since they replace nothing: 3 added, 0 changed and 0
  // removed goes on, while a single change is refused. A dry run passes because it only prints.
  if (!invocation.history.dryRun && !invocation.force && (delta.changed > 0 || delta.removed > 0)) {
    return context.refuse(kExitUsage, "restore would change " + std::to_string(delta.changed) +
                                          " and remove " + std::to_string(delta.removed) +
                                          " parameters or groups that the store holds in " +
                                          backup.top +
                                          "; add --force to do so (--dry-run lists them)");
  }
  return finishDelta(context, delta, conditions,
                     "restored " + backup.top + " from " + invocation.file);
}

int restoreAt(CommandContext& context, const std::string& group) {
  const Invocation& invocation = context.invocation;
  int status = context.open(!invocation.history.dryRun);
  if (status != kExitOk) return status;
  HistoryBounds bounds;
  status = context.readBounds(bounds);
  if (status != kExitOk) return status;
  Position position = 0;
  status = context.resolvePoint("--at", invocation.history.at, bounds, position);
  if (status != kExitOk) return status;
  const std::string top = context.groupPath(group.empty() ? "/" : group);
  TreeState store;
  Failure failure;
  if (readStoreState(context.configurator, top, store, failure) != 0) return context.fail(failure);
  std::vector<VeskSetting::HistoryEntry> entries;
  // With the position at 12 and the newest at 15, the query asks for 13 to 15, the change sets to
  // take back. At the newest position there are none, and the wanted parameters are the present
  // ones.
  if (position < bounds.newest) {
    VeskSetting::HistoryQuery query;
    query.groupPath = top;
    query.since = position + 1;
    query.until = bounds.newest;
    status = context.readHistory(query, entries);
    if (status != kExitOk) return status;
  }
  TreeState then;
  then.top = top;
  then.params = store.params;
  for (const auto& [path, history] : pathHistories(entries)) {
    // A path that did not exist at the position may exist now, so it is erased; one deleted since
    // then is put back by the assignment below.
    if (history.then.state == VeskSetting::RecordedValue::State::kAbsent) {
      then.params.erase(path);
    } else {
      then.params[path] = history.then;
    }
  }
  // Until here then has been given parameters but no groups, and computeDelta takes a group of the
  // store that is missing from it for a removal.
  addGroupsAboveParams(then);
  keepGroupsWithoutParams(store, then);
  // The condition names the newest position, not the one restored: the changes between the two are
  // known and being taken back, and only later ones must stop the write.
  return finishDelta(context, computeDelta(store, then, true), {unchangedSince(top, bounds.newest)},
                     "restored " + top + " as at position " + std::to_string(position));
}

}  // namespace

Precondition unchangedSince(const std::string& group, Position position) {
  Precondition condition;
  condition.kind = Precondition::Kind::kUnchangedSince;
  condition.path = group;
  condition.position = position;
  return condition;
}

int finishDelta(CommandContext& context, const TreeDelta& delta,
                const std::vector<Precondition>& conditions, const std::string& done) {
  // The dry run returns before the notes and the refusal below, so a delta that could not be
  // applied is still printed.
  if (context.invocation.history.dryRun) {
    printDelta(delta, context.out);
    context.out << (delta.empty() ? std::string("no differences") : countsText(delta, false))
                << "\n";
    return delta.empty() ? kExitOk : kExitNotFound;  // as diff and import --dry-run answer
  }
  if (delta.unmadeGroups > 0) {
    context.err << "veskcfg: " << delta.unmadeGroups
                << (delta.unmadeGroups == 1 ? " group" : " groups")
                << " without parameters not made: the store makes a group for the parameters it "
                   "holds\n";
  }
  // Tested over the whole delta before the first write, so one unwritable value refuses all of it,
  // not only its own line.
  const std::string unwritable = firstUnwritableValue(delta);
  if (!unwritable.empty()) {
    return context.refuse(kExitFailed, "the value to give " + shownText(unwritable, true) +
                                           " is kept by the history by its digest alone, "
                                           "not its bytes; nothing was changed");
  }
  if (delta.empty()) {
    context.err << done << ": nothing to change\n";
    return kExitOk;
  }
  Failure failure;
  if (applyDelta(context.configurator, delta, conditions, failure) != 0) {
    if (failure.code == Veskcommon::ResultCode::kConflict) failure.detail = conflictDetail();
    return context.fail(failure);
  }
  const Position made = Setting::lastCommitPosition();
  context.err << done << ": " << countsText(delta, true);
  if (made != VeskSetting::kNoPosition) context.err << " (change set " << made << ")";
  context.err << "\n";
  return kExitOk;
}

int runRestore(CommandContext& context) {
  const Invocation& invocation = context.invocation;
  if (invocation.history.at.empty()) {
    if (invocation.file.empty()) {
      return context.refuse(kExitUsage, "restore: name a backup FILE, or --at POS|TIME");
    }
    // The first argument arrives in file, be it a backup or a group, so a name here means that a
    // second one was given.
    if (!invocation.name.empty()) {
      return context.refuse(kExitUsage,
                            "restore FILE restores the backup's own group; a GROUP "
                            "goes with --at");
    }
    return restoreFile(context);
  }
  // With --at, the one argument is the group.
  if (!invocation.name.empty()) {
    return context.refuse(kExitUsage, "restore --at goes back to a point, not to a backup FILE");
  }
  return restoreAt(context, invocation.file);
}

}  // namespace veskcfg
