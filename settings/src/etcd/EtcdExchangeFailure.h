// What a failed exchange with one member means: the store code it answers, and whether the
// request goes on to the next member, or to a fresh authentication token first. Pure functions.

#ifndef VESK_SETTING_ETCD_EXCHANGE_FAILURE_H_
#define VESK_SETTING_ETCD_EXCHANGE_FAILURE_H_

#include <curl/curl.h>

#include <string_view>

#include "EtcdRequests.h"

namespace VeskSetting {
namespace etcd {

// Codes of the exchange that never leave the etcd client or the backend.
enum InternalCode : int {
  kTokenExpired = -1,      // the token was refused: authenticate again, then repeat
  kRevisionCompacted = -2  // the revision a listing reads at is gone: start the listing again
};

struct ExchangeFailure {
  int code;                      // a StoreCode or an InternalCode
  bool tryNext;                  // the member could not serve the request; another one may
  const char* advice = nullptr;  // what to change for the request to pass, for the error text
};

// curl could not complete the exchange; errorText is curl's error buffer.
ExchangeFailure classifyTransportFailure(CURLcode result, std::string_view errorText);

// Whether a failed TLS handshake or read was the peer refusing the client's credentials: an
// alert about certificates or access, as OpenSSL words it in curl's error text.
bool isCredentialRefusal(CURLcode result, std::string_view errorText);

// The gateway answered with an HTTP status other than 200. body is the answer's JSON, or
// discarded when it was none, in which case rawBody holds it as it came. A request larger than
// the member takes, or with more operations, answers kStoreFailed with advice that names the
// member's limit: it fails the same way however long the client waits. kStoreBusy is kept for a
// member that asks its clients to wait.
ExchangeFailure classifyHttpRefusal(long httpStatus, const Json& body, std::string_view rawBody);

}  // namespace etcd
}  // namespace VeskSetting

#endif  // VESK_SETTING_ETCD_EXCHANGE_FAILURE_H_
