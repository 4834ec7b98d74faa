// veskcfg serve as a browser or a script meets it: a real console on a free loopback port over
// a SQLite file (and an etcd cluster, when the environment names one), spoken to over HTTP.
// Every endpoint, its errors and their statuses, the sign-in and CSRF rules, the Host check,
// the bounds, and names and values of every kind of byte.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "RawDatabase.h"
#include "RunProgram.h"
#include "TempFolder.h"

extern char** environ;

namespace {

using json = nlohmann::json;
using vesk_test::ProgramResult;

constexpr const char* kToken = "tok-0123456789abcdef-api";
constexpr const char* kOtherToken = "tok-fedcba9876543210-api";

std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += std::string{alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += std::string{alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63],
                       '='};
  }
  return out;
}

// Bytes as the API carries them: a string when UTF-8 (as JSON checks it), else base64.
json wire(const std::string& bytes) {
  try {
    return json::parse(json(bytes).dump());
  } catch (const json::exception&) {
    return {{"base64", base64(bytes)}};
  }
}

// Every byte percent-encoded: a query parameter of any bytes.
std::string encoded(const std::string& bytes) {
  std::string out;
  char hex[4];
  for (const unsigned char byte : bytes) {
    std::snprintf(hex, sizeof hex, "%%%02X", byte);
    out += hex;
  }
  return out;
}

