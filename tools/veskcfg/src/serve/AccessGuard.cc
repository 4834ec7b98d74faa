/*
 * Works out who sends a request and whether it may act. readTokenFile reads the kind of token list
 * an AccessGuard is built with; a request then shows either a token in its Authorization header or
 * the cookie of a session that signIn opened. Sessions are kept in sessions_, which is read and
 * changed under mutex_, while the tokens, hosts and TLS flag are set at construction and read
 * without the lock. csrfHolds works on the Caller that identify or signIn filled in.
 */
#include "serve/AccessGuard.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace veskcfg {
namespace {

using VeskSetting::MutexLock;

// Whether a and b hold the same bytes, neither empty. The digests are compared, in constant time,
// so that the time taken tells nothing of either, not even its length.
bool sameBytes(const std::string& a, const std::string& b) {
  unsigned char digestA[SHA256_DIGEST_LENGTH];
  unsigned char digestB[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), digestA);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), digestB);
  const bool same = CRYPTO_memcmp(digestA, digestB, sizeof digestA) == 0;
  // Two empty strings have equal digests, so emptiness is refused here; once the digests agree,
  // testing a covers b.
  return same && !a.empty();
}

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The value of the cookie named name in a Cookie header, or "".
std::string cookieValue(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    const std::string pair = trimmed(header.substr(at, end - at));
    const std::size_t equals = pair.find('=');
    if (equals != std::string::npos && pair.compare(0, equals, name) == 0 &&
        equals == name.size()) {
      return pair.substr(equals + 1);
    }
    at = end + 1;
  }
  return "";
}

}  // namespace

bool readTokenFile(const std::string& path, std::vector<UserToken>& tokens, std::string& error) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    error = "cannot read the token file \"" + path + "\"";
    return false;
  }
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    error = "the token file \"" + path + "\" may be read by others than its owner (chmod 600 it)";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the token file \"" + path + "\"";
    return false;
  }
  // Earlier failures leave the caller's list alone, but a bad line below leaves it partly filled,
  // so tokens counts only when the answer is true.
  tokens.clear();
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string first, second, more;
    words >> first >> second >> more;
    // A lone word is the token, under the user "console"; with two words the first is the user.
    UserToken entry{second.empty() ? "console" : first, second.empty() ? first : second};
    if (!more.empty() || entry.token.size() < kMinTokenBytes) {
      error = "line " + std::to_string(number) + " of the token file \"" + path +
              "\" is not TOKEN or USER TOKEN with a token of at least " +
              std::to_string(kMinTokenBytes) + " bytes";
      return false;
    }
    tokens.push_back(std::move(entry));
  }
  if (tokens.empty()) {
    error = "the token file \"" + path + "\" holds no token";
    return false;
  }
  return true;
}

// 32 random bytes become 64 hex digits, the byte 0xa7 giving "a7". signIn draws its two tokens
// before it locks or changes sessions_, so a throw here leaves the table as it was.
std::string randomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes to be had");
  static const char* kHex = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

AccessGuard::AccessGuard(std::vector<UserToken> tokens, std::vector<std::string> hosts, bool tls)
    : tokens_(std::move(tokens)), hosts_(std::move(hosts)), tls_(tls) {}

bool AccessGuard::hostAllowed(const std::string& host) const {
  for (const std::string& allowed : hosts_) {
    if (host == allowed) return true;
  }
  return false;
}

// A request without an origin passes. Otherwise the scheme must fit the TLS flag, and what follows
// it, port included, must equal one of the hosts.
bool AccessGuard::originAllowed(const std::string& origin) const {
  if (origin.empty()) return true;
  const std::string scheme = tls_ ? "https://" : "http://";
  if (origin.compare(0, scheme.size(), scheme) != 0) return false;
  return hostAllowed(origin.substr(scheme.size()));
}

std::string AccessGuard::userOf(const std::string& token) const {
  std::string user;
  for (const UserToken& entry : tokens_) {
    // There is no early exit, and sameBytes stands first in the condition, so every entry is
    // compared even after a match. The first match names the user.
    if (sameBytes(token, entry.token) && user.empty()) user = entry.user;
  }
  return user;
}

Caller AccessGuard::identify(const std::string& authorization, const std::string& cookie) {
  Caller caller;
  constexpr const char* kBearer = "Bearer ";
  // A Bearer header settles the matter: with a wrong token the caller stays signed out, and a
  // valid cookie beside it is not tried.
  if (authorization.compare(0, 7, kBearer) == 0) {
    caller.user = userOf(trimmed(authorization.substr(7)));
    caller.signedIn = !caller.user.empty();
    return caller;
  }
  const std::string id = cookieValue(cookie, kSessionCookie);
  if (id.empty()) return caller;
  const auto now = std::chrono::steady_clock::now();
  MutexLock lock(mutex_);
  // Session ids are random and long; a lookup by them tells an attacker nothing it could use.
  const auto session = sessions_.find(id);
  if (session == sessions_.end()) return caller;
  // An expired session is removed when its cookie is next shown; use does not extend its end.
  if (session->second.ends <= now) {
    sessions_.erase(session);
    return caller;
  }
  caller.signedIn = true;
  caller.byCookie = true;
  caller.user = session->second.user;
  caller.csrf = session->second.csrf;
  return caller;
}

// A browser sends cookies by itself but not a Bearer header, so only callers known by cookie must
// repeat the session's csrf value.
bool AccessGuard::csrfHolds(const Caller& caller, const std::string& csrfHeader) {
  if (!caller.signedIn) return false;
  return !caller.byCookie || sameBytes(csrfHeader, caller.csrf);
}

std::string AccessGuard::cookieAttributes() const {
  return std::string("; Path=/; HttpOnly; SameSite=Strict") + (tls_ ? "; Secure" : "");
}

bool AccessGuard::signIn(const std::string& token, std::string& cookie, Caller& caller) {
  const std::string user = userOf(token);
  if (user.empty()) return false;
  const std::string id = randomToken();
  Session session{user, randomToken(),
                  std::chrono::steady_clock::now() + std::chrono::hours(kSessionHours)};
  {
    MutexLock lock(mutex_);
    // Each session gets the same lifetime, so the one ending soonest is the oldest; at the limit
    // it makes room, even if still valid.
    if (sessions_.size() >= kMaxSessions) {
      auto oldest = sessions_.begin();
      for (auto at = sessions_.begin(); at != sessions_.end(); ++at) {
        if (at->second.ends < oldest->second.ends) oldest = at;
      }
      sessions_.erase(oldest);
    }
    sessions_[id] = session;
  }
  cookie = std::string(kSessionCookie) + "=" + id + cookieAttributes() +
           "; Max-Age=" + std::to_string(kSessionHours * 3600);
  caller = Caller{true, true, user, session.csrf};
  return true;
}

std::string AccessGuard::signOut(const std::string& cookieHeader) {
  const std::string id = cookieValue(cookieHeader, kSessionCookie);
  if (!id.empty()) {
    MutexLock lock(mutex_);
    sessions_.erase(id);
  }
  // The cookie is cleared under the name and path it was set with, which a browser needs to
  // replace it, and even when no session was found.
  return std::string(kSessionCookie) + "=" + cookieAttributes() + "; Max-Age=0";
}

}  // namespace veskcfg
