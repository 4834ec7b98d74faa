/*
 * Lends connections out one per lease: acquire takes the idle connection returned last or opens
 * another, and the lease's destructor hands it back through giveBack.
 */
#include "EtcdConnectionPool.h"

#include <new>
#include <utility>

namespace VeskSetting {
namespace etcd {

ConnectionPool::Lease ConnectionPool::acquire() {
  {
    MutexLock lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
  }
  // The lock is released by now, so opening a connection does not hold up other threads.
  return Lease(*this, Connection::open(options_));
}

void ConnectionPool::giveBack(std::unique_ptr<Connection> connection) noexcept {
  // An empty lease gives back null, which must not enter idle_.
  if (!connection) return;
  MutexLock lock(mutex_);
  try {
    idle_.push_back(std::move(connection));
  } catch (const std::bad_alloc&) {
    // Not kept, then: the connection closes here.
  }
}

}  // namespace etcd
}  // namespace VeskSetting
