// The parameter path that transPath builds, written into a string the caller keeps, so that a
// caller that reuses the string builds paths without allocating. Internal to the configurator.

#ifndef VESK_CONFIGURATOR_GROUP_PATH_H_
#define VESK_CONFIGURATOR_GROUP_PATH_H_

#include <string>

namespace Veskcommon {

// Replaces path's contents with the parameter path of name in group, as transPath builds it.
// group and name are non-null and must not point into path. Allocates only when path's capacity
// is short; throws std::bad_alloc then if memory is exhausted.
void buildParamPath(const char* group, const char* name, std::string& path);

}  // namespace Veskcommon

#endif  // VESK_CONFIGURATOR_GROUP_PATH_H_
