// EtcdOptions: how an EtcdBackend reaches its cluster. A plain value: the backend copies it.
//
// TLS is used as soon as caFile or certFile is set; the server's certificate is then always
// verified (against caFile, or the system's authorities when caFile is empty). With user set, the
// backend authenticates as that user with the password held in passwordFile, which it reads each
// time it needs a token and forgets right after; the password itself is never part of the options.

#ifndef VESK_SETTING_ETCD_OPTIONS_H_
#define VESK_SETTING_ETCD_OPTIONS_H_

#include <string>
#include <vector>

namespace VeskSetting {

struct EtcdOptions {
  // "HOST:PORT" of each member's client URL, tried in this order; a request that cannot be
  // delivered to one (connect failure, timeout) goes to the next.
  std::vector<std::string> endpoints;

  long connectTimeoutMs = 2000;  // bound on connecting to one endpoint
  long requestTimeoutMs = 5000;  // bound on one request to one endpoint, connecting included

  std::string caFile;    // PEM authorities that sign the members' certificates
  std::string certFile;  // PEM client certificate (with no CommonName when etcd has auth on)
  std::string keyFile;   // PEM key of certFile, when certFile does not hold it

  std::string user;          // etcd user; empty: no authentication
  std::string passwordFile;  // file whose content (one trailing newline dropped) is the password

  int listPageSize = 500;  // entries a listing reads per request
};

}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_OPTIONS_H_