// A veskcfg serve running beside the test; SIGTERM and a wait end it.
class Serve {
 public:
  Serve(const std::string& store, std::vector<std::string> options, const std::string& folder)
      : log_(folder + "/serve-" + std::to_string(++count_) + ".log") {
    std::vector<std::string> all = {VESKCFG_PROGRAM, "--store", store, "serve"};
    all.insert(all.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&child_, VESKCFG_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
      child_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::regex serving("serving https?://[^ ]*:([0-9]+)/");
    while (child_ > 0 && std::chrono::steady_clock::now() < deadline) {
      std::smatch found;
      const std::string text = log();
      if (std::regex_search(text, found, serving)) {
        port_ = std::stoi(found[1]);
        return;
      }
      if (waitpid(child_, &status_, WNOHANG) == child_) {
        child_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Serve() { stop(); }
  Serve(const Serve&) = delete;
  Serve& operator=(const Serve&) = delete;

  int port() const { return port_; }
  std::string log() const { return vesk_test::readFile(log_); }
  // The log once it holds text, or as it is after a patient wait: a request's line is written
  // after its answer is sent.
  std::string logHolding(const std::string& text) const {
    for (int i = 0; i < 500 && log().find(text) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Ends the console; answers its exit status (-1 when it did not exit by itself).
  int stop() {
    if (child_ > 0) {
      kill(child_, SIGTERM);
      waitpid(child_, &status_, 0);
      child_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  static inline int count_ = 0;
  std::string log_;
  pid_t child_ = -1;
  int status_ = 0;
  int port_ = 0;
};

struct Answer {
  int status = 0;
  json body;
  httplib::Headers headers;
  std::string text;
};

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tokens = folder_.file("tokens");
    vesk_test::writeFile(
        tokens, std::string("# operators\noperator ") + kToken + "\nviewer " + kOtherToken + "\n");
    chmod(tokens.c_str(), 0600);
    tokenFile_ = tokens;
  }

  // The console ends cleanly on SIGTERM, whatever the test did to it.
  void TearDown() override {
    if (serve_) {
      EXPECT_EQ(serve_->stop(), 0) << serve_->log();
    }
  }

  virtual std::string store() { return store_; }

  void start(bool writable = true, std::vector<std::string> more = {}) {
    std::vector<std::string> options = {"--listen", "127.0.0.1:0", "--token-file", tokenFile_};
    if (writable) options.push_back("--writable");
    options.insert(options.end(), more.begin(), more.end());
    serve_ = std::make_unique<Serve>(store(), options, folder_.path());
    ASSERT_GT(serve_->port(), 0) << serve_->log();
  }

  ProgramResult veskcfg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--store", store()});
    return vesk_test::runProgram(VESKCFG_PROGRAM, arguments);
  }
  void set(const std::string& group, const std::string& name, const std::string& value) {
    const ProgramResult result = veskcfg({"set", group, name, value});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
  }

  httplib::Headers signedIn(httplib::Headers extra = {}) {
    extra.emplace("Authorization", std::string("Bearer ") + kToken);
    return extra;
  }

  Answer send(const std::string& method, const std::string& path, const httplib::Headers& headers,
              const std::string& body = "") {
    httplib::Client client("127.0.0.1", serve_->port());
    client.set_read_timeout(20, 0);
    httplib::Result result(nullptr, httplib::Error::Unknown);
    if (method == "GET") {
      result = client.Get(path.c_str(), headers);
    } else if (method == "PUT") {
      result = client.Put(path.c_str(), headers, body, "application/json");
    } else if (method == "POST") {
      result = client.Post(path.c_str(), headers, body, "application/json");
    } else {
      result = client.Delete(path.c_str(), headers, body, "application/json");
    }
    Answer answer;
    if (!result) return answer;
    answer.status = result->status;
    answer.headers = result->headers;
    answer.text = result->body;
    answer.body = json::parse(result->body, nullptr, false);
    return answer;
  }
  Answer get(const std::string& path) { return send("GET", path, signedIn()); }
  Answer put(const json& body) { return send("PUT", "/api/v1/param", signedIn(), body.dump()); }

  // The value of a parameter as the API reads it, "" with the status when it fails.
  std::string valueOf(const std::string& path) {
    const Answer answer = get("/api/v1/param?path=" + encoded(path));
    if (answer.status != 200) return "status " + std::to_string(answer.status);
    if (answer.body["value"].is_string()) return answer.body["value"];
    return "base64 " + answer.body["value"]["base64"].get<std::string>();
  }

  vesk_test::TempFolder folder_;
  std::string store_ = folder_.file("store.db");
  std::string tokenFile_;
  std::unique_ptr<Serve> serve_;
};

TEST_F(Console, ListsGroupsParametersAndExportsAndSearches) {
  set("net", "port", "443");
  set("net/tls", "cert", "/etc/net.pem");
  set("db", "host", "db1.example");
  start(false);
  const Answer root = get("/api/v1/group");
  ASSERT_EQ(root.status, 200) << root.text;
  EXPECT_EQ(root.body, json::parse(R"({"group": "/vesk/", "params": {},
      "groups": {"db": {}, "net": {}}, "more": false})"));
  const Answer net = get("/api/v1/group?path=/vesk/net/");
  EXPECT_EQ(net.body["params"], json::parse(R"({"port": "443"})"));
  EXPECT_EQ(net.body["groups"], json::parse(R"({"tls": {}})"));
  EXPECT_EQ(get("/api/v1/param?path=/vesk/net/tls/cert").body,
            json::parse(R"({"path": "/vesk/net/tls/cert", "value": "/etc/net.pem"})"));
  // The export form, as veskcfg export prints it.
  const Answer exported = get("/api/v1/export?group=/vesk/net/");
  EXPECT_EQ(exported.body, json::parse(veskcfg({"export", "net"}).out));
  // Search over paths and values, case aside.
  const Answer byValue = get("/api/v1/search?q=DB1");
  EXPECT_EQ(byValue.body, json::parse(R"({"matches": [{"path": "/vesk/db/host",
      "value": "db1.example"}], "complete": true})"));
  const Answer byPath = get("/api/v1/search?q=tls/&group=/vesk/net/");
  ASSERT_EQ(byPath.body["matches"].size(), 1u);
  EXPECT_EQ(byPath.body["matches"][0]["path"], "/vesk/net/tls/cert");
}

TEST_F(Console, PagesAGroupsParameters) {
  const std::string document = folder_.file("many.json");
  std::string params;
  for (int i = 0; i < 25; ++i)
    params += (i ? "," : "") + ("\"p" + std::to_string(100 + i) + "\": \"v\"");
  vesk_test::writeFile(document, R"({"group": "big", "params": {)" + params + "}}");
  ASSERT_EQ(veskcfg({"import", document}).exitStatus, 0);
  start(false);
  const Answer first = get("/api/v1/group?path=/vesk/big/&limit=10");
  ASSERT_EQ(first.body["params"].size(), 10u);
  EXPECT_TRUE(first.body["more"]);
  EXPECT_TRUE(first.body["params"].contains("p109"));
  const Answer last = get("/api/v1/group?path=/vesk/big/&limit=10&after=p119");
  EXPECT_EQ(last.body["params"].size(), 5u);
  EXPECT_TRUE(last.body["params"].contains("p120"));
  EXPECT_FALSE(last.body["more"]);
}

// Each endpoint's refusals, with the store's code in the body and the status that fits.
TEST_F(Console, AnswersErrorsWithTheStoresCodeAndTheFittingStatus) {
  set("net", "port", "443");
  start(true);
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
    int code;  // the store's code, 0 for a request the console refuses itself
  };
  const std::vector<Case> cases = {
      {"GET", "/api/v1/group?path=/vesk/nope/", "", 404, 1004},
      {"GET", "/api/v1/param?path=/vesk/nope/port", "", 404, 1004},
      {"GET", "/api/v1/param?path=/vesk/net/nope", "", 404, 3},
      {"GET", "/api/v1/group?path=/etc/", "", 400, 0},
      {"GET", "/api/v1/group?path=/vesk/net", "", 400, 0},
      {"GET", "/api/v1/param?path=/vesk/net/", "", 400, 0},
      {"GET", "/api/v1/group?limit=0", "", 400, 0},
      {"GET", "/api/v1/group?limit=x", "", 400, 0},
      {"GET", "/api/v1/search?q=", "", 400, 0},
      {"GET", "/api/v1/export?group=/vesk/nope/", "", 404, 1004},
      {"GET", "/api/v1/changes?position=0", "", 400, 0},
      {"PUT", "/api/v1/param", "{", 400, 0},
      {"PUT", "/api/v1/param", "[]", 400, 0},
      {"PUT", "/api/v1/param", R"({"path": "/vesk/net/", "value": "1"})", 400, 0},
      {"PUT", "/api/v1/param", R"({"path": "/vesk/net/port"})", 400, 0},
      {"PUT", "/api/v1/param", R"({"path": "/vesk/net/port", "value": {"base64": "!"}})", 400, 0},
      {"PUT", "/api/v1/param", R"({"path": "/vesk/net/port", "value": 1})", 400, 0},
      {"PUT", "/api/v1/param",
       json({{"path", "/vesk/" + std::string(9000, 'a') + "/x"}, {"value", "1"}}).dump(), 400, 8},
      {"DELETE", "/api/v1/param?path=/vesk/net/nope", "", 404, 3},
      {"DELETE", "/api/v1/param?path=/vesk/nope/port", "", 404, 1004},
      {"DELETE", "/api/v1/group?path=/vesk/nope/", "", 404, 1004},
      {"DELETE", "/api/v1/group?path=/vesk/", "", 400, 0},
      {"POST", "/api/v1/undo", R"({"position": "1"})", 400, 0},
  };
  for (const Case& c : cases) {
    const Answer answer = send(c.method, c.path, signedIn(), c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body << "\n"
                                       << answer.text;
    ASSERT_TRUE(answer.body.contains("error")) << answer.text;
    EXPECT_EQ(answer.body["error"]["code"], c.code) << c.method << " " << c.path;
    EXPECT_TRUE(answer.body["error"]["text"].is_string());
  }
  EXPECT_EQ(veskcfg({"get", "net", "port"}).out, "443\n");
}

TEST_F(Console, WritesEditAddAndRemoveOneChangeEach) {
  set("net", "port", "443");
  set("net/tls", "cert", "c");
  set("keep", "x", "1");
  start(true);
  EXPECT_EQ(put({{"path", "/vesk/net/port"}, {"value", "444"}}).status, 200);
  EXPECT_EQ(veskcfg({"get", "net", "port"}).out, "444\n");
  EXPECT_EQ(put({{"path", "/vesk/new/group/name"}, {"value", "v"}}).status, 200);
  EXPECT_EQ(veskcfg({"get", "new/group", "name"}).out, "v\n");
  EXPECT_EQ(send("DELETE", "/api/v1/param?path=/vesk/net/port", signedIn()).status, 200);
  EXPECT_EQ(veskcfg({"get", "net", "port"}).exitStatus, 1);
  EXPECT_EQ(send("DELETE", "/api/v1/group?path=/vesk/net/", signedIn()).status, 200);
  EXPECT_EQ(veskcfg({"groups"}).out, "keep\nnew\n");
}

// The history of the file, its change sets, their undo and conditional edits, over HTTP.
TEST_F(Console, GivesTheHistoryUndoesAndRefusesAnEditThatLost) {
  set("net", "port", "443");
  start(true);
  EXPECT_EQ(get("/api/v1/session").body["conditionalWrites"], true);
  const Answer edit = put({{"path", "/vesk/net/port"}, {"value", "444"}, {"ifValue", "443"}});
  ASSERT_EQ(edit.status, 200) << edit.text;
  const Answer lost = put({{"path", "/vesk/net/port"}, {"value", "445"}, {"ifValue", "443"}});
  EXPECT_EQ(lost.status, 409);
  EXPECT_EQ(lost.body["error"]["code"], 17);
  EXPECT_EQ(put({{"path", "/vesk/net/port"}, {"value", "1"}, {"ifAbsent", true}}).status, 409);
  EXPECT_EQ(veskcfg({"get", "net", "port"}).out, "444\n");

  const Answer history = get("/api/v1/history?group=/vesk/net/");
  ASSERT_EQ(history.status, 200) << history.text;
  const json& newest = history.body["changeSets"][0];
  EXPECT_EQ(newest["position"], edit.body["position"]);
  EXPECT_EQ(newest["author"]["actingFor"], "operator");
  EXPECT_EQ(newest["author"]["program"], "veskcfg");
  EXPECT_EQ(newest["changes"][0]["before"], "443");
  EXPECT_EQ(newest["changes"][0]["after"], "444");
  EXPECT_EQ(history.body["changeSets"][1]["author"]["actingFor"], "");
  const std::string position = std::to_string(edit.body["position"].get<std::uint64_t>());
  EXPECT_EQ(get("/api/v1/changes?position=" + position).body["changeSet"], newest);
  EXPECT_EQ(get("/api/v1/changes?position=999999").status, 404);

  const Answer undone =
      send("POST", "/api/v1/undo", signedIn(), json({{"position", edit.body["position"]}}).dump());
  ASSERT_EQ(undone.status, 200) << undone.text;
  EXPECT_EQ(veskcfg({"get", "net", "port"}).out, "443\n");
  // Undone once, the change set no longer holds what the store holds: a second undo loses.
  EXPECT_EQ(
      send("POST", "/api/v1/undo", signedIn(), json({{"position", edit.body["position"]}}).dump())
          .status,
      409);
  EXPECT_EQ(veskcfg({"get", "net", "port"}).out, "443\n");
}

TEST_F(Console, ReadOnlyConsoleRefusesEveryWrite) {
  set("net", "port", "443");
  start(false);
  EXPECT_EQ(get("/api/v1/session").body["writable"], false);
  for (const auto& [method, path, body] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"PUT", "/api/v1/param", R"({"path": "/vesk/net/port", "value": "1"})"},
           {"DELETE", "/api/v1/param?path=/vesk/net/port", ""},
           {"DELETE", "/api/v1/group?path=/vesk/net/", ""},
           {"POST", "/api/v1/undo", R"({"position": 1})"}}) {
    EXPECT_EQ(send(method, path, signedIn(), body).status, 403) << method << " " << path;
  }
  EXPECT_EQ(veskcfg({"get", "net", "port"}).out, "443\n");
}

// Names and values of every kind of byte go in through the API and come back the same, through
// the API and through veskcfg.
TEST_F(Console, CarriesNamesAndValuesOfEveryKindOfByte) {
  start(true);
  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  struct Case {
    std::string name;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"plain", "443"},
      {"<script>alert(1)", "<img src=x onerror=alert(1)>"},
      {"sp ace+plus&amp=eq?q#h%25", "a b+c&d=e?f#g%h"},
      {"caf\xc3\xa9", "\xe2\x82\xac \xf0\x9f\x98\x80"},
      {"bad\xff\xfe", "\xc0\x80\xed\xa0\x80"},
      {"ctl\x01\x1b\x7f", "line\nnext\r\ttab"},
      {"every", everyByte},
      {"nul", std::string("a\0b", 3)},
      {"long", std::string(200000, 'x')},
  };
  for (const Case& c : cases) {
    const std::string path = "/vesk/bytes/" + c.name;
    const Answer written = put({{"path", wire(path)}, {"value", wire(c.value)}});
    ASSERT_EQ(written.status, 200) << written.text;
    const Answer read = get("/api/v1/param?path=" + encoded(path));
    ASSERT_EQ(read.status, 200) << read.text;
    EXPECT_EQ(read.body["value"], wire(c.value)) << path;
    EXPECT_EQ(read.body["path"], wire(path));
    if (c.name.find('\0') == std::string::npos && c.value.find('\0') == std::string::npos) {
      EXPECT_EQ(veskcfg({"get", "bytes", c.name}).out, c.value + "\n") << path;
    }
  }
  // Names that the configuration interface cannot carry (a NUL ends its strings) or that are
  // empty are refused, and nothing is written: a group so named would break every listing of
  // veskcfg.
  for (const std::string& path :
       {std::string("/vesk/bytes/n\0ul", 16), std::string("/vesk/a\0b/x", 12),
        std::string("/vesk/a//x"), std::string("/vesk//x")}) {
    const Answer refused = put({{"path", wire(path)}, {"value", "v"}});
    EXPECT_EQ(refused.status, 400) << refused.text;
  }
  EXPECT_EQ(veskcfg({"tree"}).exitStatus, 0);
  // The listing names each one in the byte-safe form.
  const Answer listing = get("/api/v1/group?path=/vesk/bytes/");
  EXPECT_EQ(listing.body["params"].size() + listing.body["binaryParams"].size(), cases.size());
  EXPECT_EQ(listing.body["binaryParams"][base64("bad\xff\xfe")],
            json({{"base64", base64("\xc0\x80\xed\xa0\x80")}}));
  EXPECT_EQ(listing.body["params"]["<script>alert(1)"], "<img src=x onerror=alert(1)>");
  // A group of odd bytes, listed and removed by its path.
  ASSERT_EQ(put({{"path", wire("/vesk/g\xff\n/p")}, {"value", "1"}}).status, 200);
  EXPECT_TRUE(get("/api/v1/group").body["binaryGroups"].contains(base64("g\xff\n")));
  EXPECT_EQ(send("DELETE", "/api/v1/group?path=" + encoded("/vesk/g\xff\n/"), signedIn()).status,
            200);
  EXPECT_FALSE(get("/api/v1/group").body.contains("binaryGroups"));
}

