// ConnectionPool: the connections of one backend. A request leases one for its duration, so no
// two requests share a handle, and gives it back for later requests to reuse its open links.
// Thread-safe.

#ifndef VESK_SETTING_ETCD_CONNECTION_POOL_H_
#define VESK_SETTING_ETCD_CONNECTION_POOL_H_

#include <memory>
#include <mutex>
#include <vector>

#include "EtcdConnection.h"
#include "EtcdOptions.h"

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
  Lease acquire();

 private:
  void giveBack(std::unique_ptr<Connection> connection) noexcept;

  const EtcdOptions& options_;  // owned by the client, which outlives the pool
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_CONNECTION_POOL_H_
