// etcd_peer ENDPOINT SELF OTHER COUNT: one of two processes that share a cluster through
// different members. Writes COUNT parameters under /vesk/peers/SELF/ through ENDPOINT alone, then
// waits (a bounded time) until it reads all of OTHER's under /vesk/peers/OTHER/ through the same
// member. Exits 0 when it did both, 1 otherwise, saying why on standard error.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <thread>

#include "EtcdBackend.h"

namespace {

std::string valueOf(const std::string& peer, int index) {
  return peer + " wrote " + std::to_string(index);
}

bool sawAll(VeskSetting::EtcdBackend& backend, const std::string& other, int count) {
  std::list<std::string> names, values;
  if (backend.getGroupParams("/vesk/peers/" + other + "/", names, values) != 0) return false;
  if (static_cast<int>(names.size()) != count) return false;
  for (int i = 0; i < count; ++i) {
    std::string value;
    if (backend.getParamValue("/vesk/peers/" + other + "/k" + std::to_string(i), value) != 0 ||
        value != valueOf(other, i)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: etcd_peer ENDPOINT SELF OTHER COUNT\n");
    return 2;
  }
  const std::string self = argv[2];
  const std::string other = argv[3];
  const int count = std::atoi(argv[4]);
  VeskSetting::EtcdOptions options;
  options.endpoints = {argv[1]};
  VeskSetting::EtcdBackend backend(options);
  for (int i = 0; i < count; ++i) {
    const int code = backend
                         .modParam("/vesk/peers/" + self + "/k" + std::to_string(i),
                                   {{"value", valueOf(self, i)}})
                         .code();
    if (code != 0) {
      std::fprintf(stderr, "%s: write %d answered %d\n", self.c_str(), i, code);
      return 1;
    }
  }
  for (int round = 0; round < 300; ++round) {
    if (sawAll(backend, other, count)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "%s: did not see all of %s's writes within 30 s\n", self.c_str(),
               other.c_str());
  return 1;
}
