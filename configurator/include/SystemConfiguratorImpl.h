// SystemConfiguratorImpl: read and write access to the platform's system parameters, the
// hierarchical configuration under the fixed root "/vesk/" that the settings store
// (VeskSetting::Setting) keeps.
//
// A host in ten lines (README.md shows the same program; a test builds and runs it, and fails
// when the two copies differ):
//
// ```cpp
// #include <cstdio>
//
// #include "SystemConfiguratorImpl.h"
//
// int main() {
//   Veskcommon::SystemConfiguratorImpl configurator;
//   configurator.modifySysParam("net", "port", "443");        // writes /vesk/net/port
//   CORBA::String_var port;                                    // releases what it holds
//   if (configurator.getSysParam("net", "port", port.out()) == 0) std::puts(port.in());
//   Veskcommon::StringSeq_var groups;                          // deletes the sequence
//   configurator.getSysParamGroups("/", groups.out());         // names of the root's sub-groups
//   Veskcommon::ParamList_var params;
//   configurator.getAllSysParam("net", params.out());          // {"port", "443"}
// }
// ```
//
// Groups and paths. A group name is a slash-separated path, with or without leading and trailing
// slashes; getPath turns it into the group path "/vesk/.../" and transPath appends a parameter's
// name to that. Nothing else is rewritten: "//", "." and ".." stay as they are, and a name that
// already starts with "/vesk/" is not prefixed again.
//
// Results. Every operation returns 0 on success or an interface code (5002 to 5029, named in
// ResultCodes.h with the translation table): 5003 for a null group name, 5022 for a null
// parameter name (both before the store is asked), otherwise transformRetCode of the store's
// answer.
//
// Ownership. Each operation first stores a valid empty value through its out-parameter (a CORBA
// string, a new StringSeq or ParamList) and overwrites it only when the store answers 0, so the
// caller always receives something to release, never a partial answer: strings with
// CORBA::string_free, sequences with delete. Storing through an out-holder does not release what
// the caller's pointer held before. The store's strings, lists and maps are locals of the call,
// but for getSysParam's path and value: strings that each thread keeps for its reads, released
// when they grow past 4 KiB.
//
// Listings. getSysParamGroups hands out the last component of each sub-group path that the store
// gives; getAllSysParam pairs the store's names and values position by position, and when the store
// gives fewer values than names the missing values are empty strings. Both keep the store's order.
//
// Threads. Instances hold no data; any number of threads may call any instance at once. Ordering
// of concurrent reads and writes is the settings store's.
//
// Exceptions. Nothing is thrown of the class's own accord and nothing is caught: an exception of
// the store passes to the caller unchanged, and an exhausted allocator raises std::bad_alloc (also
// where CORBA::string_dup answers null). What was already stored through an out-parameter then
// belongs to the caller; a listing interrupted part way has its full length, the entries copied so
// far followed by empty strings.

#ifndef VESK_CONFIGURATOR_SYSTEM_CONFIGURATOR_IMPL_H_
#define VESK_CONFIGURATOR_SYSTEM_CONFIGURATOR_IMPL_H_

#include <string>

#include "ConfiguratorC.h"
#include "vesk_configurator_export.h"

namespace Veskcommon {

class VESK_CONFIGURATOR_EXPORT SystemConfiguratorImpl {
 public:
  SystemConfiguratorImpl();
  SystemConfiguratorImpl(const SystemConfiguratorImpl& other);
  SystemConfiguratorImpl& operator=(const SystemConfiguratorImpl& other);
  virtual ~SystemConfiguratorImpl();

  // Reads the parameter name of group into value: its value on 0, an empty string otherwise.
  virtual int getSysParam(const char* group, const char* name, TAO::String_out<char> value);

  // Sets the "value" attribute of the parameter name of group; a null newValue writes "".
  virtual int modifySysParam(const char* group, const char* name, const char* newValue);

  // Stores through groups a new StringSeq: the names of group's sub-groups on 0, empty otherwise.
  virtual int getSysParamGroups(const char* group, TAO_Seq_Out_T<StringSeq> groups);

  // Stores through params a new ParamList: one record per parameter of group on 0, else empty.
  virtual int getAllSysParam(const char* group, TAO_Seq_Out_T<ParamList> params);

  // The interface code for a store code; a pure function of its argument.
  int transformRetCode(int storeCode);

  // Writes the parameter path of name in group into path: 0, 5022 for a null name, 5003 for a
  // null group. On failure path keeps its contents.
  int transPath(const char* group, const char* name, std::string& path);

  // Writes the group path of group into path: 0, or 5003 for a null group, leaving path as it was.
  int getPath(const char* group, std::string& path);
};

}  // namespace Veskcommon

#endif  // VESK_CONFIGURATOR_SYSTEM_CONFIGURATOR_IMPL_H_