TEST_F(Console, EveryApiRequestMustBeSignedIn) {
  set("net", "port", "443");
  start(true);
  const std::vector<std::pair<std::string, std::string>> endpoints = {
      {"GET", "/api/v1/session"},
      {"GET", "/api/v1/group"},
      {"GET", "/api/v1/param?path=/vesk/net/port"},
      {"GET", "/api/v1/export"},
      {"GET", "/api/v1/search?q=a"},
      {"GET", "/api/v1/history"},
      {"GET", "/api/v1/changes?position=1"},
      {"GET", "/api/v1/events"},
      {"PUT", "/api/v1/param"},
      {"DELETE", "/api/v1/param?path=/vesk/net/port"},
      {"DELETE", "/api/v1/group?path=/vesk/net/"},
      {"POST", "/api/v1/undo"}};
  const std::vector<httplib::Headers> refused = {
      {},
      {{"Authorization", "Bearer wrong-token-of-some-length"}},
      {{"Authorization", std::string("Bearer ") + kToken + "x"}},
      {{"Authorization", std::string("Basic ") + kToken}},
      {{"Cookie", "vesk_console=0123"}}};
  for (const auto& [method, path] : endpoints) {
    for (const httplib::Headers& headers : refused) {
      const Answer answer =
          send(method, path, headers, R"({"path": "/vesk/net/port", "value": "1"})");
      EXPECT_EQ(answer.status, 401) << method << " " << path;
    }
  }
  EXPECT_EQ(veskcfg({"get", "net", "port"}).out, "443\n");
  // The page itself is served to anyone, so that one can sign in; it holds no data.
  EXPECT_EQ(send("GET", "/", {}).status, 200);
  // Each user of the token file signs in with their own token.
  EXPECT_EQ(get("/api/v1/session").body["user"], "operator");
  EXPECT_EQ(
      send("GET", "/api/v1/session", {{"Authorization", std::string("Bearer ") + kOtherToken}})
          .body["user"],
      "viewer");
  // What the console writes holds no token, and a request cannot forge a line of it.
  EXPECT_EQ(send("GET", "/api/v1/param%0Aveskcfg:%20forged%1b", signedIn()).status, 404);
  const std::string log = serve_->logHolding("forged\\x1b 404");
  EXPECT_EQ(log.find(kToken), std::string::npos);
  EXPECT_EQ(log.find("\nveskcfg: forged"), std::string::npos) << log;
  EXPECT_NE(log.find("/api/v1/param\\x0aveskcfg: forged\\x1b 404"), std::string::npos) << log;
}

