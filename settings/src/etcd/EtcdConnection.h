// Connection: one libcurl handle and the connections it keeps open, used by one request at a
// time. It posts JSON to a member's gateway within the configured bounds, over TLS when set up so.

#ifndef VESK_SETTING_ETCD_CONNECTION_H_
#define VESK_SETTING_ETCD_CONNECTION_H_

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EtcdOptions.h"

namespace VeskSetting {
namespace etcd {

// Sets on handle what every exchange with a member shares, the watch stream's too: no signals,
// the connect bound of options, http and https only, no redirects, no proxy, TCP keep-alive, and
// the TLS files of options. False when libcurl refuses one.
bool setMemberOptions(CURL* handle, const EtcdOptions& options);

// Whether options set up TLS (a CA or a client certificate), and the base url of each of their
// endpoints ("http[s]://HOST:PORT"), in their order.
bool usesTls(const EtcdOptions& options);
std::vector<std::string> memberUrls(const EtcdOptions& options);

class Connection {
 public:
  // Null when libcurl cannot make a handle.
  static std::unique_ptr<Connection> open(const EtcdOptions& options);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Posts body to url with the token, if any, as its authorization. On CURLE_OK, status and
  // answer hold the HTTP status and body of the answer; otherwise errorText() says what failed.
  // With fresh, the request goes over a connection made for it: libcurl sends a request again,
  // on a new connection, when a connection it reused dies before any byte of the answer came
  // back, which for a change that reached the member would apply it twice; it never does so for
  // a connection it has just made. Raises std::bad_alloc when the answer cannot be held.
  CURLcode post(const std::string& url, std::string_view body, const std::string& token, bool fresh,
                long& status, std::string& answer);

  const char* errorText() const { return error_; }

  // After a failed post: whether it failed before any byte of the request went out (no
  // connection was made, or none was ready to carry it), so that no member received it.
  bool sentNothing() const { return sentNothing_; }

  // After a request over TLS was cut off: whether the member at url refuses this client's TLS
  // credentials. A member that speaks TLS 1.3 judges the client's certificate only once the client
  // has finished its side of the handshake, so its refusal can arrive as a link reset while the
  // request goes out. A fresh handshake capped at TLS 1.2, made for this question alone, gets the
  // verdict within the handshake.
  bool refusesCredentials(const std::string& url);

 private:
  explicit Connection(CURL* handle);
  bool configure(const EtcdOptions& options);
  static std::size_t collect(char* data, std::size_t size, std::size_t count, void* target);

  struct Answer {
    std::string* body;
    bool outOfMemory;
  };

  CURL* handle_;
  char error_[CURL_ERROR_SIZE];
  Answer answer_;
  bool sentNothing_ = false;
};

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_CONNECTION_H_
