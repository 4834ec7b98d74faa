/*
 * Turns a failed exchange into a store code, a flag for trying another member and, for requests
 * over a limit, advice. Curl's failures go through classifyTransportFailure and HTTP refusals
 * through classifyHttpRefusal, which hands a body with an integer "code" to judgeGrpc and
 * otherwise goes by the raw text and the status. Much of the judgement rests on substrings of
 * messages, so the order of the tests matters. No state is kept between calls.
 */
#include "EtcdExchangeFailure.h"

#include <new>
#include <string>

#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

// gRPC status codes, as the gateway reports them in "code".
enum GrpcCode : long {
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kOutOfRange = 11,
  kUnavailable = 14,
  kUnauthenticated = 16,
};

constexpr const char* kTooLarge =
    "the request is larger than the member's --max-request-bytes allows (1.5 MiB by default); "
    "nothing of it was applied. A parameter's value goes into a request twice, in its key and "
    "in its entry, so a value may take a little under half of that bound (under 768 KiB by "
    "default)";
constexpr const char* kTooManyOperations =
    "the transaction holds more operations than the member's --max-txn-ops allows (128 by "
    "default); nothing of it was applied";

// The search is case-sensitive and ignores word bounds: "auth" also matches "authentication".
bool mentions(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

ExchangeFailure judgeGrpc(long code, std::string_view message) {
  switch (code) {
    case kUnavailable:
      // "request timed out" and its variants: the proposal may still be applied.
      return {mentions(message, "timed out") ? kStoreTimeout : kStoreUnavailable, true};
    case kDeadlineExceeded:
      return {kStoreTimeout, true};
    case kUnauthenticated:
      // Tested first, since kTokenExpired asks for a new authentication and a repeat, while
      // kStoreAccessDenied does not.
      if (mentions(message, "invalid auth token")) return {kTokenExpired, false};
      return {kStoreAccessDenied, false};
    case kPermissionDenied:
      return {kStoreAccessDenied, false};
    case kInvalidArgument:
    case kFailedPrecondition:
      // Missing or wrong credentials, unknown users and roles all come as one of these two.
      if (mentions(message, "auth") || mentions(message, "user") || mentions(message, "role")) {
        return {kStoreAccessDenied, false};
      }
      if (mentions(message, "too many operations")) {
        return {kStoreFailed, false, kTooManyOperations};
      }
      if (mentions(message, "too large")) return {kStoreFailed, false, kTooLarge};
      return {kStoreFailed, false};
    case kOutOfRange:
      if (mentions(message, "compacted")) return {kRevisionCompacted, false};
      return {kStoreFailed, false};
    case kResourceExhausted:
      // Only a member that lags behind its log asks the client to wait; the other exhaustions
      // stay until someone changes the request or the cluster.
      if (mentions(message, "space exceeded")) return {kStoreIoError, false};
      if (mentions(message, "larger than max")) return {kStoreFailed, false, kTooLarge};
      if (mentions(message, "too many requests")) return {kStoreBusy, false};
      return {kStoreFailed, false};
    default:
      return {kStoreFailed, false};
  }
}

}  // namespace

ExchangeFailure classifyTransportFailure(CURLcode result, std::string_view errorText) {
  switch (result) {
    case CURLE_OUT_OF_MEMORY:
      // Running out of memory here says nothing about the member, so it leaves as an exception and
      // not as a code.
      throw std::bad_alloc();
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return {kStoreUnavailable, true};
    case CURLE_RECV_ERROR:
      // Under TLS 1.3 a server may refuse the client's certificate after the client has finished
      // its handshake, so the alert can first show up as a receive error.
      if (isCredentialRefusal(result, errorText)) return {kStoreAccessDenied, false};
      return {kStoreUnavailable, true};
    case CURLE_OPERATION_TIMEDOUT:
      return {kStoreTimeout, true};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
      return {kStoreAccessDenied, false};
    default:
      return {kStoreFailed, false};
  }
}

bool isCredentialRefusal(CURLcode result, std::string_view errorText) {
  if (result != CURLE_RECV_ERROR && result != CURLE_SSL_CONNECT_ERROR) return false;
  // Both an alert and a word of refusal are needed: "tlsv1 alert unknown ca" passes, while a plain
  // connection reset does not and stays kStoreUnavailable.
  if (!mentions(errorText, " alert ")) return false;
  for (const char* refusal : {"certificate", "unknown ca", "access denied", "handshake failure"}) {
    if (mentions(errorText, refusal)) return true;
  }
  return false;
}

ExchangeFailure classifyHttpRefusal(long httpStatus, const Json& body, std::string_view rawBody) {
  if (body.is_object()) {
    const auto code = body.find("code");
    const auto error = body.find("error");
    if (code != body.end() && code->is_number_integer()) {
      // Without an error text the message is empty and the code alone decides: 14 gives
      // kStoreUnavailable, 8 gives kStoreFailed.
      const std::string message =
          error != body.end() && error->is_string() ? error->get<std::string>() : std::string();
      return judgeGrpc(code->get<long>(), message);
    }
  }
  // The gateway refuses a client certificate that carries a CommonName when auth is on.
  if (mentions(rawBody, "CommonName")) return {kStoreAccessDenied, false};
  // The text counts whatever the status is, so "larger than max" under a 503 gets the advice and
  // is not tried on another member.
  if (mentions(rawBody, "larger than max") || httpStatus == 413) {
    return {kStoreFailed, false, kTooLarge};
  }
  // Nothing in the text matched, so the status decides: 502, 503 and 504 let another member try,
  // 429 does not.
  if (httpStatus == 429) return {kStoreBusy, false};
  if (httpStatus == 504) return {kStoreTimeout, true};
  if (httpStatus == 502 || httpStatus == 503) return {kStoreUnavailable, true};
  return {kStoreFailed, false};
}

}  // namespace etcd
}  // namespace VeskSetting
