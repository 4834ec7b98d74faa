/*
 * Runs the web console: it checks the serve options, binds the address, and answers requests until
 * a held signal arrives. A request first passes Routes::screen for its Host and Origin, then its
 * route, which identifies the caller where one is needed and, for a change, checks the CSRF token
 * before it calls ConsoleApi. Live events take a path of their own through LiveFeed and keep a
 * connection open. The handlers refer to the guard, API, feed, routes and log that are local to
 * serveConsole, so the listener must be joined before that function returns.
 */
#include "serve/ConsoleServer.h"

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "serve/AccessGuard.h"
#include "serve/ConsoleApi.h"
#include "serve/ListenAddress.h"
#include "serve/LiveFeed.h"
#include "serve/PageFiles.h"
#include "serve/StoreAnswer.h"

namespace veskcfg {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kJson = "application/json";
// Everything is denied unless listed, so the pages can load scripts, styles and images and open
// connections from the console's own origin only. Inline scripts and styles are blocked too, so
// page code has to stay in files of its own.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

void send(httplib::Response& response, const Reply& reply) {
  response.status = reply.status;
  // Answers can hold settings and the session's CSRF token, which no cache should keep.
  response.set_header("Cache-Control", "no-store");
  // dump() throws on text that is not UTF-8, so bytes from the store or a request must have been
  // made safe before they enter a Reply.
  response.set_content(reply.body.dump(), kJson);
}

// Names the methods that only read, so an unfamiliar method counts as a change and gets the
// stricter Origin check.
bool changesSomething(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// text with every byte outside printable ASCII (and the backslash) as \xNN, so that a request
// cannot forge or garble lines of the log.
std::string printable(const std::string& text) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped as well, so that a written \x0a can only stand for a newline byte
    // and not for those four characters in the request.
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out += c;
    } else {
      // The high four bits come first: byte 0x0a gives digits 0 and a, written as \x0a.
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return out;
}

// One line per request on the server's error stream, from any worker.
class RequestLog {
 public:
  explicit RequestLog(std::ostream& err) : err_(err) {}
  void write(const httplib::Request& request, const httplib::Response& response) {
    // Workers finish requests at the same time, and the lock keeps each line whole. request.path
    // has no query string, so the store paths and search texts sent there stay out of the log.
    const std::lock_guard<std::mutex> lock(mutex_);
    err_ << "veskcfg: " << printable(request.method) << " " << printable(request.path) << " "
         << response.status << "\n";
    err_.flush();
  }

 private:
  std::mutex mutex_;
  std::ostream& err_;
};

// The routes of the console on server.
class Routes {
 public:
  Routes(httplib::Server& server, AccessGuard& guard, ConsoleApi& api, LiveFeed& feed)
      : server_(server), guard_(guard), api_(api), feed_(feed) {}

  void add() {
    for (const PageFile& file : pageFiles()) {
      const std::string path = file.path == std::string("/index.html") ? "/" : file.path;
      // The handler keeps a reference to the PageFile, so pageFiles() must give entries that live
      // as long as the server. The pages are served without a sign-in, since the sign-in itself
      // starts from them.
      server_.Get(path, [&file](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-cache");
        response.set_content(file.bytes.data(), file.bytes.size(), file.type);
      });
    }
    server_.Post("/api/v1/login",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   login(request, response);
                 });
    server_.Post(
        "/api/v1/logout", [this](const httplib::Request& request, httplib::Response& response) {
          // Needs no signed-in caller: the clearing cookie is sent even when the session has
          // already ended, so signing out twice gives the same answer.
          response.set_header("Set-Cookie", guard_.signOut(request.get_header_value("Cookie")));
          send(response, {200, {{"signedOut", true}}});
        });
    read("/api/v1/session",
         [this](const httplib::Request&, const Caller& caller) { return api_.session(caller); });
    readApi("/api/v1/group", &ConsoleApi::group);
    readApi("/api/v1/param", &ConsoleApi::param);
    readApi("/api/v1/export", &ConsoleApi::exportGroup);
    readApi("/api/v1/search", &ConsoleApi::search);
    readApi("/api/v1/history", &ConsoleApi::history);
    readApi("/api/v1/changes", &ConsoleApi::changeSet);
    server_.Get("/api/v1/events",
                [this](const httplib::Request& request, httplib::Response& response) {
                  events(request, response);
                });
    // The write() wrapper returns the handler, so a new route that changes the store should be
    // added through it to get the sign-in and CSRF checks.
    server_.Put("/api/v1/param", write(&ConsoleApi::putParam));
    server_.Delete("/api/v1/param", write(&ConsoleApi::deleteParam));
    server_.Delete("/api/v1/group", write(&ConsoleApi::deleteGroup));
    server_.Post("/api/v1/undo", write(&ConsoleApi::undo));
  }

