// The console's JSON API under /api/v1/, over the process's settings store (Setting). Each call
// answers one Reply: a status and a JSON body, which is the error body of StoreAnswer.h for every
// status but 200. docs/console.md describes every endpoint.
//
// Paths. A request names a group or a parameter by its full store path ("/vesk/net/",
// "/vesk/net/port"): in a query parameter as percent-encoded bytes, in a JSON body as a string
// or {"base64": ...}. Answers carry names, paths and values byte-safe, as export does.
//
// Writes. Each write is one change set of the store, made on behalf of the caller's user
// (Setting::actingFor), and answers the change set's position (null when the store keeps no
// history). A write may name the value it expects the parameter to hold ("ifValue") or that it
// must not exist ("ifAbsent"); a store that moved on answers 409 and changes nothing. A console
// that is not writable refuses every write with 403.
//
// Threads. Every call is safe from any number of threads at once; each request's reads of more
// than one listing are one snapshot of the store.

#ifndef VESKCFG_SERVE_CONSOLE_API_H_
#define VESKCFG_SERVE_CONSOLE_API_H_

#include <nlohmann/json.hpp>
#include <string>

#include "serve/AccessGuard.h"

namespace httplib {
struct Request;
}

namespace veskcfg {

struct Reply {
  int status = 200;
  nlohmann::ordered_json body;
};

inline constexpr std::size_t kDefaultPageParams = 1000;  // parameters of a group per answer
inline constexpr std::size_t kMaxPageParams = 10000;
inline constexpr std::size_t kMaxSearchMatches = 500;
inline constexpr int kSearchBudgetMs = 2000;  // a search walks the tree for at most this long

class ConsoleApi {
 public:
  // store names the store in the session's answer; writable lets writes through.
  ConsoleApi(std::string store, bool writable);

  // GET /api/v1/session: who is signed in, whether the console writes, the CSRF token.
  Reply session(const Caller& caller) const;

  Reply group(const httplib::Request& request);
  Reply param(const httplib::Request& request);
  Reply exportGroup(const httplib::Request& request);
  Reply search(const httplib::Request& request);
  Reply history(const httplib::Request& request);
  Reply changeSet(const httplib::Request& request);

  Reply putParam(const httplib::Request& request, const Caller& caller);
  Reply deleteParam(const httplib::Request& request, const Caller& caller);
  Reply deleteGroup(const httplib::Request& request, const Caller& caller);
  Reply undo(const httplib::Request& request, const Caller& caller);

 private:
  Reply refuseReadOnly() const;

  const std::string store_;
  const bool writable_;
  bool conditional_ = false;  // whether the store makes conditional writes
};

}  // namespace veskcfg

#endif  // VESKCFG_SERVE_CONSOLE_API_H_
