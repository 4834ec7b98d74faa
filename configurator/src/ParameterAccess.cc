// Reading and writing one parameter through the settings store.

#include <map>
#include <string>

#include "CorbaCopy.h"
#include "Setting.h"
#include "SystemConfiguratorImpl.h"

namespace Veskcommon {

int SystemConfiguratorImpl::getSysParam(const char* group, const char* name,
                                        TAO::String_out<char> value) {
  value = emptyCorbaString();
  std::string path;
  int code = transPath(group, name, path);
  if (code == 0) {
    std::string text;
    const int storeCode = VeskSetting::Setting::instance()->getParamValue(path, text);
    if (storeCode == 0) {
      // Copy before releasing: if the copy fails, the caller still holds the empty string.
      char* copy = corbaCopy(text);
      CORBA::string_free(value.ptr());
      value = copy;
    }
    code = transformRetCode(storeCode);
  }
  return code;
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
