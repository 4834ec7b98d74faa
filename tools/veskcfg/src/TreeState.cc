/*
 * Builds flat states of a group, parameters keyed by full path beside a set of group paths, from
 * the store or from a document's import plan. A store read goes from readGroupEntries, which lists
 * the tree inside one snapshot, through entriesState. A document goes through documentState, which
 * fills in the groups above its parameters last. Group paths are taken to end in "/"; the prefix
 * test and the path joins depend on it.
 */
#include "TreeState.h"

#include <utility>
#include <vector>

#include "GroupTree.h"
#include "ResultCodes.h"
#include "Setting.h"
#include "StoreGuards.h"

namespace veskcfg {

VeskSetting::RecordedValue wholeValue(std::string bytes) {
  VeskSetting::RecordedValue value;
  value.state = VeskSetting::RecordedValue::State::kWhole;
  // The length is read before the move, which leaves bytes unspecified.
  value.length = bytes.size();
  value.bytes = std::move(bytes);
  return value;
}

// "/vesk/net/port" gives "/vesk/net/". A path that already ends in "/" gives itself, so a climb
// must strip that slash first.
std::string groupOf(const std::string& parameterPath) {
  return parameterPath.substr(0, parameterPath.rfind('/') + 1);
}

// A plain prefix test, right because group ends in "/": "/vesk/net/" does not take in
// "/vesk/network/mtu".
bool isAtOrBelow(const std::string& path, const std::string& group) {
  return path.compare(0, group.size(), group) == 0;
}

namespace {

// Adds to groups every group between top and each parameter of params.
void addGroupsAbove(const std::map<std::string, VeskSetting::RecordedValue>& params,
                    const std::string& top, std::set<std::string>& groups) {
  for (const auto& param : params) {
    // From the parameter's group up, stopping at the first group already known: those above it
    // are known too.
    std::string group = groupOf(param.first);
    // With top "/vesk/", the parameter "/vesk/net/tls/cert" adds "/vesk/net/tls/" and
    // "/vesk/net/", then the climb stops, since "/vesk/" is not longer than top.
    while (group.size() > top.size() && groups.insert(group).second) {
      group = groupOf(group.substr(0, group.size() - 1));
    }
  }
}

}  // namespace

void addGroupsAboveParams(TreeState& state) {
  state.groups.insert(state.top);
  addGroupsAbove(state.params, state.top, state.groups);
}

void keepGroupsWithoutParams(const TreeState& from, TreeState& to) {
  std::set<std::string> holding = {from.top};
  addGroupsAbove(from.params, from.top, holding);
  for (const std::string& group : from.groups) {
    if (holding.count(group) == 0) to.groups.insert(group);
  }
}

int readGroupEntries(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& top,
                     std::vector<GroupEntry>& entries, Failure& failure) {
  entries.clear();
  StoreSnapshot snapshot;
  int code = configurator.transformRetCode(snapshot.begin());
  if (code != 0) {
    failure = failureOf(code, top);
    if (!failure.detail.empty()) failure.detail += "; ";
    failure.detail += "cannot read the store in one consistent state";
    return code;
  }
  code = readTree(configurator, top, entries, failure);
  // A missing group is answered as success with no entries; entriesState then leaves groups empty,
  // without even top.
  if (code == Veskcommon::ResultCode::kNoSuchGroup) {
    entries.clear();
    return 0;
  }
  return code;
}

TreeState entriesState(const std::string& top, const std::vector<GroupEntry>& entries) {
  TreeState state;
  state.top = top;
  for (const GroupEntry& entry : entries) {
    state.groups.insert(entry.path);
    for (const Parameter& param : entry.params) {
      state.params.emplace(entry.path + param.name, wholeValue(param.value));
    }
  }
  return state;
}

int readStoreState(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& top,
                   TreeState& state, Failure& failure) {
  std::vector<GroupEntry> entries;
  const int code = readGroupEntries(configurator, top, entries, failure);
  if (code != 0) return code;
  // Assigned only after a full read, so a failure leaves the caller's state as it was.
  state = entriesState(top, entries);
  return 0;
}

TreeState documentState(const ImportPlan& plan, const std::string& base) {
  TreeState state;
  state.top = base;
  for (const std::string& group : plan.groups) state.groups.insert(base + group);
  for (const ImportWrite& write : plan.writes) {
    // A parameter named twice holds the value named last, as after an import.
    state.params[base + write.group + write.name] = wholeValue(write.value);
  }
  addGroupsAboveParams(state);
  return state;
}

}  // namespace veskcfg
