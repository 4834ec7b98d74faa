// A process that uses the settings store as a host would, for the tests of how the store is
// chosen. Each argument group is one call, in order: "open FILE" (Setting::openFile),
// "set PATH VALUE", "get PATH", "del PATH" (Setting::delParam). Each call prints one line: its
// code, a tab, and the value read (for get) or the calling thread's last error (for a failure).

#include <cstdio>
#include <cstring>
#include <string>

#include "Setting.h"

namespace {

void print(int code, const std::string& text) {
  std::printf("%d\t%s\n", code,
              code == 0 ? text.c_str() : VeskSetting::Setting::lastError().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using VeskSetting::Setting;
  for (int i = 1; i < argc; ++i) {
    const std::string op = argv[i];
    if (op == "open" && i + 1 < argc) {
      print(Setting::openFile(argv[++i]), "");
    } else if (op == "set" && i + 2 < argc) {
      const char* path = argv[++i];
      print(Setting::instance()->modParam(path, {{"value", argv[++i]}}), "");
    } else if (op == "get" && i + 1 < argc) {
      std::string value;
      print(Setting::instance()->getParamValue(argv[++i], value), value);
    } else if (op == "del" && i + 1 < argc) {
      print(Setting::instance()->delParam(argv[++i]), "");
    } else {
      std::fprintf(stderr, "usage: %s [open FILE | set PATH VALUE | get PATH | del PATH]...\n",
                   argv[0]);
      return 2;
    }
  }
  return 0;
}
