// A host whose static object uses the process-wide store from its destructor, which runs after
// main has returned. main makes the store's first use, so the store comes into being after that
// object; a store destroyed at exit would be gone before the destructor runs.
//
// main writes its one argument to /vesk/exit/from-main. The destructor reads it back, writes
// /vesk/exit/from-destructor and reads that. Each call prints one line: its code, a tab, and the
// value read (for a read) or the calling thread's last error (for a failure). A store that is
// gone can leave the destructor waiting on a lock for ever; an alarm ends the process then.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "Setting.h"

namespace {

using VeskSetting::Setting;

void print(int code, const std::string& text) {
  std::printf("%d\t%s\n", code, code == 0 ? text.c_str() : Setting::lastError().c_str());
}

struct LastWords {
  LastWords() = default;
  LastWords(const LastWords&) = delete;
  LastWords& operator=(const LastWords&) = delete;
  ~LastWords() {
    Setting* store = Setting::instance();
    std::string fromMain;
    print(store->getParamValue("/vesk/exit/from-main", fromMain), fromMain);
    print(store->modParam("/vesk/exit/from-destructor", {{"value", "at exit"}}), "");
    std::string fromDestructor;
    print(store->getParamValue("/vesk/exit/from-destructor", fromDestructor), fromDestructor);
    std::fflush(stdout);
  }
};

LastWords lastWords;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s VALUE\n", argv[0]);
    return 2;
  }
  alarm(60);
  print(Setting::instance()->modParam("/vesk/exit/from-main", {{"value", argv[1]}}), "");
  std::fflush(stdout);
  return 0;
}
