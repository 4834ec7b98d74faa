// Reading and writing one parameter through the settings store.

#include <map>
#include <string>

#include "CorbaCopy.h"
#include "GroupPath.h"
#include "ReadBuffers.h"
#include "ResultCodes.h"
#include "Setting.h"
#include "SystemConfiguratorImpl.h"

namespace Veskcommon {

// The path and the store's answer live in the thread's reused strings (ReadBuffers.h): the one
// allocation a read makes on its way is the caller's copy.
int SystemConfiguratorImpl::getSysParam(const char* group, const char* name,
                                        TAO::String_out<char> value) {
  value = emptyCorbaString();
  if (name == nullptr) return ResultCode::kInvalid;
  if (group == nullptr) return ResultCode::kNoSuchGroup;
  ReadBuffers buffers;
  buildParamPath(group, name, buffers.path());
  std::string& text = buffers.value();
  text.clear();
  const int storeCode = VeskSetting::Setting::instance()->getParamValue(buffers.path(), text);
  if (storeCode == 0) {
    // Copy before releasing: if the copy fails, the caller still holds the empty string.
    char* copy = corbaCopy(text);
    CORBA::string_free(value.ptr());
    value = copy;
  }
  return transformRetCode(storeCode);
}

int SystemConfiguratorImpl::modifySysParam(const char* group, const char* name,
                                           const char* newValue) {
  std::string path;
  int code = transPath(group, name, path);
  if (code == 0) {
    const std::map<std::string, std::string> attributes = {
        {"value", newValue == nullptr ? std::string() : std::string(newValue)}};
    code = transformRetCode(VeskSetting::Setting::instance()->modParam(path, attributes));
  }
  return code;
}

}  // namespace Veskcommon
