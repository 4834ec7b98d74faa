// The exact difference between two states of a group (TreeState.h), as veskcfg prints it and as
// it applies it to the store in one change set:
//
//   + /vesk/net/port=443           a parameter to add
//   ~ /vesk/net/port 443 -> 444    a parameter whose value changes
//   - /vesk/net/port               a parameter to remove
//   - /vesk/net/tls/               a group that holds no parameter, to remove
//
// Paths and values are shown as ShownText.h shows them. Lines come in byte order of their paths.

#ifndef VESKCFG_TREE_DELTA_H_
#define VESKCFG_TREE_DELTA_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "ErrorWords.h"
#include "History.h"
#include "SystemConfiguratorImpl.h"
#include "TreeState.h"

namespace veskcfg {

struct DeltaLine {
  enum class Kind { kAdd, kChange, kRemove, kRemoveGroup };
  Kind kind = Kind::kAdd;
  std::string path;
  VeskSetting::RecordedValue before;  // for kChange and kRemove
  VeskSetting::RecordedValue after;   // for kAdd and kChange
};

struct TreeDelta {
  std::vector<DeltaLine> lines;
  // The topmost groups that go as a whole (each removed with one removal, parameters and all);
  // the kRemove lines of their parameters are not removed one by one.
  std::vector<std::string> removedGroups;
  std::size_t added = 0;
  std::size_t changed = 0;
  std::size_t removed = 0;  // parameters and groups that hold none
  // Groups of the target that hold no parameter and that from lacks: the store makes groups only
  // for the parameters they hold, so these are not made (and are no difference).
  std::size_t unmadeGroups = 0;

  bool empty() const { return lines.empty(); }
};

// What makes from become to. With removals false (a merging import) nothing of from is removed;
// otherwise each parameter that to lacks is removed, and each group of from that to.groups lacks.
// Values are compared byte for byte; a value known by its digest alone differs from every
// whole one unless both are digests of the same length and hash.
TreeDelta computeDelta(const TreeState& from, const TreeState& to, bool removals);

// Writes the delta's lines on out.
void printDelta(const TreeDelta& delta, std::ostream& out);

// The counts, in the words of a change to make ("1 to add, 0 to change, 2 to remove") or of one
// made ("1 added, 0 changed, 2 removed").
std::string countsText(const TreeDelta& delta, bool made);

// The first value of the delta that it would write but knows by its digest alone, which cannot
// be written; empty when there is none.
std::string firstUnwritableValue(const TreeDelta& delta);

// Applies the delta to the store as one batch that holds every condition of conditions (the
// store's change set, which watchers are told as one): 0, or the interface code with failure
// filled in, the store then unchanged. A delta without firstUnwritableValue only.
int applyDelta(Veskcommon::SystemConfiguratorImpl& configurator, const TreeDelta& delta,
               const std::vector<VeskSetting::Precondition>& conditions, Failure& failure);

}  // namespace veskcfg

#endif  // VESKCFG_TREE_DELTA_H_
