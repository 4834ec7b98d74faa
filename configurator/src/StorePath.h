// The store paths of a caller's group and parameter names, built into a buffer the caller lends,
// reusing its capacity: the calls of the configurator build them into their CallScratch. The rules
// are getPath's and transPath's (SystemConfiguratorImpl.h), and so are the codes.
//
// The names must not point into path, whose old contents are dropped.

#ifndef VESK_CONFIGURATOR_STORE_PATH_H_
#define VESK_CONFIGURATOR_STORE_PATH_H_

#include <string>

namespace Veskcommon {

// 0, or 5003 for a null group, leaving path as it was.
int buildGroupPath(const char* group, std::string& path);

// 0, 5022 for a null name, or 5003 for a null group, leaving path as it was.
int buildParameterPath(const char* group, const char* name, std::string& path);

}  // namespace Veskcommon

#endif  // VESK_CONFIGURATOR_STORE_PATH_H_
