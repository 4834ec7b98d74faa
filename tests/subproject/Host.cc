// A parent project's host: writes a parameter through the configurator built beside it, reads it
// back, and exits 0 when the value is the one written.
#include <cstdio>
#include <cstring>

#include "SystemConfiguratorImpl.h"

int main() {
  Veskcommon::SystemConfiguratorImpl configurator;
  if (configurator.modifySysParam("parent", "mode", "embedded") != 0) return 1;
  CORBA::String_var value;
  if (configurator.getSysParam("parent", "mode", value.out()) != 0) return 2;
  if (std::strcmp(value.in(), "embedded") != 0) return 3;
  std::printf("host: /vesk/parent/mode=%s\n", value.in());
  return 0;
}
