// ConnectionPool: the connections of one backend. A request leases one for its duration, so no
// two requests share a handle, and gives it back for later requests to reuse its open links.
// Thread-safe.

#ifndef VESK_SETTING_ETCD_CONNECTION_POOL_H_
#define VESK_SETTING_ETCD_CONNECTION_POOL_H_

#include <memory>
#include <vector>

#include "EtcdConnection.h"
#include "EtcdOptions.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace VeskSetting {
namespace etcd {

class ConnectionPool {
 public:
  explicit ConnectionPool(const EtcdOptions& options) : options_(options) {}

  class Lease {
   public:
    Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    ~Lease() { pool_.giveBack(std::move(connection_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    explicit operator bool() const { return connection_ != nullptr; }
    Connection& operator*() const { return *connection_; }

   private:
    ConnectionPool& pool_;
    std::unique_ptr<Connection> connection_;
  };

  // An idle connection, or a new one; an empty lease when none can be made.
  Lease acquire() EXCLUDES(mutex_);

 private:
  void giveBack(std::unique_ptr<Connection> connection) noexcept EXCLUDES(mutex_);

  const EtcdOptions& options_;  // owned by the client, which outlives the pool
  Mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_ GUARDED_BY(mutex_);
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_CONNECTION_POOL_H_
