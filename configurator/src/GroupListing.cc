// Listing a group's sub-groups and parameters through the settings store.

#include <list>
#include <string>

#include "CorbaCopy.h"
#include "Setting.h"
#include "SubGroupName.h"
#include "SystemConfiguratorImpl.h"

namespace Veskcommon {
namespace {

// The sequence takes its full length first, so an allocation failure part way leaves the entries
// copied so far followed by empty strings.
void copySubGroupNames(const std::list<std::string>& subGroups, StringSeq& names) {
  names.length(static_cast<CORBA::ULong>(subGroups.size()));
  CORBA::ULong index = 0;
  for (const std::string& entry : subGroups) {
    names[index++] = corbaCopy(subGroupName(entry));
  }
}

// Pairs names and values position by position; a name without a value keeps the empty string.
// Each entry of the two lists is released as soon as it is copied, the two in step: releasing one
// whole list and then the other leaves the allocator's free memory in an order that makes the
// next listing's allocations walk cold memory, which at 100,000 entries costs more than the copy.
void moveParams(std::list<std::string>& names, std::list<std::string>& values, ParamList& params) {
  params.length(static_cast<CORBA::ULong>(names.size()));
  CORBA::ULong index = 0;
  while (!names.empty()) {
    Param& record = params[index++];
    record.name = corbaCopy(names.front());
    names.pop_front();
    if (!values.empty()) {
      record.value = corbaCopy(values.front());
      values.pop_front();
    }
  }
}

}  // namespace

int SystemConfiguratorImpl::getSysParamGroups(const char* group, TAO_Seq_Out_T<StringSeq> groups) {
  StringSeq* names = new StringSeq;
  groups = names;
  names->length(0);
  std::string path;
  int code = getPath(group, path);
  if (code == 0) {
    std::list<std::string> subGroups;
    const int storeCode = VeskSetting::Setting::instance()->getGroupSubGroups(path, subGroups);
    if (storeCode == 0) copySubGroupNames(subGroups, *names);
    code = transformRetCode(storeCode);
  }
  return code;
}

int SystemConfiguratorImpl::getAllSysParam(const char* group, TAO_Seq_Out_T<ParamList> params) {
  ParamList* records = new ParamList;
  params = records;
  records->length(0);
  std::string path;
  int code = getPath(group, path);
  if (code == 0) {
    std::list<std::string> names;
    std::list<std::string> values;
    const int storeCode = VeskSetting::Setting::instance()->getGroupParams(path, names, values);
    if (storeCode == 0) moveParams(names, values, *records);
    code = transformRetCode(storeCode);
  }
  return code;
}

}  // namespace Veskcommon
