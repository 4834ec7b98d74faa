// A process that opens a SQLite store after SQLite was left alone, configured by the store for
// many readers, started by the host, or given an allocator or mutexes of the host's own (the
// last three then ask the store to configure SQLite for many readers too), and writes and reads
// one parameter; prints SQLite's count of the memory in use, how many allocations the host's
// allocator served, how many mutexes the host's mutex methods made, and what the request to
// configure SQLite answered (-1 when none was made), as "USED ALLOCATIONS MUTEXES CONFIGURED".
// Usage: sqlite_start_probe alone|many-readers|host-started|host-allocator|host-mutexes FILE.
// Exit status 0 when every call succeeded.

#include <pthread.h>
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

// Mutexes of the host's own: every one a recursive POSIX mutex, which serves every kind.
std::atomic<long> hostMutexes{0};
pthread_mutex_t hostStatics[SQLITE_MUTEX_STATIC_VFS3 + 1];

int startMutexes() { return SQLITE_OK; }
int endMutexes() { return SQLITE_OK; }

void initialiseRecursive(pthread_mutex_t& mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

sqlite3_mutex* allocateMutex(int type) {
  ++hostMutexes;
  if (type > SQLITE_MUTEX_RECURSIVE) return reinterpret_cast<sqlite3_mutex*>(&hostStatics[type]);
  auto* made = new pthread_mutex_t;
  initialiseRecursive(*made);
  return reinterpret_cast<sqlite3_mutex*>(made);
}
void freeMutex(sqlite3_mutex* mutex) {
  auto* handle = reinterpret_cast<pthread_mutex_t*>(mutex);
  pthread_mutex_destroy(handle);
  delete handle;
}
void enterMutex(sqlite3_mutex* mutex) {
  pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(mutex));
}
int tryMutex(sqlite3_mutex* mutex) {
  return pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t*>(mutex)) == 0 ? SQLITE_OK
                                                                               : SQLITE_BUSY;
}
void leaveMutex(sqlite3_mutex* mutex) {
  pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(mutex));
}

bool installHostMutexes() {
  for (int type = SQLITE_MUTEX_STATIC_MAIN; type <= SQLITE_MUTEX_STATIC_VFS3; ++type) {
    initialiseRecursive(hostStatics[type]);
  }
  static sqlite3_mutex_methods methods = {startMutexes, endMutexes, allocateMutex,
                                          freeMutex,    enterMutex, tryMutex,
                                          leaveMutex,   nullptr,    nullptr};
  return sqlite3_config(SQLITE_CONFIG_MUTEX, &methods) == SQLITE_OK;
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
  } else if (mode == "host-mutexes") {
    ready = installHostMutexes();
  } else if (mode != "alone" && mode != "many-readers") {
    return 2;
  }
  if (!ready) return 3;
  const int configured =
      mode == "alone" ? -1 : VeskSetting::SqliteBackend::configureSqliteForManyReaders();
  std::shared_ptr<VeskSetting::SqliteBackend> store;
  if (VeskSetting::SqliteBackend::open(argv[2], store) != VeskSetting::kStoreOk) return 4;
  std::string value;
  if (store->modParam("/vesk/probe/name", {{"value", "written"}}) != VeskSetting::kStoreOk ||
      store->getParamValue("/vesk/probe/name", value) != VeskSetting::kStoreOk ||
      value != "written") {
    return 5;
  }
  std::printf("%lld %ld %ld %d\n", static_cast<long long>(sqlite3_memory_used()),
              hostAllocations.load(), hostMutexes.load(), configured);
  return 0;
}
