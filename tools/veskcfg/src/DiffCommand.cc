/*
 * Builds two TreeStates, takes the delta from the first to the second and prints it with its
 * counts. runDiff picks the two sides from the command line: the store against a document, or an
 * earlier position of the history against the newest one. runImportDryRun sets the store against
 * what an import would leave there. The document is read before the store is opened, so one that
 * does not read ends the command early. A failing step returns its status before any of the delta
 * is printed.
 */
#include "DiffCommand.h"

#include "DocumentFile.h"
#include "RestoreCommand.h"
#include "TreeDelta.h"
#include "TreeState.h"

namespace veskcfg {
namespace {

using VeskSetting::HistoryEntry;

// Prints the delta and its counts; the exit status that says whether there was a difference.
int printResult(CommandContext& context, const TreeDelta& delta, const std::string& counts) {
  printDelta(delta, context.out);
  if (delta.empty()) {
    context.out << "no differences\n";
    return kExitOk;
  }
  context.out << counts << "\n";
  return kExitNotFound;
}

// The part of state at or below group.
TreeState narrowed(const TreeState& state, const std::string& group) {
  // The paths are ordered, so those at or below group lie side by side: for "/vesk/a/" the scan
  // starts at the first path not before it, takes "/vesk/a/x" and stops at "/vesk/b/".
  TreeState part;
  part.top = group;
  for (auto param = state.params.lower_bound(group);
       param != state.params.end() && isAtOrBelow(param->first, group); ++param) {
    part.params.insert(*param);
  }
  for (auto named = state.groups.lower_bound(group);
       named != state.groups.end() && isAtOrBelow(*named, group); ++named) {
    part.groups.insert(*named);
  }
  // The group itself belongs to the part even when the document holds nothing at or below it.
  part.groups.insert(group);
  return part;
}

int diffWithDocument(CommandContext& context, const std::string& file, const std::string& group) {
  TreeState document;
  int status = readBackup(context, file, document);
  if (status != kExitOk) return status;
  status = context.open(false);
  if (status != kExitOk) return status;
  const std::string scope = group.empty() ? document.top : context.groupPath(group);
  // The document says nothing about groups outside its own. Without this check, a document of
  // /vesk/a/ compared at /vesk/b/ would be narrowed to an empty part, and all that the store holds
  // there would look removed.
  if (!isAtOrBelow(scope, document.top)) {
    return context.refuse(
        kExitUsage,
        "diff: the group " + scope + " is not at or below the document's group " + document.top);
  }
  TreeState store;
  Failure failure;
  if (readStoreState(context.configurator, scope, store, failure) != 0) {
    return context.fail(failure);
  }
  const TreeDelta delta = computeDelta(store, narrowed(document, scope), true);
  return printResult(context, delta, countsText(delta, false));
}

int diffWithPoint(CommandContext& context, const std::string& group) {
  int status = context.open(false);
  if (status != kExitOk) return status;
  VeskSetting::HistoryBounds bounds;
  status = context.readBounds(bounds);
  if (status != kExitOk) return status;
  VeskSetting::Position position = 0;
  status = context.resolvePoint("--at", context.invocation.history.at, bounds, position);
  if (status != kExitOk) return status;
  VeskSetting::HistoryQuery query;
  query.groupPath = context.groupPath(group.empty() ? "/" : group);
  // The change at position itself already belongs to the earlier side. With position 7 and newest
  // 10 the query runs from 8 to 10; with position 10 it would start past its end, so the read is
  // skipped, both trees stay empty and the answer is "no differences".
  query.since = position + 1;
  query.until = bounds.newest;
  std::vector<HistoryEntry> entries;
  if (position < bounds.newest) {
    status = context.readHistory(query, entries);
    if (status != kExitOk) return status;
  }
  TreeState then;
  TreeState now;
  // Only paths that changed after position enter the trees, since an untouched parameter is the
  // same on both sides. An absent value is left out of its side: a parameter made since then
  // stands only in now, one removed since then only in then. The groups of both trees stay empty,
  // so this delta is about parameters alone.
  for (const auto& [path, history] : pathHistories(entries)) {
    if (history.then.state != VeskSetting::RecordedValue::State::kAbsent) {
      then.params.emplace_hint(then.params.end(), path, history.then);
    }
    if (history.now.state != VeskSetting::RecordedValue::State::kAbsent) {
      now.params.emplace_hint(now.params.end(), path, history.now);
    }
  }
  const TreeDelta delta = computeDelta(then, now, true);
  return printResult(context, delta,
                     countsText(delta, true) + " since position " + std::to_string(position));
}

}  // namespace

int runDiff(CommandContext& context) {
  const Invocation& invocation = context.invocation;
  if (invocation.history.at.empty()) {
    if (invocation.file.empty()) {
      return context.refuse(kExitUsage, "diff: name a document FILE, or --at POS|TIME");
    }
    return diffWithDocument(context, invocation.file, invocation.name);
  }
  // With --at, the one argument is the group.
  if (!invocation.name.empty()) {
    return context.refuse(kExitUsage, "diff --at compares with a point, not with a document");
  }
  // The first argument lands in file whatever it means, so here file carries the group, and an
  // empty one becomes "/" in diffWithPoint.
  return diffWithPoint(context, invocation.file);
}

int runImportDryRun(CommandContext& context) {
  ImportPlan plan;
  int status = readDocumentFile(context.invocation.file, plan, context.err);
  if (status != kExitOk) return status;
  status = context.open(false);
  if (status != kExitOk) return status;
  const std::string base = context.groupPath(plan.group);
  TreeState store;
  Failure failure;
  if (readStoreState(context.configurator, base, store, failure) != 0) {
    return context.fail(failure);
  }
  TreeState document = documentState(plan, base);
  const bool replace = context.invocation.replace;
  if (replace) {
    // import --replace empties the group, then writes: a group of the document that holds no
    // parameter is not made again.
    document.groups.clear();
    addGroupsAboveParams(document);
  }
  // replace decides whether what the store holds and the document lacks counts as removed: import
  // --replace drops it, a plain import leaves it.
  const TreeDelta delta = computeDelta(store, document, replace);
  return printResult(context, delta, countsText(delta, false));
}

}  // namespace veskcfg
