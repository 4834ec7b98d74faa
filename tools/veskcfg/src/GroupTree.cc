#include "GroupTree.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "ResultCodes.h"
#include "Setting.h"

namespace veskcfg {

namespace {

// Whether a write to the parameter at path passes one of the store's write limits, which is when
// the store leaves the limit in lastError although its code is not a store failure.
bool passesWriteLimit(const std::string& path) {
  // Every group below the root adds one "/" to the two of the root.
  const auto slashes = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  return path.size() > VeskSetting::kMaxPathBytes ||
         (slashes >= 2 && slashes - 2 > VeskSetting::kMaxPathDepth);
}

}  // namespace

Failure failureOf(int code, const std::string& subject) {
  Failure failure;
  failure.code = code;
  failure.subject = subject;
  if (isStoreFailure(code) ||
      (code == Veskcommon::ResultCode::kBadPath && passesWriteLimit(subject))) {
    failure.detail = VeskSetting::Setting::lastError();
  }
  return failure;
}

int readParams(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
               std::vector<Parameter>& params, Failure& failure) {
  Veskcommon::ParamList_var listing;
  const int code = configurator.getAllSysParam(groupPath.c_str(), listing.out());
  if (code != 0) {
    failure = failureOf(code, groupPath);
    return code;
  }
  params.clear();
  for (CORBA::ULong i = 0; i < listing->length(); ++i) {
    params.push_back({listing[i].name.in(), listing[i].value.in()});
  }
  return 0;
}

int readSubGroups(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
                  std::vector<std::string>& names, Failure& failure) {
  Veskcommon::StringSeq_var listing;
  const int code = configurator.getSysParamGroups(groupPath.c_str(), listing.out());
  if (code != 0) {
    failure = failureOf(code, groupPath);
    return code;
  }
  names.clear();
  for (CORBA::ULong i = 0; i < listing->length(); ++i) names.emplace_back(listing[i].in());
  return 0;
}

namespace {

// Names reach veskcfg as CORBA strings, which end at a NUL, so two names of the store that differ
// only after a NUL arrive as one name twice (side by side, since listings are in byte order). A
// tree holding them cannot be told whole: it is refused, naming the group, rather than shown with
// one of the two lost.
int refuseNamesCutAtNul(const GroupEntry& entry, Failure& failure) {
  const auto sameName = [](const auto& a, const auto& b) { return a.name == b.name; };
  const auto param = std::adjacent_find(entry.params.begin(), entry.params.end(), sameName);
  const auto group = std::adjacent_find(entry.subGroups.begin(), entry.subGroups.end());
  const bool params = param != entry.params.end();
  if (!params && group == entry.subGroups.end()) return 0;
  failure = Failure();
  failure.code = Veskcommon::ResultCode::kStoreFailure;
  failure.subject = entry.path;
  failure.detail = std::string("two ") + (params ? "parameters" : "sub-groups") +
                   " of the group list as \"" + (params ? param->name : *group) +
                   "\": a name holds a NUL, which the interface cannot carry";
  return failure.code;
}

}  // namespace

int readGroupEntry(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
                   GroupEntry& entry, Failure& failure) {
  entry.path = groupPath;
  int code = readParams(configurator, entry.path, entry.params, failure);
  if (code == 0) code = readSubGroups(configurator, entry.path, entry.subGroups, failure);
  if (code == 0) code = refuseNamesCutAtNul(entry, failure);
  return code;
}

int walkTree(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
             const std::function<bool(const GroupEntry&)>& visit, Failure& failure) {
  // Depth first without recursion, so that a deep tree needs no deep stack; what is held is the
  // group being visited and the paths of the sub-groups still to visit.
  std::vector<std::string> pending = {groupPath};
  while (!pending.empty()) {
    GroupEntry entry;
    const std::string path = std::move(pending.back());
    pending.pop_back();
    const int code = readGroupEntry(configurator, path, entry, failure);
    if (code != 0) return code;
    for (auto name = entry.subGroups.rbegin(); name != entry.subGroups.rend(); ++name) {
      pending.push_back(entry.path + *name + "/");
    }
    if (!visit(entry)) return 0;
  }
  return 0;
}

int readTree(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
             std::vector<GroupEntry>& entries, Failure& failure, Progress* progress) {
  entries.clear();
  std::size_t read = 0;
  return walkTree(
      configurator, groupPath,
      [&](const GroupEntry& entry) {
        read += entry.params.size();
        if (progress != nullptr) progress->at(read);
        entries.push_back(entry);
        return true;
      },
      failure);
}

}  // namespace veskcfg
