// A group and everything below it as one flat state: the parameters by full path and the groups
// that exist (or that a document names). The form in which veskcfg compares the store with a
// document, a backup or an earlier point of its history, and which it makes the store become.

#ifndef VESKCFG_TREE_STATE_H_
#define VESKCFG_TREE_STATE_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ErrorWords.h"
#include "GroupTree.h"
#include "History.h"
#include "JsonDocument.h"
#include "SystemConfiguratorImpl.h"

namespace veskcfg {

struct TreeState {
  std::string top = "/vesk/";  // the group path the state describes
  // Every parameter at or below top, by full path. A state read from the store holds whole
  // values; one rebuilt from the history may hold values recorded by their digest alone.
  std::map<std::string, VeskSetting::RecordedValue> params;
  // The group paths at or below top that the state keeps, top included: every group above a
  // parameter, and the groups the state holds without parameters below them.
  std::set<std::string> groups;
};

// A value held whole.
VeskSetting::RecordedValue wholeValue(std::string bytes);

// The group path of a parameter path: everything up to its last "/".
std::string groupOf(const std::string& parameterPath);

// Whether path (a group or a parameter path) lies at or below the group path group.
bool isAtOrBelow(const std::string& path, const std::string& group);

// Adds to state.groups every group between state.top and each parameter.
void addGroupsAboveParams(TreeState& state);

// Adds to to.groups every group of from that holds no parameter of from at or below it: the
// groups that a change of parameters leaves as they are (the history does not record groups
// made or left empty, so a state rebuilt from it keeps them as the store holds them now).
void keepGroupsWithoutParams(const TreeState& from, TreeState& to);

// Reads the group at top and all below it from the store, in one consistent state, as readTree
// lists them: 0 (a group that does not exist gives no entries), or the interface code with
// failure filled in.
int readGroupEntries(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& top,
                     std::vector<GroupEntry>& entries, Failure& failure);

// The state of the entries that readGroupEntries gave.
TreeState entriesState(const std::string& top, const std::vector<GroupEntry>& entries);

// readGroupEntries, as a state.
int readStoreState(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& top,
                   TreeState& state, Failure& failure);

// The state a document describes: its parameters, below the group path base (the document's
// group as the store names it), and the groups it names.
TreeState documentState(const ImportPlan& plan, const std::string& base);

}  // namespace veskcfg

#endif  // VESKCFG_TREE_STATE_H_
