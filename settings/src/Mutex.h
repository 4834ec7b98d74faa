// Mutex and its scoped locks: std::mutex as a lock that clang's thread-safety analysis knows
// (libstdc++'s own is not annotated), so that members marked GUARDED_BY one are checked. Same
// cost and rules as std::mutex. Internal to the settings library.

#ifndef VESK_SETTING_MUTEX_H_
#define VESK_SETTING_MUTEX_H_

#include <mutex>

#include "ThreadAnnotations.h"

namespace VeskSetting {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class UniqueLock;
  std::mutex mutex_;
};

// Holds mutex for its lifetime.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Holds mutex for its lifetime, in a form that a std::condition_variable waits on. A wait gives
// the mutex back and takes it again before it returns, which the analysis, seeing the lock held
// throughout, rightly takes for no change.
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~UniqueLock() RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  std::unique_lock<std::mutex>& forWaiting() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_MUTEX_H_
