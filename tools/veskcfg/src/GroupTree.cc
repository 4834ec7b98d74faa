#include "GroupTree.h"

#include <utility>

#include "Setting.h"

namespace veskcfg {

Failure failureOf(int code, const std::string& subject) {
  Failure failure;
  failure.code = code;
  failure.subject = subject;
  if (isStoreFailure(code)) failure.detail = VeskSetting::Setting::lastError();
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

int readTree(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
             std::vector<GroupEntry>& entries, Failure& failure) {
  entries.clear();
  // Depth first without recursion, so that a deep tree needs no deep stack.
  std::vector<std::string> pending = {groupPath};
  while (!pending.empty()) {
    GroupEntry entry;
    entry.path = std::move(pending.back());
    pending.pop_back();
    int code = readParams(configurator, entry.path, entry.params, failure);
    if (code == 0) code = readSubGroups(configurator, entry.path, entry.subGroups, failure);
    if (code != 0) return code;
    for (auto name = entry.subGroups.rbegin(); name != entry.subGroups.rend(); ++name) {
      pending.push_back(entry.path + *name + "/");
    }
    entries.push_back(std::move(entry));
  }
  return 0;
}

}  // namespace veskcfg