TEST_F(Console, CookieSessionsNeedTheCsrfTokenToChangeAnything) {
  set("net", "port", "443");
  start(true);
  EXPECT_EQ(send("POST", "/api/v1/login", {}, R"({"token": "nope-nope-nope-nope"})").status, 401);
  EXPECT_EQ(send("POST", "/api/v1/login", {}, "token=x").status, 400);
  const Answer login = send("POST", "/api/v1/login", {}, json({{"token", kToken}}).dump());
  ASSERT_EQ(login.status, 200) << login.text;
  const std::string setCookie =
      httplib::detail::get_header_value(login.headers, "Set-Cookie", 0, "");
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(setCookie.find(kToken), std::string::npos);
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  const std::string csrf = login.body["csrf"];
  ASSERT_FALSE(csrf.empty());
  EXPECT_EQ(login.body["user"], "operator");

  EXPECT_EQ(send("GET", "/api/v1/param?path=/vesk/net/port", {{"Cookie", cookie}}).status, 200);
  const std::string body = R"({"path": "/vesk/net/port", "value": "1"})";
  for (const httplib::Headers& headers :
       std::vector<httplib::Headers>{{{"Cookie", cookie}},
                                     {{"Cookie", cookie}, {"X-CSRF-Token", csrf + "0"}},
                                     {{"Cookie", cookie}, {"X-CSRF-Token", ""}}}) {
    EXPECT_EQ(send("PUT", "/api/v1/param", headers, body).status, 403);
    EXPECT_EQ(send("DELETE", "/api/v1/param?path=/vesk/net/port", headers).status, 403);
  }
  EXPECT_EQ(veskcfg({"get", "net", "port"}).out, "443\n");
  EXPECT_EQ(send("PUT", "/api/v1/param", {{"Cookie", cookie}, {"X-CSRF-Token", csrf}}, body).status,
            200);
  EXPECT_EQ(veskcfg({"get", "net", "port"}).out, "1\n");
  // Another origin is refused even with the session's token.
  EXPECT_EQ(
      send("PUT", "/api/v1/param",
           {{"Cookie", cookie}, {"X-CSRF-Token", csrf}, {"Origin", "http://evil.example"}}, body)
          .status,
      403);
  // Signing out ends the session.
  EXPECT_EQ(send("POST", "/api/v1/logout", {{"Cookie", cookie}}, "{}").status, 200);
  EXPECT_EQ(send("GET", "/api/v1/session", {{"Cookie", cookie}}).status, 401);
}

