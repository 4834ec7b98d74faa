// What a reading process's memory grows by when it reads a SQLite store of 100,000 parameters of
// 24-byte values (100 groups of 1,000): `fill FILE` writes them; `read FILE [CACHE-BYTES]` opens
// the store in a fresh process (keeping at most CACHE-BYTES of answers, the default bound without
// it), reads every parameter twice and lists every group, and prints the process's resident set
// (VmRSS) after each step. Not part of the build; BENCHMARKS.md ("Durable reads from memory") has
// the commands.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <string>

#include "SqliteBackend.h"

namespace {

constexpr int kGroups = 100;
constexpr int kPerGroup = 1000;

std::string groupPath(int group) { return "/vesk/rss/g" + std::to_string(group) + "/"; }

std::string paramPath(int group, int index) {
  return groupPath(group) + "param-" + std::to_string(index);
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: reader_rss_probe fill|read FILE [CACHE-BYTES]\n");
    return 2;
  }
  const std::string mode = argv[1];
  VeskSetting::SqliteOptions options;
  if (argc > 3) options.readCacheBytes = std::strtoull(argv[3], nullptr, 10);
  const long atStart = residentKiB();
  std::shared_ptr<VeskSetting::SqliteBackend> store;
  if (VeskSetting::SqliteBackend::open(argv[2], store, options) != 0) return 1;
  if (mode == "fill") {
    std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
    if (store->beginBatch(batch) != 0) return 1;
    for (int group = 0; group < kGroups; ++group) {
      for (int index = 0; index < kPerGroup; ++index) {
        if (batch->modParam(paramPath(group, index), {{"value", "value-000042-abcdefghij"}}) != 0) {
          return 1;
        }
      }
    }
    return batch->commit() == 0 ? 0 : 1;
  }
  const long opened = residentKiB();
  for (int pass = 1; pass <= 2; ++pass) {
    for (int group = 0; group < kGroups; ++group) {
      for (int index = 0; index < kPerGroup; ++index) {
        std::string value;
        if (store->getParamValue(paramPath(group, index), value) != 0) return 1;
      }
    }
    std::printf("after read pass %d: VmRSS %ld KiB\n", pass, residentKiB());
  }
  for (int group = 0; group < kGroups; ++group) {
    std::list<std::string> names, values;
    if (store->getGroupParams(groupPath(group), names, values) != 0) return 1;
  }
  std::printf("at start %ld KiB, store opened %ld KiB, after listing every group %ld KiB\n",
              atStart, opened, residentKiB());
  return 0;
}
