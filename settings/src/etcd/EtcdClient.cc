#include "EtcdClient.h"

#include <openssl/crypto.h>

#include <utility>

#include "EtcdFailure.h"
#include "EtcdSecret.h"
#include "EtcdVerdict.h"
#include "Setting.h"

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
  held.reserve(password.text().size());
  held.append(password.text());
  bool ok = true;
  try {
    body.text() = request.dump();
  } catch (const Json::exception&) {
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
  return result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING;
}

}  // namespace

Client::Client(const EtcdOptions& options)
    : options_(options),
      tls_(!options_.caFile.empty() || !options_.certFile.empty()),
      pool_(options_) {
  for (const std::string& endpoint : options_.endpoints) {
    baseUrls_.push_back((tls_ ? "https://" : "http://") + endpoint);
  }
}

int Client::call(const char* path, const Json& request, Json& answer) {
  noteFailure("");
  std::string body;
  if (!dumpRequest(request, body)) {
    noteFailure("a request holds text that is not UTF-8");
    return kStoreFailed;
  }
  const ConnectionPool::Lease connection = pool_.acquire();
  if (!connection) {
    noteFailure("libcurl cannot make a connection handle");
    return kStoreFailed;
  }
  std::string token;
  if (!options_.user.empty()) {
    token = currentToken();
    if (token.empty()) {
      const int code = authenticate(*connection, token);
      if (code != kStoreOk) return code;
    }
  }
  int code = send(*connection, path, body, token, answer);
  if (code == kTokenExpired && !options_.user.empty()) {
    forgetToken(token);
    code = authenticate(*connection, token);
    if (code == kStoreOk) code = send(*connection, path, body, token, answer);
  }
  return code == kTokenExpired ? kStoreAccessDenied : code;
}

int Client::send(Connection& connection, const char* path, const std::string& body,
                 const std::string& token, Json& answer) {
  if (baseUrls_.empty()) {
    noteFailure("no endpoints");
    return kStoreUnavailable;
  }
  const std::size_t first = preferred_.load(std::memory_order_relaxed);
  bool timedOut = false;
  std::string text;
  for (std::size_t attempt = 0; attempt < baseUrls_.size(); ++attempt) {
    const std::size_t endpoint = (first + attempt) % baseUrls_.size();
    const std::string& member = options_.endpoints[endpoint];
    long status = 0;
    const CURLcode result = connection.post(baseUrls_[endpoint] + path, body, token, status, text);
    Verdict verdict{kStoreOk, false};
    if (result != CURLE_OK) {
      addFailure(member + ": " + connection.errorText());
      verdict = judgeTransport(result, connection.errorText());
      if (tls_ && cutOff(result) && connection.refusesCredentials(baseUrls_[endpoint])) {
        addFailure(member + " refused this client's TLS certificate");
        return kStoreAccessDenied;
      }
    } else {
      answer = Json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (status == 200) {
        if (answer.is_discarded() || !answer.is_object()) {
          addFailure(member + " answered with something other than a JSON object");
          return kStoreFailed;
        }
        preferred_.store(endpoint, std::memory_order_relaxed);
        return kStoreOk;
      }
      addFailure(member + " refused (HTTP " + std::to_string(status) +
                 "): " + refusalText(answer, text));
      verdict = judgeRefusal(status, answer, text);
      if (verdict.advice != nullptr) addFailure(verdict.advice);
    }
    if (!verdict.tryNext) return verdict.code;
    timedOut = timedOut || verdict.code == kStoreTimeout;
  }
  return timedOut ? kStoreTimeout : kStoreUnavailable;
}

int Client::authenticate(Connection& connection, std::string& token) {
  Secret body;
  {
    Secret password;
    if (!readSecretFile(options_.passwordFile, password)) {
      noteFailure("the password file \"" + options_.passwordFile + "\" cannot be read");
      return kStoreAccessDenied;
    }
    if (!authenticationBody(options_.user, password, body)) {
      noteFailure("the user name or the password is not UTF-8 text");
      return kStoreAccessDenied;
    }
  }
  Json answer;
  const int code = send(connection, kAuthenticatePath, body.text(), std::string(), answer);
  if (code != kStoreOk) {
    addFailure("while authenticating as \"" + options_.user + "\"");
    return code == kTokenExpired ? kStoreAccessDenied : code;
  }
  const auto found = answer.find("token");
  if (found == answer.end() || !found->is_string() ||
      found->get_ref<const std::string&>().empty()) {
    noteFailure("the answer to the authentication of \"" + options_.user + "\" holds no token");
    return kStoreFailed;
  }
  token = found->get<std::string>();
  std::lock_guard<std::mutex> lock(tokenMutex_);
  token_ = token;
  return kStoreOk;
}

int Client::token(std::string& token, const std::string& stale) {
  token.clear();
  if (options_.user.empty()) return kStoreOk;
  if (!stale.empty()) forgetToken(stale);
  token = currentToken();
  if (!token.empty()) return kStoreOk;
  const ConnectionPool::Lease connection = pool_.acquire();
  if (!connection) {
    noteFailure("libcurl cannot make a connection handle");
    return kStoreFailed;
  }
  return authenticate(*connection, token);
}

std::string Client::currentToken() {
  std::lock_guard<std::mutex> lock(tokenMutex_);
  return token_;
}

void Client::forgetToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(tokenMutex_);
  if (token_ == token) token_.clear();
}

}  // namespace etcd
}  // namespace VeskSetting