TEST_F(Console, ChecksTheHostHeaderAndSetsStrictHeaders) {
  set("net", "port", "443");
  ASSERT_NO_FATAL_FAILURE(start(false));
  const std::string port = std::to_string(serve_->port());
  for (const std::string& host :
       std::vector<std::string>{"evil.example", "evil.example:" + port, "127.0.0.2:" + port,
                                "127.0.0.1:1", "localhost.evil.example:" + port, ""}) {
    EXPECT_EQ(send("GET", "/", {{"Host", host}}).status, 421) << host;
    EXPECT_EQ(send("GET", "/api/v1/session", signedIn({{"Host", host}})).status, 421) << host;
  }
  for (const std::string& host :
       std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port}) {
    EXPECT_EQ(send("GET", "/api/v1/session", signedIn({{"Host", host}})).status, 200) << host;
  }
  for (const char* path : {"/", "/console.js", "/api/v1/session", "/api/v1/nope"}) {
    const Answer answer = send("GET", path, signedIn());
    const auto header = [&](const char* name) {
      return std::string(httplib::detail::get_header_value(answer.headers, name, 0, ""));
    };
    EXPECT_EQ(header("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(header("X-Frame-Options"), "DENY") << path;
    const std::string policy = header("Content-Security-Policy");
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << path;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << path;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << path;
  }
  // The page holds no inline script for the policy to let through.
  const std::string page = send("GET", "/", {}).text;
  EXPECT_TRUE(std::regex_search(page, std::regex("<script src=\"/console.js\"")));
  EXPECT_FALSE(std::regex_search(page, std::regex("<script(?![^>]*\\bsrc=)[^>]*>")));
  EXPECT_FALSE(std::regex_search(page, std::regex("\\son[a-z]+=")));
}

TEST_F(Console, BoundsRequestBodies) {
  start(true);
  const json big = {{"path", "/vesk/big/v"}, {"value", std::string(2 << 20, 'x')}};
  EXPECT_EQ(put(big).status, 413);
  EXPECT_EQ(veskcfg({"get", "big", "v"}).exitStatus, 1);
  // The console goes on serving.
  EXPECT_EQ(put({{"path", "/vesk/big/v"}, {"value", "small"}}).status, 200);
}

// A raw connection that asks for the live stream and reads what comes.
class EventStream {
 public:
  EventStream(int port, const std::string& token) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    timeval wait{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string request =
        "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    if (write(fd_, request.data(), request.size()) < 0) return;
  }
  ~EventStream() {
    if (fd_ >= 0) close(fd_);
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Reads until text holds what, or the wait ends; answers everything read so far.
  std::string readUntil(const std::string& what) {
    char buffer[4096];
    while (text_.find(what) == std::string::npos) {
      const ssize_t count = read(fd_, buffer, sizeof buffer);
      if (count <= 0) break;
      text_.append(buffer, static_cast<std::size_t>(count));
    }
    return text_;
  }

 private:
  int fd_ = -1;
  std::string text_;
};

TEST_F(Console, LiveStreamTellsChangesMadeElsewhereAndIsBounded) {
  set("net", "port", "443");
  start(false);
  EventStream stream(serve_->port(), kToken);
  ASSERT_NE(stream.readUntil("event: ready").find("200 OK"), std::string::npos);
  set("net", "port", "444");
  ASSERT_EQ(veskcfg({"unset", "net", "port"}).exitStatus, 0);
  ASSERT_EQ(veskcfg({"rm", "net"}).exitStatus, 0);
  const std::string told = stream.readUntil(R"("event":"rm")");
  EXPECT_NE(told.find(R"(data: {"event":"set","path":"/vesk/net/port","value":"444"})"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find(R"(data: {"event":"unset","path":"/vesk/net/port"})"), std::string::npos);
  EXPECT_NE(told.find(R"(data: {"event":"rm","path":"/vesk/net/"})"), std::string::npos);
  // No more than the bound of streams at once; the console goes on answering the rest.
  std::vector<std::unique_ptr<EventStream>> more;
  for (int i = 1; i < 32; ++i) {
    more.push_back(std::make_unique<EventStream>(serve_->port(), kToken));
    ASSERT_NE(more.back()->readUntil("event: ready").find("200 OK"), std::string::npos) << i;
  }
  EventStream refused(serve_->port(), kToken);
  EXPECT_NE(refused.readUntil("\r\n\r\n").find("503"), std::string::npos);
  EXPECT_EQ(get("/api/v1/param?path=/vesk/net/port").status, 404);
  // A stream that ends gives its place back.
  more.pop_back();
  bool reopened = false;
  for (int attempt = 0; attempt < 200 && !reopened; ++attempt) {
    EventStream again(serve_->port(), kToken);
    reopened = again.readUntil("\r\n\r\n").find("200 OK") != std::string::npos;
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(reopened);
}

// Clients that connect and then say nothing, more of them than the console has workers, hold
// each worker no longer than one read's bound; others are answered all the same.
TEST_F(Console, SilentClientsCannotStopOthers) {
  set("net", "port", "443");
  start(false);
  std::vector<int> silent;
  for (int i = 0; i < 64; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(serve_->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    silent.push_back(fd);
  }
  const Answer answer = get("/api/v1/param?path=/vesk/net/port");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body["value"], "443");
  for (const int fd : silent) close(fd);
}

TEST_F(Console, AStoreThatStaysLockedAnswers503AndTheConsoleGoesOn) {
  set("net", "port", "443");
  start(true);
  {
    vesk_test::RawDatabase holder(store_);
    ASSERT_EQ(holder.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    const Answer busy = put({{"path", "/vesk/net/port"}, {"value", "1"}});
    EXPECT_EQ(busy.status, 503) << busy.text;
    EXPECT_EQ(busy.body["error"]["code"], 14);
    holder.exec("ROLLBACK");
  }
  EXPECT_EQ(put({{"path", "/vesk/net/port"}, {"value", "2"}}).status, 200);
  EXPECT_EQ(veskcfg({"get", "net", "port"}).out, "2\n");
}

// The options that would make the console unsafe are refused before anything listens.
TEST_F(Console, RefusesUnsafeOrWrongOptions) {
  set("net", "port", "443");
  const std::string open = folder_.file("open-tokens");
  vesk_test::writeFile(open, std::string(kToken) + "\n");
  chmod(open.c_str(), 0644);
  const std::string shortTokens = folder_.file("short-tokens");
  vesk_test::writeFile(shortTokens, "short\n");
  chmod(shortTokens.c_str(), 0600);
  struct Case {
    std::vector<std::string> options;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--listen", "0.0.0.0:0"}, 2, "every address"},
      {{"--listen", "[::]:0"}, 2, "every address"},
      {{"--listen", "127.0.0.1"}, 2, "HOST:PORT"},
      {{"--listen", "127.0.0.1:99999"}, 2, "port"},
      {{"--listen", "127.0.0.1:0", "--tls-cert", "c.pem"}, 2, "go together"},
      {{"--listen", "10.1.2.3:0"}, 2, "not a loopback address"},
      {{"--listen", "10.1.2.3:0", "--token-file", tokenFile_}, 2, "not a loopback address"},
      {{"--listen", "127.0.0.1:0", "--token-file", open}, 3, "chmod 600"},
      {{"--listen", "127.0.0.1:0", "--token-file", shortTokens}, 3, "at least 16 bytes"},
      {{"--listen", "127.0.0.1:0", "--token-file", folder_.file("missing")}, 3, "cannot read"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--store", store_, "serve"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProgramResult result = vesk_test::runProgram(VESKCFG_PROGRAM, arguments);
    EXPECT_EQ(result.exitStatus, c.status) << c.options[1] << ": " << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

TEST_F(Console, ServesHttpsWithTheCertificateGiven) {
  set("net", "port", "443");
  const std::string cert = folder_.file("cert.pem"), key = folder_.file("key.pem");
  const ProgramResult made = vesk_test::runProgram(
      "/usr/bin/env", {"env", "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                       key, "-out", cert, "-subj", "/CN=127.0.0.1", "-days", "1"});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  ASSERT_NO_FATAL_FAILURE(start(true, {"--tls-cert", cert, "--tls-key", key}));
  EXPECT_NE(serve_->log().find("serving https://127.0.0.1:"), std::string::npos);
  httplib::SSLClient client("127.0.0.1", serve_->port());
  client.enable_server_certificate_verification(false);
  const auto session = client.Get("/api/v1/session", signedIn());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, 200);
  const auto login =
      client.Post("/api/v1/login", json({{"token", kToken}}).dump(), "application/json");
  ASSERT_TRUE(login);
  EXPECT_NE(login->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  // Plain HTTP gets no answer from it.
  EXPECT_EQ(send("GET", "/api/v1/session", signedIn()).status, 0);
  // A certificate that cannot be loaded stops the console before it serves.
  const ProgramResult wrong =
      vesk_test::runProgram(VESKCFG_PROGRAM, {"--store", store_, "serve", "--listen", "127.0.0.1:0",
                                              "--tls-cert", key, "--tls-key", cert});
  EXPECT_EQ(wrong.exitStatus, 3);
  EXPECT_NE(wrong.err.find("cannot use the TLS certificate"), std::string::npos) << wrong.err;
}

// The store named by the environment, an etcd cluster (VESK_TEST_ETCD), under the same API.
class ConsoleOnEtcd : public Console {
 protected:
  void SetUp() override {
    const char* endpoints = std::getenv("VESK_TEST_ETCD");
    if (endpoints == nullptr || *endpoints == '\0') GTEST_SKIP() << "no etcd cluster named";
    location_ = std::string("etcd://") + endpoints;
    group_ = "console-" + std::to_string(getpid());
    Console::SetUp();
  }
  void TearDown() override {
    Console::TearDown();
    if (!location_.empty()) veskcfg({"rm", group_});
  }
  std::string store() override { return location_; }

  std::string location_;
  std::string group_;
};

TEST_F(ConsoleOnEtcd, ReadsWritesAndTellsChanges) {
  set(group_, "port", "443");
  start(true);
  const std::string root = "/vesk/" + group_ + "/";
  EXPECT_EQ(get("/api/v1/group?path=" + root).body["params"], json::parse(R"({"port": "443"})"));
  EventStream stream(serve_->port(), kToken);
  ASSERT_NE(stream.readUntil("event: ready").find("200 OK"), std::string::npos);
  const std::string odd = std::string("v\xff\0w", 4);
  ASSERT_EQ(put({{"path", root + "port"}, {"value", wire(odd)}}).status, 200);
  EXPECT_EQ(valueOf(root + "port"), "base64 " + base64(odd));
  set(group_ + "/tls", "cert", "c");
  EXPECT_NE(stream.readUntil(root + "tls/cert").find(R"("value":"c")"), std::string::npos);
  EXPECT_EQ(get("/api/v1/param?path=" + root + "nope").status, 404);
  EXPECT_EQ(send("DELETE", "/api/v1/group?path=" + root + "tls/", signedIn()).status, 200);
  EXPECT_EQ(get("/api/v1/group?path=" + root + "tls/").status, 404);
}

}  // namespace
