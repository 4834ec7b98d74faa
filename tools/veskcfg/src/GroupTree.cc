#include "GroupTree.h"

#include <algorithm>
#include <utility>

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
  if (isStoreFailure(code) || (code == 5007 && passesWriteLimit(subject))) {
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

int readTree(Veskcommon::SystemConfiguratorImpl& configurator, const std::string& groupPath,
             std::vector<GroupEntry>& entries, Failure& failure, Progress* progress) {
  entries.clear();
  std::size_t read = 0;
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
    read += entry.params.size();
    if (progress != nullptr) progress->at(read);
    entries.push_back(std::move(entry));
  }
  return 0;
}

}  // namespace veskcfg
