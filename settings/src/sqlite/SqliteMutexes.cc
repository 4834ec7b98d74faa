#include "SqliteMutexes.h"

#include <pthread.h>

#include <cstdlib>

namespace VeskSetting {
namespace sqlite {
namespace {

struct Mutex {
  pthread_mutex_t handle;
};

// SQLite's static mutexes, SQLITE_MUTEX_STATIC_MAIN to SQLITE_MUTEX_STATIC_VFS3.
constexpr int kFirstStatic = SQLITE_MUTEX_STATIC_MAIN;
constexpr int kStatics = SQLITE_MUTEX_STATIC_VFS3 - kFirstStatic + 1;
Mutex statics[kStatics];

Mutex* of(sqlite3_mutex* mutex) { return reinterpret_cast<Mutex*>(mutex); }

// Answers 0 or an errno value, as pthread_mutex_init does.
int initialise(Mutex& mutex, int kind) {
  pthread_mutexattr_t attributes;
  int rc = pthread_mutexattr_init(&attributes);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&attributes, kind);
  if (rc == 0) rc = pthread_mutex_init(&mutex.handle, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return rc;
}

int start() {
  int made = 0;
  while (made < kStatics && initialise(statics[made], PTHREAD_MUTEX_DEFAULT) == 0) ++made;
  if (made == kStatics) return SQLITE_OK;
  while (made-- > 0) pthread_mutex_destroy(&statics[made].handle);
  return SQLITE_NOMEM;
}

int stop() {
  for (Mutex& mutex : statics) pthread_mutex_destroy(&mutex.handle);
  return SQLITE_OK;
}

sqlite3_mutex* allocate(int type) {
  if (type >= kFirstStatic && type < kFirstStatic + kStatics) {
    return reinterpret_cast<sqlite3_mutex*>(&statics[type - kFirstStatic]);
  }
  if (type != SQLITE_MUTEX_FAST && type != SQLITE_MUTEX_RECURSIVE) return nullptr;
  // Not from sqlite3_malloc, which starts SQLite and would wait for the start that calls this.
  auto* made = static_cast<Mutex*>(std::malloc(sizeof(Mutex)));
  if (made == nullptr) return nullptr;
  const int kind =
      type == SQLITE_MUTEX_RECURSIVE ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ADAPTIVE_NP;
  if (initialise(*made, kind) != 0) {
    std::free(made);
    return nullptr;
  }
  return reinterpret_cast<sqlite3_mutex*>(made);
}

// Only mutexes that allocate made are released; SQLite never releases a static one.
void release(sqlite3_mutex* mutex) {
  pthread_mutex_destroy(&of(mutex)->handle);
  std::free(of(mutex));
}

void enter(sqlite3_mutex* mutex) { pthread_mutex_lock(&of(mutex)->handle); }

int tryEnter(sqlite3_mutex* mutex) {
  return pthread_mutex_trylock(&of(mutex)->handle) == 0 ? SQLITE_OK : SQLITE_BUSY;
}

void leave(sqlite3_mutex* mutex) { pthread_mutex_unlock(&of(mutex)->handle); }

}  // namespace

sqlite3_mutex_methods* spinningMutexes() {
  // SQLite's checks of who holds a mutex run in its debugging builds only, and may be absent.
  static sqlite3_mutex_methods methods = {start,    stop,  allocate, release, enter,
                                          tryEnter, leave, nullptr,  nullptr};
  return &methods;
}

}  // namespace sqlite
}  // namespace VeskSetting
