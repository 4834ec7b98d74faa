// A process that opens a SQLite store after SQLite was left alone, started by the host, or given
// an allocator of the host's own, and writes and reads one parameter; prints SQLite's count of
// the memory in use and how many allocations the host's allocator served, as "USED CALLS".
// Usage: sqlite_start_probe alone|host-started|host-allocator FILE. Exit status 0 when every call
// succeeded.

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "Setting.h"
#include "SqliteBackend.h"

namespace {

sqlite3_mem_methods realMemory;
std::atomic<long> hostAllocations{0};

void* countedMalloc(int bytes) {
  ++hostAllocations;
  return realMemory.xMalloc(bytes);
}

void* countedRealloc(void* block, int bytes) {
  ++hostAllocations;
  return realMemory.xRealloc(block, bytes);
}

bool installHostAllocator() {
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &realMemory) != SQLITE_OK) return false;
  static sqlite3_mem_methods counted;
  counted = realMemory;
  counted.xMalloc = countedMalloc;
  counted.xRealloc = countedRealloc;
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &counted) == SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  bool ready = true;
  if (mode == "host-started") {
    ready = sqlite3_initialize() == SQLITE_OK;
  } else if (mode == "host-allocator") {
    ready = installHostAllocator();
  } else if (mode != "alone") {
    return 2;
  }
  if (!ready) return 3;
  std::shared_ptr<VeskSetting::SqliteBackend> store;
  if (VeskSetting::SqliteBackend::open(argv[2], store) != VeskSetting::kStoreOk) return 4;
  std::string value;
  if (store->modParam("/vesk/probe/name", {{"value", "written"}}) != VeskSetting::kStoreOk ||
      store->getParamValue("/vesk/probe/name", value) != VeskSetting::kStoreOk ||
      value != "written") {
    return 5;
  }
  std::printf("%lld %ld\n", static_cast<long long>(sqlite3_memory_used()), hostAllocations.load());
  return 0;
}
