// Reading groups through the configurator: one group's parameters or sub-groups, and a whole
// subtree built from those two listings. Each listing is one snapshot of the store; a subtree is
// read group by group.

#ifndef VESKCFG_GROUP_TREE_H_
#define VESKCFG_GROUP_TREE_H_

#include <functional>
#include <string>
#include <vector>

#include "ErrorWords.h"
#include "Progress.h"
#include "SystemConfiguratorImpl.h"

namespace veskcfg {

struct Parameter {
  std::string name;
  std::string value;
};

struct GroupEntry {
  std::string path;  // the group path, "/vesk/.../"
  std::vector<Parameter> params;
  std::vector<std::string> subGroups;  // names
};

// The parameters of the group at groupPath: 0, or the interface code with failure filled in.
int readParams(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
               std::vector<Parameter>& params, Failure& failure);

// The names of the sub-groups of the group at groupPath.
int readSubGroups(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
                  std::vector<std::string>& names, Failure& failure);

// The group at groupPath alone: its parameters and the names of its sub-groups, in the order the
// store lists them. Refuses, naming the group, one whose names list twice because a name holds a
// NUL (the interface cuts names there), rather than show one of the two lost.
int readGroupEntry(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
                   GroupEntry& entry, Failure& failure);

// Visits the group at groupPath and every group below it, each before its sub-groups, sub-groups
// in the order the store lists them, holding one group at a time. visit answers false to stop
// the walk early (its output failed), which still answers 0.
int walkTree(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
             const std::function<bool(const GroupEntry&)>& visit, Failure& failure);

// The group at groupPath and every group below it, each before its sub-groups, sub-groups in the
// order the store lists them. progress, when given, learns how many parameters were read.
int readTree(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
             std::vector<GroupEntry>& entries, Failure& failure, Progress* progress = nullptr);

// The failure record for an interface code about subject, with the store's reason when the
// store itself failed, or when a write to subject passed a limit of the store.
Failure failureOf(int code, const std::string& subject);

}  // namespace veskcfg

#endif  // VESKCFG_GROUP_TREE_H_
