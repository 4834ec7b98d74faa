// Client: the requests of one backend to its cluster's JSON gateway. A request goes to the member
// that answered last and, when a member cannot serve it (unreachable, timed out, no leader), to
// each next one in turn, once; a change that may have reached a member is never sent again (see
// Delivery). With a user configured it holds an authentication token, shared by all requests and
// renewed when the cluster no longer takes it. Thread-safe.

#ifndef VESK_SETTING_ETCD_CLIENT_H_
#define VESK_SETTING_ETCD_CLIENT_H_

#include <atomic>
#include <string>
#include <vector>

#include "EtcdConnectionPool.h"
#include "EtcdFailure.h"
#include "EtcdOptions.h"
#include "EtcdRequests.h"
#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace VeskSetting {
namespace etcd {

// Whether a request may be sent again after a member may have received it without its answer
// reaching the client (it timed out, the link broke once the request was out, the member answered
// that it timed out or lost its leader): such a member may still apply it.
enum class Delivery {
  // A read, or a change whose second sending cannot take effect twice (a transaction whose
  // compares the first sending makes fail): it goes on to the next member.
  kRepeatable,
  // A change that would take effect again: it goes to the next member only when the one before
  // surely did not receive it (no connection could be made). Otherwise the call answers
  // kStoreTimeout or kStoreUnavailable, saying that the change may or may not have been applied,
  // and the client's next request starts at the next member. It always goes over a connection
  // made for it, so that libcurl cannot send it again either.
  kAtMostOnce,
};

class Client {
 public:
  explicit Client(const EtcdOptions& options);

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Posts request to the gateway path (one of the k...Path constants), as delivery allows.
  // kStoreOk with the answer in answer; otherwise a StoreCode, or kRevisionCompacted, with answer
  // unspecified and the reason in the outcome's detail.
  Status call(const char* path, const Json& request, Json& answer,
              Delivery delivery = Delivery::kRepeatable);

  // For a request the client does not send itself (a watch stream): the authentication token,
  // empty without a user; a renewed one when stale is the token the cluster no longer took. The
  // outcome of the authentication that this may need.
  Status token(std::string& token, const std::string& stale = std::string()) EXCLUDES(tokenMutex_);

  const EtcdOptions& options() const { return options_; }

 private:
  Status send(Connection& connection, const char* path, const std::string& body,
              const std::string& token, Delivery delivery, Json& answer);
  Status authenticate(Connection& connection, std::string& token) EXCLUDES(tokenMutex_);
  std::string currentToken() EXCLUDES(tokenMutex_);
  void forgetToken(const std::string& token) EXCLUDES(tokenMutex_);

  const EtcdOptions options_;
  const bool tls_;
  std::vector<std::string> baseUrls_;  // "http[s]://HOST:PORT", one per endpoint
  ConnectionPool pool_;
  std::atomic<std::size_t> preferred_{0};  // the endpoint that answered last
  Mutex tokenMutex_;
  std::string token_ GUARDED_BY(tokenMutex_);  // empty: none yet
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_CLIENT_H_
