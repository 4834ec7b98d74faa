/*
 * Compares two trees of groups and parameters, then prints, counts or applies the difference.
 * computeDelta fills lines, which are shown to people and drive the parameter writes, and
 * removedGroups, the topmost groups to delete; applyDelta uses both, so that a group goes in one
 * call and its parameters are not deleted again. The walk and the searches rely on the byte order
 * of paths, in which what lies below a group follows it directly. firstUnwritableValue has to be
 * asked before applyDelta, which writes the bytes of a value whatever its state.
 */
#include "TreeDelta.h"

#include <algorithm>

#include "GroupTree.h"
#include "Setting.h"
#include "ShownText.h"
#include "StoreGuards.h"

namespace veskcfg {
namespace {

using VeskSetting::RecordedValue;
using VeskSetting::Setting;
using State = RecordedValue::State;

// The state counts too: a digest and whole bytes never compare equal, even when they stand for the
// same value.
bool sameValue(const RecordedValue& a, const RecordedValue& b) {
  return a.state == b.state && a.length == b.length && a.bytes == b.bytes;
}

// Adds the removals of the groups of from that to lacks: the topmost ones go whole, and a line
// shows each that holds no parameter (the others show by their parameters' lines).
void addGroupRemovals(const TreeState& from, const TreeState& to, TreeDelta& delta) {
  std::string wholeGone;  // the last topmost group removed; its sub-groups follow it in order
  for (const std::string& group : from.groups) {
    if (to.groups.count(group) != 0) continue;
    // With /a/, /a/b/ and /c/ gone, /a/ is taken, /a/b/ is passed over as lying below it, and /c/
    // starts anew, so removedGroups gets /a/ and /c/.
    if (wholeGone.empty() || !isAtOrBelow(group, wholeGone)) {
      wholeGone = group;
      delta.removedGroups.push_back(group);
    }
    // The first path not before the group settles whether it holds a parameter, since those below
    // it sort right after it.
    const auto below = from.params.lower_bound(group);
    if (below == from.params.end() || !isAtOrBelow(below->first, group)) {
      DeltaLine line;
      line.kind = DeltaLine::Kind::kRemoveGroup;
      line.path = group;
      delta.lines.push_back(std::move(line));
      ++delta.removed;
    }
  }
}

bool underRemovedGroup(const std::string& path, const std::vector<std::string>& removedGroups) {
  // removedGroups are in byte order and none lies below another: the candidate is the last one
  // not after path.
  auto next = std::upper_bound(removedGroups.begin(), removedGroups.end(), path);
  // For /b/x with /a/ and /c/ removed, the search stops at /c/, and the group before it, /a/, does
  // not hold the path. At begin() no group sorts early enough to hold it.
  return next != removedGroups.begin() && isAtOrBelow(path, *(next - 1));
}

}  // namespace

TreeDelta computeDelta(const TreeState& from, const TreeState& to, bool removals) {
  TreeDelta delta;
  auto old = from.params.begin();
  auto now = to.params.begin();
  // Both maps are walked in step, the smaller path first: going from a=1, b=2 to b=3, c=4 gives
  // the removal of a, the change of b and the addition of c.
  while (old != from.params.end() || now != to.params.end()) {
    DeltaLine line;
    if (now == to.params.end() || (old != from.params.end() && old->first < now->first)) {
      if (removals) {
        line.kind = DeltaLine::Kind::kRemove;
        line.path = old->first;
        line.before = old->second;
        delta.lines.push_back(std::move(line));
        ++delta.removed;
      }
      ++old;
      continue;
    }
    if (old == from.params.end() || now->first < old->first) {
      line.kind = DeltaLine::Kind::kAdd;
      line.path = now->first;
      line.after = now->second;
      delta.lines.push_back(std::move(line));
      ++delta.added;
      ++now;
      continue;
    }
    if (!sameValue(old->second, now->second)) {
      line.kind = DeltaLine::Kind::kChange;
      line.path = now->first;
      line.before = old->second;
      line.after = now->second;
      delta.lines.push_back(std::move(line));
      ++delta.changed;
    }
    ++old;
    ++now;
  }
  for (const std::string& group : to.groups) {
    const auto below = to.params.lower_bound(group);
    const bool holdsNone = below == to.params.end() || !isAtOrBelow(below->first, group);
    // Only groups without parameters count here: one that holds a parameter comes into being when
    // that parameter is written.
    if (holdsNone && from.groups.count(group) == 0) ++delta.unmadeGroups;
  }
  if (removals) {
    addGroupRemovals(from, to, delta);
    // The group lines were added after all the parameter lines, so the sort moves them to their
    // place by path. Without removals the walk has already left the lines in order.
    std::stable_sort(delta.lines.begin(), delta.lines.end(),
                     [](const DeltaLine& a, const DeltaLine& b) { return a.path < b.path; });
  }
  return delta;
}

void printDelta(const TreeDelta& delta, std::ostream& out) {
  for (const DeltaLine& line : delta.lines) {
    switch (line.kind) {
      case DeltaLine::Kind::kAdd:
        out << "+ " << shownText(line.path, true) << "=" << shownValue(line.after) << "\n";
        break;
      case DeltaLine::Kind::kChange:
        out << "~ " << shownText(line.path, true) << " " << shownValue(line.before) << " -> "
            << shownValue(line.after) << "\n";
        break;
      case DeltaLine::Kind::kRemove:
      case DeltaLine::Kind::kRemoveGroup:
        out << "- " << shownText(line.path, true) << "\n";
        break;
    }
  }
}

std::string countsText(const TreeDelta& delta, bool made) {
  return std::to_string(delta.added) + (made ? " added, " : " to add, ") +
         std::to_string(delta.changed) + (made ? " changed, " : " to change, ") +
         std::to_string(delta.removed) + (made ? " removed" : " to remove");
}

std::string firstUnwritableValue(const TreeDelta& delta) {
  for (const DeltaLine& line : delta.lines) {
    const bool writes = line.kind == DeltaLine::Kind::kAdd || line.kind == DeltaLine::Kind::kChange;
    if (writes && line.after.state != State::kWhole) return line.path;
  }
  return "";
}

int applyDelta(Veskcommon::SystemConfiguratorImpl& configurator, const TreeDelta& delta,
               const std::vector<VeskSetting::Precondition>& conditions, Failure& failure) {
  // A return before the commit makes this object discard the batch, so a failure part way leaves
  // none of the earlier steps in the store.
  StoreBatch batch;
  int code = configurator.transformRetCode(batch.begin());
  if (code != 0) {
    failure = failureOf(code, "");
    return code;
  }
  for (const VeskSetting::Precondition& condition : conditions) {
    code = configurator.transformRetCode(Setting::expect(condition));
    if (code != 0) {
      failure = failureOf(code, condition.path);
      return code;
    }
  }
  for (const std::string& group : delta.removedGroups) {
    code = configurator.transformRetCode(Setting::instance()->delGroup(group));
    if (code != 0) {
      failure = failureOf(code, group);
      return code;
    }
  }
  for (const DeltaLine& line : delta.lines) {
    if (line.kind == DeltaLine::Kind::kRemove) {
      // The group deleted above took this parameter with it.
      if (underRemovedGroup(line.path, delta.removedGroups)) continue;
      code = configurator.transformRetCode(Setting::instance()->delParam(line.path));
    } else if (line.kind != DeltaLine::Kind::kRemoveGroup) {
      // The group keeps its closing slash, so the rest of the path is the name: /vesk/net/mtu
      // splits into /vesk/net/ and mtu.
      const std::string group = groupOf(line.path);
      const std::string name = line.path.substr(group.size());
      code = configurator.modifySysParam(group.c_str(), name.c_str(), line.after.bytes.c_str());
    }
    if (code != 0) {
      failure = failureOf(code, line.path);
      return code;
    }
  }
  code = configurator.transformRetCode(batch.commit());
  if (code != 0) failure = failureOf(code, "");
  return code;
}

}  // namespace veskcfg
