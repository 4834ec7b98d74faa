// A host as the platform writes one: it includes the configurator's header alone, creates, copies
// and destroys the class, writes a parameter and reads it back through the process's settings
// store, and releases what it was handed. Exits 0 when every step behaved.

#include <cstdio>
#include <cstring>

#include "SystemConfiguratorImpl.h"

int main() {
  int failures = 0;
  auto check = [&failures](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "host: %s\n", what);
      ++failures;
    }
  };

  Veskcommon::SystemConfiguratorImpl configurator;
  Veskcommon::SystemConfiguratorImpl copy(configurator);
  auto* onHeap = new Veskcommon::SystemConfiguratorImpl(copy);
  check(onHeap->modifySysParam("net", "port", "443") == 0, "write failed");

  char* value = nullptr;
  check(copy.getSysParam("/vesk/net", "port", value) == 0, "read failed");
  check(value != nullptr && std::strcmp(value, "443") == 0, "read gave another value");
  CORBA::string_free(value);

  Veskcommon::ParamList* params = nullptr;
  check(configurator.getAllSysParam("net", params) == 0, "listing failed");
  check(params != nullptr && params->length() == 1, "listing gave another length");
  delete params;

  delete onHeap;
  std::printf("host: %s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