  // Refuses a request whose Host does not name the console, or that changes something from
  // another origin; answers Handled when it did.
  httplib::Server::HandlerResponse screen(const httplib::Request& request,
                                          httplib::Response& response) {
    // Checked for every method, reads and pages included, because this runs before routing. A page
    // opened under a foreign host name that resolves to this address thus gets no answer from the
    // console's API.
    if (!guard_.hostAllowed(request.get_header_value("Host"))) {
      send(response, {421, requestError("the Host header does not name this console")});
      return httplib::Server::HandlerResponse::Handled;
    }
    // A request without an Origin header passes, as clients other than browsers do not usually
    // send one.
    if (changesSomething(request.method) &&
        !guard_.originAllowed(request.get_header_value("Origin"))) {
      send(response, {403, requestError("a request from another origin")});
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

 private:
  using Handler = std::function<Reply(const httplib::Request&, const Caller&)>;

  // The caller, or an answer of 401 already given.
  bool signedIn(const httplib::Request& request, httplib::Response& response, Caller& caller) {
    caller = guard_.identify(request.get_header_value("Authorization"),
                             request.get_header_value("Cookie"));
    if (caller.signedIn) return true;
    // HTTP requires a 401 to name the way to sign in.
    response.set_header("WWW-Authenticate", "Bearer realm=\"veskcfg\"");
    send(response, {401, requestError("sign in with the console's token")});
    return false;
  }

  // The lambda copies handler because the parameter is gone once read() returns, while the route
  // lives on.
  void read(const char* path, Handler handler) {
    server_.Get(path,
                [this, handler](const httplib::Request& request, httplib::Response& response) {
                  Caller caller;
                  if (signedIn(request, response, caller)) send(response, handler(request, caller));
                });
  }

  void readApi(const char* path, Reply (ConsoleApi::*call)(const httplib::Request&)) {
    read(path, [this, call](const httplib::Request& request, const Caller&) {
      return (api_.*call)(request);
    });
  }

  // Asks who is calling before it looks at the CSRF token, so an unknown caller gets 401 and a
  // cookie caller without the token gets 403. The API call is made only after both checks.
  httplib::Server::Handler write(Reply (ConsoleApi::*call)(const httplib::Request&,
                                                           const Caller&)) {
    return [this, call](const httplib::Request& request, httplib::Response& response) {
      Caller caller;
      if (!signedIn(request, response, caller)) return;
      if (!AccessGuard::csrfHolds(caller, request.get_header_value("X-CSRF-Token"))) {
        send(response, {403, requestError("a change signed in by the cookie needs the session's "
                                          "X-CSRF-Token header")});
        return;
      }
      send(response, (api_.*call)(request, caller));
    };
  }

  void login(const httplib::Request& request, httplib::Response& response) {
    nlohmann::json body;
    try {
      body = nlohmann::json::parse(request.body);
    } catch (const nlohmann::json::parse_error&) {
      send(response, {400, requestError("the body is not JSON")});
      return;
    }
    if (!body.is_object() || !body.contains("token") || !body["token"].is_string()) {
      send(response, {400, requestError("the body has no \"token\" string")});
      return;
    }
    std::string cookie;
    Caller caller;
    if (!guard_.signIn(body["token"].get<std::string>(), cookie, caller)) {
      send(response, {401, requestError("that is not a token of this console")});
      return;
    }
    response.set_header("Set-Cookie", cookie);
    // Answers what GET /api/v1/session would, so the page has the CSRF token for its first change
    // without a second request.
    send(response, api_.session(caller));
  }

  // Keeps one response open and sends store events as server-sent events. httplib calls the
  // content provider again and again until it reports the end or a write fails, and then calls the
  // releaser, which gives the stream's place back to the feed. Both lambdas share ownership of the
  // stream, as they outlive this call.
  void events(const httplib::Request& request, httplib::Response& response) {
    Caller caller;
    if (!signedIn(request, response, caller)) return;
    std::shared_ptr<LiveStream> stream;
    const int code = feed_.open(stream);
    if (code != VeskSetting::kStoreOk) {
      Reply refused{503, storeError(code, "")};
      // Here the code means that the feed has no place left, so its text replaces the store's
      // wording; the status stays 503.
      if (code == VeskSetting::kStoreBusy) {
        refused.body = requestError("too many live streams are open; try again later");
      }
      send(response, refused);
      return;
    }
    response.set_header("Cache-Control", "no-store");
    // An endless stream would hold its worker and its sign-in check forever. When it ends, the
    // browser's EventSource connects again by itself and is identified anew.
    const Clock::time_point ends = Clock::now() + std::chrono::minutes(kLiveStreamMinutes);
    // Shared through a pointer because the provider is called many times and its captured copies
    // are const.
    auto started = std::make_shared<bool>(false);
    response.set_chunked_content_provider(
        "text/event-stream",
        [stream, ends, started](std::size_t, httplib::DataSink& sink) {
          std::string text;
          // The first call writes at once instead of waiting for a change, so the page learns that
          // it is connected. "retry: 1000" tells the browser to reconnect after 1000 milliseconds.
          if (!*started) {
            *started = true;
            text = "retry: 1000\nevent: ready\ndata: {}\n\n";
          } else {
            std::vector<std::string> events;
            // The wait is short so that a reader gone away is found by the next write, and its
            // place among the streams given back, within seconds.
            if (!stream->next(events, std::chrono::seconds(2)) || Clock::now() >= ends) {
              // done() with true closes the chunked body properly; returning false would count as
              // a broken transfer.
              sink.done();
              return true;
            }
            // Each event gets a single "data: " prefix, so its text must be one line; a line break
            // inside would cut it.
            for (const std::string& event : events) text += "data: " + event + "\n\n";
            // A line starting with a colon is a comment that the browser ignores. It is sent only
            // to have something to write, which is what shows that the reader has gone.
            if (events.empty()) text = ": still here\n\n";
          }
          return sink.write(text.data(), text.size());
        },
        [this, stream](bool) { feed_.release(stream); });
  }

  httplib::Server& server_;
  AccessGuard& guard_;
  ConsoleApi& api_;
  LiveFeed& feed_;
};

void setLimits(httplib::Server& server) {
  // The server takes ownership of the pool. Each open live stream occupies a worker for as long as
  // it lasts, so kWorkers has to stay above kMaxLiveStreams for other requests to be served.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_read_timeout(kIoSeconds, 0);
  server.set_write_timeout(kIoSeconds, 0);
  server.set_keep_alive_timeout(kIoSeconds);
  // After 100 requests a connection is closed and the client opens a new one, so that no client
  // keeps a worker for good.
  server.set_keep_alive_max_count(100);
  server.set_default_headers({{"Content-Security-Policy", kPolicy},
                              {"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "DENY"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cross-Origin-Opener-Policy", "same-origin"},
                              {"Cross-Origin-Resource-Policy", "same-origin"}});
}

bool tokensFor(const Invocation& invocation, std::vector<UserToken>& tokens, std::ostream& err) {
  if (invocation.tokenFile.empty()) {
    // This token lives only in this process, so a restart makes a new one and the line below is
    // where the user gets it.
    tokens = {{"console", randomToken()}};
    err << "veskcfg: no --token-file given; sign in to the console with this token: "
        << tokens.front().token << "\n";
    return true;
  }
  std::string error;
  if (readTokenFile(invocation.tokenFile, tokens, error)) return true;
  err << "veskcfg: " << error << "\n";
  return false;
}

}  // namespace

// Checks what can be judged without the store. Wrong options give kExitUsage, and a token file
// that cannot be used gives kExitFailed.
int checkServeOptions(const Invocation& invocation, std::ostream& err) {
  ListenAddress address;
  std::string error;
  if (!parseListenAddress(invocation.listen, address, error)) {
    err << "veskcfg: --listen: " << error << "\n";
    return kExitUsage;
  }
  // True when exactly one of the two is given; both or neither pass.
  if (invocation.tlsCert.empty() != invocation.tlsKey.empty()) {
    err << "veskcfg: --tls-cert and --tls-key go together\n";
    return kExitUsage;
  }
  // Beyond loopback, tokens and settings would cross the network in clear text without TLS.
  // Testing the certificate alone is enough, as the check above has made sure that the key comes
  // with it.
  if (!address.loopback && (invocation.tokenFile.empty() || invocation.tlsCert.empty())) {
    err << "veskcfg: " << address.address
        << " is not a loopback address: listening there needs --token-file and --tls-cert with "
           "--tls-key\n";
    return kExitUsage;
  }
  // The token file is read again when the console starts; a wrong one is told before the store
  // is opened.
  std::vector<UserToken> tokens;
  if (!invocation.tokenFile.empty() && !readTokenFile(invocation.tokenFile, tokens, error)) {
    err << "veskcfg: " << error << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

// The signals in held must already be blocked in the calling thread: sigwait needs that, and the
// threads started here inherit the mask, so none of them takes the signal instead.
int serveConsole(const Invocation& invocation, const HeldSignals& held, const std::string& location,
                 std::ostream& err) {
  ListenAddress address;
  std::string error;
  if (!parseListenAddress(invocation.listen, address, error)) return kExitUsage;
  const bool tls = !invocation.tlsCert.empty();
  std::vector<UserToken> tokens;
  if (!tokensFor(invocation, tokens, err)) return kExitFailed;

  std::unique_ptr<httplib::Server> server;
  if (tls) {
    // A certificate or key that cannot be loaded leaves the server invalid and without a usable
    // context, hence the test before the TLS version is set. The is_valid() check further down
    // then reports it.
    auto secure =
        std::make_unique<httplib::SSLServer>(invocation.tlsCert.c_str(), invocation.tlsKey.c_str());
    // TLS 1.2 at least: the older versions have known weaknesses.
    if (secure->is_valid()) SSL_CTX_set_min_proto_version(secure->ssl_context(), TLS1_2_VERSION);
    server = std::move(secure);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) {
    err << "veskcfg: cannot use the TLS certificate \"" << invocation.tlsCert << "\" and key \""
        << invocation.tlsKey << "\"\n";
    return kExitFailed;
  }
  setLimits(*server);
  // Port 0 lets the system choose, and the port it chose is needed for the allowed hosts and the
  // URL. Binding happens before the listener thread starts, so a port in use is reported by the
  // exit code. Both ways give -1 on failure.
  const int port = address.port == 0
                       ? server->bind_to_any_port(address.address)
                       : (server->bind_to_port(address.address, address.port) ? address.port : -1);
  if (port <= 0) {
    err << "veskcfg: cannot listen on " << invocation.listen << "\n";
    return kExitFailed;
  }

  // Made after the bind because allowedHosts needs the real port.
  AccessGuard guard(std::move(tokens), allowedHosts(address, port, tls), tls);
  ConsoleApi api(location, invocation.writable);
  LiveFeed feed(kMaxLiveStreams);
  Routes routes(*server, guard, api, feed);
  routes.add();
  server->set_pre_routing_handler(
      [&routes](const httplib::Request& request, httplib::Response& response) {
        return routes.screen(request, response);
      });
  server->set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        // The client gets a fixed text, and the exception's own message is not passed on.
        send(response, {500, requestError("the console failed to answer this request")});
      });
  RequestLog log(err);
  server->set_logger([&log](const httplib::Request& request, const httplib::Response& response) {
    log.write(request, response);
  });

  // Listening blocks its thread, and this one is needed to wait for the signal.
  std::thread listener([&server] { server->listen_after_bind(); });
  err << "veskcfg: serving " << consoleUrl(address, port, tls) << " ("
      << (invocation.writable ? "writable" : "read-only") << ")\n";
  err.flush();
  int signal = 0;
  sigwait(&held.signals(), &signal);
  // Closed before the server stops, so that live streams end now rather than at their time limit
  // and give their workers back.
  feed.closeAll();
  server->stop();
  // Waits until the server has finished with its handlers, which still refer to the locals above.
  // Destroying a thread that was not joined would also end the process.
  listener.join();
  return kExitOk;
}

}  // namespace veskcfg
