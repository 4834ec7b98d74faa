/*
 * Puts a thin layer between SQLite and its allocator and file system that forwards every call,
 * except that a chosen one can be made to fail. installSqliteFaults must succeed before anything
 * else starts SQLite; it saves the real allocator and VFS, to which the wrappers then forward. The
 * two FailNth classes hold no countdown of their own: they arm, disarm and read the atomics of the
 * whole process, so only one object of each class can be in use at a time. Each countdown drops by
 * one per counted call, and the call that takes it from 1 to 0 fails.
 */
#include "SqliteFaults.h"

#include <sqlite3.h>

#include <atomic>

namespace vesk_test {
namespace {

// --- Memory ---------------------------------------------------------------------------------

sqlite3_mem_methods realMemory;
std::atomic<long> allocationCountdown{0};  // 0: disarmed; n > 0: the n-th request from now fails
std::atomic<bool> allocationFailed{false};

// Counts one request and answers whether it must fail. With a countdown of 3, two requests pass (3
// to 2, 2 to 1) and the third takes it to 0 and fails; at 0 the loop is skipped, so later requests
// succeed again.
bool failThisAllocation() {
  long left = allocationCountdown.load(std::memory_order_relaxed);
  while (left > 0) {
    // A failed exchange puts the current count into left, so the loop tries again with it. Of
    // several threads, just the one that moves 1 to 0 sees the failure.
    if (allocationCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left > 1) return false;
      allocationFailed.store(true, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

void* faultyMalloc(int size) { return failThisAllocation() ? nullptr : realMemory.xMalloc(size); }
void faultyFree(void* block) { realMemory.xFree(block); }
// A resize counts as a request of its own. When it fails, the real allocator isn't called, so the
// old block stays valid and still belongs to SQLite.
void* faultyRealloc(void* block, int size) {
  return failThisAllocation() ? nullptr : realMemory.xRealloc(block, size);
}
int faultySize(void* block) { return realMemory.xSize(block); }
int faultyRoundup(int size) { return realMemory.xRoundup(size); }
// SQLite passes the pAppData of the faulty table, which is null; the real allocator must get its
// own instead.
int faultyInit(void*) { return realMemory.xInit(realMemory.pAppData); }
void faultyShutdown(void*) { realMemory.xShutdown(realMemory.pAppData); }

const sqlite3_mem_methods kFaultyMemory = {faultyMalloc,  faultyFree, faultyRealloc,  faultySize,
                                           faultyRoundup, faultyInit, faultyShutdown, nullptr};

// --- Files ----------------------------------------------------------------------------------

enum Kind { kRead, kWrite, kSync, kTruncate, kKinds };
// Both tables are indexed by Kind and must keep its order; kKinds, the last enumerator, gives
// their length.
constexpr const char* kKindNames[kKinds] = {"read", "write", "sync", "truncate"};
// These are extended codes, whose low byte is the general SQLITE_IOERR: SQLITE_IOERR_READ is 10 +
// 256 = 266.
constexpr int kKindErrors[kKinds] = {SQLITE_IOERR_READ, SQLITE_IOERR_WRITE, SQLITE_IOERR_FSYNC,
                                     SQLITE_IOERR_TRUNCATE};

std::atomic<long> callCountdown{0};  // 0: disarmed; n > 0: the n-th call from now fails
std::atomic<bool> persistent{false};
std::atomic<bool> failingAll{false};  // a persistent failure has begun
// Like failedKindBits, this outlives reset() and is cleared when the next FailNthFileCall is made,
// so a run can stop its faults early and still tell that one was met.
std::atomic<bool> callFailed{false};
std::atomic<unsigned> failedKindBits{0};

// Counts one file call and answers whether it must fail. For the calls read, read, write, sync and
// n = 3, a transient fault fails the write alone; a persistent one fails the write and the sync.
bool failThisCall(Kind kind) {
  // Once a persistent failure has begun, the loop is passed over: the countdown is already 0 and
  // would let the call through.
  bool fail = failingAll.load(std::memory_order_relaxed);
  long left = callCountdown.load(std::memory_order_relaxed);
  while (!fail && left > 0) {
    if (callCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left > 1) return false;
      callFailed.store(true, std::memory_order_relaxed);
      if (persistent.load(std::memory_order_relaxed)) failingAll.store(true);
      fail = true;
    }
  }
  // Records later failures of a persistent fault too, not just the first one.
  if (fail) failedKindBits.fetch_or(1u << kind, std::memory_order_relaxed);
  return fail;
}

sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs faultyVfs;

// An open file of the faulty VFS: its own header, then the real VFS's file in the same block.
struct FaultyFile {
  // Must stay the first member: SQLite holds a pointer to it, which realOf casts back to the whole
  // FaultyFile.
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<FaultyFile*>(file)->real; }
const sqlite3_io_methods& realMethodsOf(sqlite3_file* file) { return *realOf(file)->pMethods; }

int fileClose(sqlite3_file* file) { return realMethodsOf(file).xClose(realOf(file)); }
// As in the three other counted calls, an injected failure returns before the real file is
// touched, so a failed write leaves no partial data behind.
int fileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (failThisCall(kRead)) return kKindErrors[kRead];
  return realMethodsOf(file).xRead(realOf(file), buffer, amount, offset);
}
int fileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  if (failThisCall(kWrite)) return kKindErrors[kWrite];
  return realMethodsOf(file).xWrite(realOf(file), buffer, amount, offset);
}
int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
  if (failThisCall(kTruncate)) return kKindErrors[kTruncate];
  return realMethodsOf(file).xTruncate(realOf(file), size);
}
int fileSync(sqlite3_file* file, int flags) {
  if (failThisCall(kSync)) return kKindErrors[kSync];
  return realMethodsOf(file).xSync(realOf(file), flags);
}
int fileSize(sqlite3_file* file, sqlite3_int64* size) {
  return realMethodsOf(file).xFileSize(realOf(file), size);
}
int fileLock(sqlite3_file* file, int lock) { return realMethodsOf(file).xLock(realOf(file), lock); }
int fileUnlock(sqlite3_file* file, int lock) {
  return realMethodsOf(file).xUnlock(realOf(file), lock);
}
int fileCheckReservedLock(sqlite3_file* file, int* out) {
  return realMethodsOf(file).xCheckReservedLock(realOf(file), out);
}
int fileControl(sqlite3_file* file, int op, void* argument) {
  return realMethodsOf(file).xFileControl(realOf(file), op, argument);
}
int fileSectorSize(sqlite3_file* file) { return realMethodsOf(file).xSectorSize(realOf(file)); }
int fileDeviceCharacteristics(sqlite3_file* file) {
  return realMethodsOf(file).xDeviceCharacteristics(realOf(file));
}
// Accesses to the mapped memory are plain loads and stores that pass no wrapper, so they are not
// fault points.
int fileShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return realMethodsOf(file).xShmMap(realOf(file), page, size, extend, out);
}
int fileShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return realMethodsOf(file).xShmLock(realOf(file), offset, n, flags);
}
void fileShmBarrier(sqlite3_file* file) { realMethodsOf(file).xShmBarrier(realOf(file)); }
int fileShmUnmap(sqlite3_file* file, int deleteFlag) {
  return realMethodsOf(file).xShmUnmap(realOf(file), deleteFlag);
}
// Memory-mapped reads would pass by xRead, so the faulty files offer none.
int fileFetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  // Success with a null pointer tells SQLite that no mapping is available, and it falls back to
  // xRead, where the call is counted.
  return SQLITE_OK;
}
int fileUnfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

