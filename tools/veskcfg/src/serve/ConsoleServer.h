// veskcfg serve: the web console. Serves the page (built into the program) and the JSON API
// (ConsoleApi.h) over the process's settings store, already opened, until SIGINT or SIGTERM.
//
// Safe by default: it listens on loopback unless given another address together with a token
// file and TLS; it is read-only unless --writable; every API request must be signed in
// (AccessGuard.h) and name the console in its Host header; every answer carries a strict
// Content-Security-Policy, nosniff and frame denial. Bounded: request bodies (kMaxBodyBytes),
// open live streams (kMaxLiveStreams, each at most kLiveStreamMinutes), the workers serving
// requests (kWorkers), and the time a request may take to arrive or to be taken (kIoSeconds per
// read or write).

#ifndef VESKCFG_SERVE_CONSOLE_SERVER_H_
#define VESKCFG_SERVE_CONSOLE_SERVER_H_

#include <cstddef>
#include <ostream>
#include <string>

#include "CommandLine.h"
#include "WatchCommand.h"

namespace veskcfg {

inline constexpr std::size_t kMaxBodyBytes = 1 << 20;
inline constexpr std::size_t kMaxLiveStreams = 32;
inline constexpr int kLiveStreamMinutes = 30;
inline constexpr std::size_t kWorkers = kMaxLiveStreams + 16;
inline constexpr int kIoSeconds = 5;

// Checks the invocation's serve options; kExitOk, or kExitUsage with the reason written on err.
// Made before the store is opened, so that a wrong use changes nothing.
int checkServeOptions(const Invocation& invocation, std::ostream& err);

// Serves the store at location (as it is named on the page) until one of the held signals comes.
// Writes on err where it serves, the token when it made one, and one line per request (its
// method, path without the query, and status; never a header). Answers the exit status.
int serveConsole(const Invocation& invocation, const HeldSignals& held, const std::string& location,
                 std::ostream& err);

}  // namespace veskcfg

#endif  // VESKCFG_SERVE_CONSOLE_SERVER_H_
