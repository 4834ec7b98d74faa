// Who may use the console: its tokens, the sessions that a sign-in with a token opens, and the
// checks that every request passes before it is served.
//
// Tokens. Each user's token comes from the token file, one line per user: "TOKEN" alone (the
// user "console") or "USER TOKEN"; blank lines and lines starting with "#" are skipped. A token
// has at least 16 bytes and no space. Without a token file, the console makes one random token
// for the user "console" at start. Tokens are compared in constant time, all of them for every
// request, and are never written anywhere by the console but where the caller asks.
//
// Requests. A request is signed in by "Authorization: Bearer TOKEN", or by the session cookie
// that POST /api/v1/login sets (HttpOnly, SameSite=Strict, Secure under TLS, for kSessionHours).
// A request that changes something and is signed in by the cookie must carry the session's CSRF
// token in the X-CSRF-Token header; one signed in by the header needs none, since a browser
// never adds that header by itself. Every request's Host header must name the console
// (allowedHosts), and an Origin header, when present on a request that changes something, must be
// the console's own.
//
// Threads. All calls are safe from any number of threads at once.

#ifndef VESKCFG_SERVE_ACCESS_GUARD_H_
#define VESKCFG_SERVE_ACCESS_GUARD_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "Mutex.h"
#include "ThreadAnnotations.h"

namespace veskcfg {

inline constexpr int kSessionHours = 12;
inline constexpr std::size_t kMaxSessions = 1024;  // the oldest ends when one more signs in
inline constexpr std::size_t kMinTokenBytes = 16;
inline constexpr const char* kSessionCookie = "vesk_console";

struct UserToken {
  std::string user;
  std::string token;
};

// Reads the token file at path: true with tokens filled in, or false with the reason in error
// (cannot be read, readable by others than its owner, no token, a token too short).
bool readTokenFile(const std::string& path, std::vector<UserToken>& tokens, std::string& error);

// A fresh random token of 32 bytes, as 64 hex digits.
std::string randomToken();

// The caller of one request, once checked.
struct Caller {
  bool signedIn = false;
  bool byCookie = false;  // signed in by the session cookie rather than the header
  std::string user;
  std::string csrf;  // the session's CSRF token, for a cookie's session
};

class AccessGuard {
 public:
  AccessGuard(std::vector<UserToken> tokens, std::vector<std::string> hosts, bool tls);

  // Whether the Host header value names the console.
  bool hostAllowed(const std::string& host) const;

  // Whether an Origin header value, when not empty, is the console's own.
  bool originAllowed(const std::string& origin) const;

  // Who calls, from the Authorization header's value and the Cookie header's value.
  Caller identify(const std::string& authorization, const std::string& cookie);

  // Whether a request of caller that changes something may go on, given its X-CSRF-Token.
  static bool csrfHolds(const Caller& caller, const std::string& csrfHeader);

  // Signs in with token: true with the Set-Cookie header's value in cookie and the caller of
  // the new session in caller; false when token is no user's.
  bool signIn(const std::string& token, std::string& cookie, Caller& caller);

  // Ends the session of the cookie, if any, and gives the Set-Cookie value that clears it.
  std::string signOut(const std::string& cookieHeader);

 private:
  struct Session {
    std::string user;
    std::string csrf;
    std::chrono::steady_clock::time_point ends;
  };

  // The user of token, or "" for none; compares with every token in constant time.
  std::string userOf(const std::string& token) const;
  std::string cookieAttributes() const;

  const std::vector<UserToken> tokens_;
  const std::vector<std::string> hosts_;
  const bool tls_;
  VeskSetting::Mutex mutex_;
  std::map<std::string, Session> sessions_ GUARDED_BY(mutex_);  // by session id
};

}  // namespace veskcfg

#endif  // VESKCFG_SERVE_ACCESS_GUARD_H_
