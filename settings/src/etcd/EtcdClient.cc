/*
 * Posts JSON requests to the members of a cluster and turns what comes back into a Status. A call
 * serialises its request, leases a connection, gets a token when a user is configured, and hands
 * these to send, which goes through the members until one answers or a failure forbids going on; a
 * refused token is renewed and the request tried once more. Calls share two things: preferred_,
 * the member to try first, and token_, which is read and written under tokenMutex_.
 */
#include "EtcdClient.h"

#include <openssl/crypto.h>

#include <utility>

#include "EtcdConnection.h"
#include "EtcdExchangeFailure.h"
#include "EtcdSecret.h"
#include "StoreCode.h"

namespace VeskSetting {
namespace etcd {
namespace {

bool dumpRequest(const Json& request, std::string& body) {
  try {
    body = request.dump();
    return true;
  } catch (const Json::exception&) {
    return false;  // text that is not UTF-8 where JSON needs it
  }
}

// The body of an authentication request, built so that the password's copies are wiped when the
// body is: the one in the JSON value and the one in the result. Copies that the JSON library
// makes while it serialises are out of reach.
bool authenticationBody(const std::string& user, const Secret& password, Secret& body) {
  Json request{{"name", user}, {"password", ""}};
  std::string& held = request["password"].get_ref<std::string&>();
  // The password is written straight into the string inside the JSON value, so there is no
  // temporary copy to wipe, and with the room reserved the buffer does not move while it is
  // filled.
  held.reserve(password.text().size());
  held.append(password.text());
  bool ok = true;
  try {
    body.text() = request.dump();
  } catch (const Json::exception&) {
    // Noted instead of returned, so that the wipe below also runs when the text cannot be
    // serialised.
    ok = false;
  }
  OPENSSL_cleanse(held.data(), held.size());
  return ok;
}

// What a member's refusal said: the gateway's error, or the start of its answer.
std::string refusalText(const Json& answer, const std::string& raw) {
  if (answer.is_object()) {
    const auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) return error->get<std::string>();
  }
  constexpr std::size_t kShown = 200;
  return raw.size() <= kShown ? raw : raw.substr(0, kShown) + "...";
}

// A link that broke after it was made: over TLS, possibly the member refusing the client.
bool cutOff(CURLcode result) {
  // In TLS 1.3 the client's handshake can end before the member has judged its certificate, so a
  // refusal may surface only in a later send or receive.
  return result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING;
}

}  // namespace

// tls_, baseUrls_ and pool_ are made from options_, which therefore has to be declared before them
// in the class.
Client::Client(const EtcdOptions& options)
    : options_(options),
      tls_(usesTls(options_)),
      baseUrls_(memberUrls(options_)),
      pool_(options_) {}

Status Client::call(const char* path, const Json& request, Json& answer, Delivery delivery) {
  std::string body;
  if (!dumpRequest(request, body)) return {kStoreFailed, "a request holds text that is not UTF-8"};
  const ConnectionPool::Lease connection = pool_.acquire();
  if (!connection) return {kStoreFailed, "libcurl cannot make a connection handle"};
  std::string token;
  if (!options_.user.empty()) {
    token = currentToken();
    if (token.empty()) {
      Status authenticated = authenticate(*connection, token);
      if (!authenticated.ok()) return authenticated;
    }
  }
  Status outcome = send(*connection, path, body, token, delivery, answer);
  if (outcome.code() == kTokenExpired && !options_.user.empty()) {
    forgetToken(token);
    Status retried = authenticate(*connection, token);
    // Even a change meant to go out at most once is sent again here: the member answered by
    // refusing its token, so the outcome is not in doubt.
    if (retried.ok()) retried = send(*connection, path, body, token, delivery, answer);
    // The refused token comes first in the reason, then what the new one met.
    outcome.setCode(retried.code());
    if (!retried.ok()) outcome.add(retried.text());
  }
  // kTokenExpired stays inside the client: a token refused twice, or refused with no user
  // configured, reaches the caller as kStoreAccessDenied.
  if (outcome.code() == kTokenExpired) outcome.setCode(kStoreAccessDenied);
  return outcome;
}

Status Client::send(Connection& connection, const char* path, const std::string& body,
                    const std::string& token, Delivery delivery, Json& answer) {
  if (baseUrls_.empty()) return {kStoreUnavailable, "no endpoints"};
  const std::size_t first = preferred_.load(std::memory_order_relaxed);
  bool timedOut = false;
  std::string text;
  Status failures;  // what each member met, in turn
  for (std::size_t attempt = 0; attempt < baseUrls_.size(); ++attempt) {
    // With three members and first 2 the order is 2, 0, 1, each tried once at most.
    const std::size_t endpoint = (first + attempt) % baseUrls_.size();
    // baseUrls_ has to hold one URL per endpoint in the same order, as one index serves both.
    const std::string& member = options_.endpoints[endpoint];
    long status = 0;
    const bool once = delivery == Delivery::kAtMostOnce;
    const CURLcode result =
        connection.post(baseUrls_[endpoint] + path, body, token, once, status, text);
    ExchangeFailure failure{kStoreOk, false};
    if (result != CURLE_OK) {
      failures.add(member + ": " + connection.errorText());
      failure = classifyTransportFailure(result, connection.errorText());
      if (tls_ && cutOff(result) && connection.refusesCredentials(baseUrls_[endpoint])) {
        failures.add(member + " refused this client's TLS certificate");
        failures.setCode(kStoreAccessDenied);
        return failures;
      }
    } else {
      // A text that is not JSON gives a discarded value instead of an exception. A refusal's body
      // lands in answer too, so answer is meaningful only when the outcome is ok.
      answer = Json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (status == 200) {
        if (answer.is_discarded() || !answer.is_object()) {
          failures.add(member + " answered with something other than a JSON object");
          failures.setCode(kStoreFailed);
          return failures;
        }
        preferred_.store(endpoint, std::memory_order_relaxed);
        return kStoreOk;
      }
      failures.add(member + " refused (HTTP " + std::to_string(status) +
                   "): " + refusalText(answer, text));
      failure = classifyHttpRefusal(status, answer, text);
      if (failure.advice != nullptr) failures.add(failure.advice);
    }
    if (!failure.tryNext) {
      failures.setCode(failure.code);
      return failures;
    }
    // One timeout marks the whole round: if the first member times out and the second cannot be
    // reached, the result is kStoreTimeout.
    timedOut = timedOut || failure.code == kStoreTimeout;
    // A change moves on to the next member only when the transport failed before anything was
    // sent; an HTTP refusal shows that the member received it.
    if (once && !(result != CURLE_OK && connection.sentNothing())) {
      // The member may apply it yet: sent again elsewhere, it could take effect twice, after
      // writes of others that came between. The next request tries the next member first.
      preferred_.store((endpoint + 1) % baseUrls_.size(), std::memory_order_relaxed);
      failures.add("the change may or may not have been applied: " + member +
                   " may have received it, and a change is never sent twice; read it back to know");
      failures.setCode(timedOut ? kStoreTimeout : kStoreUnavailable);
      return failures;
    }
  }
  failures.setCode(timedOut ? kStoreTimeout : kStoreUnavailable);
  return failures;
}

Status Client::authenticate(Connection& connection, std::string& token) {
  Secret body;
  {
    // Lives only in this block, so that this copy of the password is gone before the request goes
    // out.
    Secret password;
    if (!readSecretFile(options_.passwordFile, password)) {
      return {kStoreAccessDenied,
              "the password file \"" + options_.passwordFile + "\" cannot be read"};
    }
    if (!authenticationBody(options_.user, password, body)) {
      return {kStoreAccessDenied, "the user name or the password is not UTF-8 text"};
    }
  }
  Json answer;
  Status outcome = send(connection, kAuthenticatePath, body.text(), std::string(),
                        Delivery::kRepeatable, answer);
  if (!outcome.ok()) {
    outcome.add("while authenticating as \"" + options_.user + "\"");
    if (outcome.code() == kTokenExpired) outcome.setCode(kStoreAccessDenied);
    return outcome;
  }
  const auto found = answer.find("token");
  if (found == answer.end() || !found->is_string() ||
      found->get_ref<const std::string&>().empty()) {
    return {kStoreFailed,
            "the answer to the authentication of \"" + options_.user + "\" holds no token"};
  }
  token = found->get<std::string>();
  // Locked only to store the result, not during the exchange: two threads may authenticate at
  // once, and each goes on with its own token.
  MutexLock lock(tokenMutex_);
  token_ = token;
  return kStoreOk;
}

// stale is a token that the caller saw refused, or empty. An ok outcome with an empty token means
// that no user is configured.
Status Client::token(std::string& token, const std::string& stale) {
  token.clear();
  if (options_.user.empty()) return kStoreOk;
  if (!stale.empty()) forgetToken(stale);
  token = currentToken();
  if (!token.empty()) return kStoreOk;
  const ConnectionPool::Lease connection = pool_.acquire();
  if (!connection) return {kStoreFailed, "libcurl cannot make a connection handle"};
  return authenticate(*connection, token);
}

std::string Client::currentToken() {
  MutexLock lock(tokenMutex_);
  return token_;
}

void Client::forgetToken(const std::string& token) {
  MutexLock lock(tokenMutex_);
  // Cleared only if it is still the refused one: when another thread has already stored a newer
  // token, that one stays.
  if (token_ == token) token_.clear();
}

}  // namespace etcd
}  // namespace VeskSetting