const sqlite3_io_methods kFaultyFileMethods = {3,
                                               fileClose,
                                               fileRead,
                                               fileWrite,
                                               fileTruncate,
                                               fileSync,
                                               fileSize,
                                               fileLock,
                                               fileUnlock,
                                               fileCheckReservedLock,
                                               fileControl,
                                               fileSectorSize,
                                               fileDeviceCharacteristics,
                                               fileShmMap,
                                               fileShmLock,
                                               fileShmBarrier,
                                               fileShmUnmap,
                                               fileFetch,
                                               fileUnfetch};

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* faulty = reinterpret_cast<FaultyFile*>(file);
  // The real file starts right behind the header; the room for it comes from the szOsFile set in
  // installSqliteFaults.
  faulty->real = reinterpret_cast<sqlite3_file*>(faulty + 1);
  const int rc = realVfs->xOpen(realVfs, name, faulty->real, flags, outFlags);
  // SQLite closes a file only when its methods are set, and so must the real file be.
  faulty->base.pMethods = faulty->real->pMethods != nullptr ? &kFaultyFileMethods : nullptr;
  return rc;
}
// Deletions, like opens and lookups, are forwarded uncounted and so don't shift the number of a
// fault point.
int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) {
  return realVfs->xDelete(realVfs, name, syncDir);
}
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return realVfs->xAccess(realVfs, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return realVfs->xFullPathname(realVfs, name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return realVfs->xDlOpen(realVfs, name); }
void vfsDlError(sqlite3_vfs*, int size, char* out) { realVfs->xDlError(realVfs, size, out); }
void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return realVfs->xDlSym(realVfs, handle, symbol);
}
void vfsDlClose(sqlite3_vfs*, void* handle) { realVfs->xDlClose(realVfs, handle); }
int vfsRandomness(sqlite3_vfs*, int size, char* out) {
  return realVfs->xRandomness(realVfs, size, out);
}
int vfsSleep(sqlite3_vfs*, int microseconds) { return realVfs->xSleep(realVfs, microseconds); }
int vfsCurrentTime(sqlite3_vfs*, double* out) { return realVfs->xCurrentTime(realVfs, out); }
int vfsGetLastError(sqlite3_vfs*, int size, char* out) {
  return realVfs->xGetLastError(realVfs, size, out);
}
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return realVfs->xCurrentTimeInt64(realVfs, out);
}

}  // namespace

