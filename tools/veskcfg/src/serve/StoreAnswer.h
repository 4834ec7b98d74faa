// How the console's API answers a failure: the HTTP status that a store code maps to, and the
// JSON error body, {"error": {"code": C, "text": T, "path": P}}, C being the store's code (or 0
// for a failure of the request itself), T words for people, P the path it is about (byte-safe,
// present when there is one).

#ifndef VESKCFG_SERVE_STORE_ANSWER_H_
#define VESKCFG_SERVE_STORE_ANSWER_H_

#include <nlohmann/json.hpp>
#include <string>

namespace veskcfg {

// 404 for a missing group or parameter, 400 for a path the store refuses, 409 for a conditional
// write that lost, 503 for a store busy, late or unreachable, 403 for one that refuses access or
// writes, 500 for every other failure (damage, an internal failure).
int httpStatusOf(int storeCode);

// The words for a store code.
const char* storeMeaning(int storeCode);

// The error body for a store failure about path (empty for none), with the store's reason from
// the calling thread's Setting::lastError() when the store gave one.
nlohmann::ordered_json storeError(int storeCode, const std::string& path);

// The error body for a request the console refuses by itself (code 0).
nlohmann::ordered_json requestError(const std::string& text);

}  // namespace veskcfg

#endif  // VESKCFG_SERVE_STORE_ANSWER_H_
