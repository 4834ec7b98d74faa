// Writes a parameter through the installed configurator, reads it back and lists its group.
#include <cstdio>
#include <cstring>

#include "Setting.h"
#include "SystemConfiguratorImpl.h"

int main() {
  if (VeskSetting::Setting::instance() == nullptr) return 1;
  Veskcommon::SystemConfiguratorImpl configurator;
  if (configurator.modifySysParam("consumer", "greeting", "hello") != 0) return 2;
  CORBA::String_var value;
  if (configurator.getSysParam("consumer", "greeting", value.out()) != 0) return 3;
  if (std::strcmp(value.in(), "hello") != 0) return 4;
  Veskcommon::StringSeq_var groups;
  if (configurator.getSysParamGroups("", groups.out()) != 0 || groups->length() != 1) return 5;
  std::printf("consumer: %s=%s\n", groups[0].in(), value.in());
  return 0;
}
