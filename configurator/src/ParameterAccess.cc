// Reading and writing one parameter through the settings store. The path, the value read and the
// attributes written live in the thread's CallScratch, so that in the steady state the only
// allocation of a read is the caller's copy of the value, and a write allocates nothing.

#include <map>
#include <string>

#include "CallScratch.h"
#include "CorbaCopy.h"
#include "Setting.h"
#include "StorePath.h"
#include "SystemConfiguratorImpl.h"

namespace Veskcommon {
namespace {

// The attributes of a write of text: "value" alone, its string reusing its buffer.
const std::map<std::string, std::string>& valueAttribute(CallScratch& scratch, const char* text) {
  auto& attributes = scratch.attributes;
  if (attributes.size() != 1 || attributes.begin()->first != "value") {
    attributes.clear();
    attributes.emplace("value", std::string());
  }
  std::string& value = attributes.begin()->second;
  if (text == nullptr) {
    value.clear();
  } else {
    value.assign(text);
  }
  return attributes;
}

}  // namespace

int SystemConfiguratorImpl::getSysParam(const char* group, const char* name,
                                        TAO::String_out<char> value) {
  value = emptyCorbaString();
  ScratchLease scratch;
  int code = buildParameterPath(group, name, scratch->path);
  if (code == 0) {
    std::string& text = scratch->text;
    text.clear();
    const int storeCode = VeskSetting::Setting::instance()->getParamValue(scratch->path, text);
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
  ScratchLease scratch;
  int code = buildParameterPath(group, name, scratch->path);
  if (code == 0) {
    const auto& attributes = valueAttribute(*scratch, newValue);
    code = transformRetCode(VeskSetting::Setting::instance()->modParam(scratch->path, attributes));
  }
  return code;
}

}  // namespace Veskcommon
