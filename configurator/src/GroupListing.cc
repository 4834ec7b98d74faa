// Listing a group's sub-groups and parameters through the settings store.
//
// The store's lists are consumed while they are copied: each entry is released as soon as its
// copy is made, so the allocator hands the entry's memory, still in the cache, to the next copy,
// and a large listing never holds the store's lists and the caller's sequence whole at once.

#include <list>
#include <string>

#include "CallScratch.h"
#include "CorbaCopy.h"
#include "Setting.h"
#include "StorePath.h"
#include "SubGroupName.h"
#include "SystemConfiguratorImpl.h"

namespace Veskcommon {
namespace {

// The sequence takes its full length first, so an allocation failure part way leaves the entries
// copied so far followed by empty strings. Its fresh slots hold the shared empty string, which
// needs no release, so each copy is stored straight into its slot.
void moveSubGroupNames(std::list<std::string>& subGroups, StringSeq& names) {
  names.length(static_cast<CORBA::ULong>(subGroups.size()));
  char** slot = names.get_buffer();
  for (; !subGroups.empty(); ++slot) {
    *slot = corbaCopy(subGroupName(subGroups.front()));
    subGroups.pop_front();
  }
}

// Pairs names and values position by position; a name without a value keeps the empty string.
void moveParams(std::list<std::string>& names, std::list<std::string>& values, ParamList& params) {
  params.length(static_cast<CORBA::ULong>(names.size()));
  Param* record = params.get_buffer();
  for (; !names.empty(); ++record) {
    record->name.inout() = corbaCopy(names.front());
    names.pop_front();
    if (!values.empty()) {
      record->value.inout() = corbaCopy(values.front());
      values.pop_front();
    }
  }
}

}  // namespace

int SystemConfiguratorImpl::getSysParamGroups(const char* group, TAO_Seq_Out_T<StringSeq> groups) {
  StringSeq* names = new StringSeq;
  groups = names;
  names->length(0);
  ScratchLease scratch;
  int code = buildGroupPath(group, scratch->path);
  if (code == 0) {
    std::list<std::string> subGroups;
    const int storeCode =
        VeskSetting::Setting::instance()->getGroupSubGroups(scratch->path, subGroups);
    if (storeCode == 0) moveSubGroupNames(subGroups, *names);
    code = transformRetCode(storeCode);
  }
  return code;
}

int SystemConfiguratorImpl::getAllSysParam(const char* group, TAO_Seq_Out_T<ParamList> params) {
  ParamList* records = new ParamList;
  params = records;
  records->length(0);
  ScratchLease scratch;
  int code = buildGroupPath(group, scratch->path);
  if (code == 0) {
    std::list<std::string> names;
    std::list<std::string> values;
    const int storeCode =
        VeskSetting::Setting::instance()->getGroupParams(scratch->path, names, values);
    if (storeCode == 0) moveParams(names, values, *records);
    code = transformRetCode(storeCode);
  }
  return code;
}

}  // namespace Veskcommon