bool installSqliteFaults() {
  // The real table must be fetched before it is replaced; otherwise realMemory would hold the
  // faulty functions, which would call themselves without end. sqlite3_config refuses both steps
  // once SQLite is initialized.
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &realMemory) != SQLITE_OK) return false;
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &kFaultyMemory) != SQLITE_OK) return false;
  if (sqlite3_initialize() != SQLITE_OK) return false;
  // Looked up before the faulty VFS is registered as the default, since a null name asks for the
  // default one.
  realVfs = sqlite3_vfs_find(nullptr);
  // xCurrentTimeInt64, which is forwarded below, exists from version 2 of the VFS structure on.
  if (realVfs == nullptr || realVfs->iVersion < 2) return false;
  faultyVfs = sqlite3_vfs{};
  faultyVfs.iVersion = 2;
  faultyVfs.szOsFile = static_cast<int>(sizeof(FaultyFile)) + realVfs->szOsFile;
  faultyVfs.mxPathname = realVfs->mxPathname;
  faultyVfs.zName = "vesk-faulty";
  faultyVfs.xOpen = vfsOpen;
  faultyVfs.xDelete = vfsDelete;
  faultyVfs.xAccess = vfsAccess;
  faultyVfs.xFullPathname = vfsFullPathname;
  faultyVfs.xDlOpen = vfsDlOpen;
  faultyVfs.xDlError = vfsDlError;
  faultyVfs.xDlSym = vfsDlSym;
  faultyVfs.xDlClose = vfsDlClose;
  faultyVfs.xRandomness = vfsRandomness;
  faultyVfs.xSleep = vfsSleep;
  faultyVfs.xCurrentTime = vfsCurrentTime;
  faultyVfs.xGetLastError = vfsGetLastError;
  faultyVfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
  // The 1 makes it the default, so connections that name no VFS go through it. SQLite keeps the
  // pointer, which is why faultyVfs is a static object.
  return sqlite3_vfs_register(&faultyVfs, 1) == SQLITE_OK;
}

// Clears the result of the run before, then arms; an n of 0 or less leaves the countdown disarmed.
FailNthSqliteAllocation::FailNthSqliteAllocation(long n) {
  allocationFailed.store(false);
  allocationCountdown.store(n > 0 ? n : 0);
}

FailNthSqliteAllocation::~FailNthSqliteAllocation() { allocationCountdown.store(0); }

bool FailNthSqliteAllocation::happened() const { return allocationFailed.load(); }

// The countdown is stored last, so that the mode and the cleared results are in place before a
// call can fail.
FailNthFileCall::FailNthFileCall(long n, IoFaultMode mode) {
  reset();
  callFailed.store(false);
  failedKindBits.store(0);
  persistent.store(mode == IoFaultMode::kPersistent);
  callCountdown.store(n > 0 ? n : 0);
}

FailNthFileCall::~FailNthFileCall() { reset(); }

// Both stores are needed: the first drops a fault still to come, the second ends a persistent
// failure under way.
void FailNthFileCall::reset() {
  callCountdown.store(0);
  failingAll.store(false);
}

bool FailNthFileCall::happened() const { return callFailed.load(); }

// Names come in the order of Kind, not of failure, each at most once: a sync and then a write set
// bits 4 and 2, and the answer is "write sync".
std::string FailNthFileCall::failedKinds() const {
  std::string kinds;
  const unsigned bits = failedKindBits.load();
  for (int kind = 0; kind < kKinds; ++kind) {
    if ((bits & (1u << kind)) == 0) continue;
    if (!kinds.empty()) kinds += ' ';
    kinds += kKindNames[kind];
  }
  return kinds;
}

}  // namespace vesk_test
