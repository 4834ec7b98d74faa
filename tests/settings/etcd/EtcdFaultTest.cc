// Faults of the link to a cluster, without a cluster: members that refuse connections, never
// answer, or answer with refusals and garbage. Stand-ins listen on loopback ports of their own.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base64.h"
#include "EtcdBackend.h"
#include "EtcdConnection.h"
#include "EtcdLayout.h"
#include "History.h"
#include "RunProgram.h"
#include "Setting.h"
#include "TempFolder.h"

namespace {

using VeskSetting::EtcdBackend;
using VeskSetting::EtcdOptions;
using Clock = std::chrono::steady_clock;

// A TCP socket bound to a free loopback port; it listens when asked to.
class LoopbackSocket {
 public:
  LoopbackSocket() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot bind a loopback socket";
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() { close(fd_); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  void listenNow() { ASSERT_EQ(listen(fd_, 16), 0); }
  int fd() const { return fd_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// Bound but not listening: connections to it are refused.
class RefusingMember {
 public:
  std::string endpoint() const { return socket_.endpoint(); }

 private:
  LoopbackSocket socket_;
};

// Listening, but never accepting: the kernel completes connections, nothing ever answers.
class SilentMember {
 public:
  SilentMember() { socket_.listenNow(); }
  std::string endpoint() const { return socket_.endpoint(); }

 private:
  LoopbackSocket socket_;
};

// Answers every request with one HTTP status and body, and counts the requests.
class CannedMember {
 public:
  CannedMember(int status, std::string body) : status_(status), body_(std::move(body)) {
    socket_.listenNow();
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedMember() {
    shutdown(socket_.fd(), SHUT_RDWR);  // wakes the accept
    thread_.join();
  }
  CannedMember(const CannedMember&) = delete;
  CannedMember& operator=(const CannedMember&) = delete;

  std::string endpoint() const { return socket_.endpoint(); }
  int requests() const { return requests_.load(); }

 private:
  void serve() {
    for (;;) {
      const int connection = accept(socket_.fd(), nullptr, nullptr);
      if (connection < 0) return;
      answer(connection);
      close(connection);
    }
  }

  // Reads one request (its headers, then Content-Length bytes) and sends the canned answer.
  void answer(int connection) {
    std::string request;
    char chunk[65536];
    std::size_t headerEnd = std::string::npos;
    std::size_t bodySize = 0;
    while (headerEnd == std::string::npos || request.size() < headerEnd + 4 + bodySize) {
      const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      request.append(chunk, static_cast<std::size_t>(got));
      if (headerEnd == std::string::npos &&
          (headerEnd = request.find("\r\n\r\n")) != request.npos) {
        const std::size_t length = request.find("Content-Length: ");
        if (length < headerEnd) bodySize = std::stoul(request.substr(length + 16));
      }
    }
    ++requests_;
    const std::string reply =
        "HTTP/1.1 " + std::to_string(status_) + " Canned\r\n" +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
        "\r\nConnection: close\r\n\r\n" + body_;
    send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  LoopbackSocket socket_;
  const int status_;
  const std::string body_;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A member that keeps its connections open, as etcd's gateway does, answers every read, and
// takes the first write (a transaction that puts) in full and then closes that connection without
// a word: a member whose link broke once the write was out. It counts the writes it received.
class OneLostWriteMember {
 public:
  OneLostWriteMember() {
    socket_.listenNow();
    thread_ = std::thread([this] { serve(); });
  }
  ~OneLostWriteMember() {
    shutdown(socket_.fd(), SHUT_RDWR);
    thread_.join();
    for (std::thread& connection : connections_) connection.join();
  }
  OneLostWriteMember(const OneLostWriteMember&) = delete;
  OneLostWriteMember& operator=(const OneLostWriteMember&) = delete;

  std::string endpoint() const { return socket_.endpoint(); }
  int writes() const { return writes_.load(); }

 private:
  void serve() {
    for (;;) {
      const int connection = accept(socket_.fd(), nullptr, nullptr);
      if (connection < 0) return;
      connections_.emplace_back([this, connection] {
        converse(connection);
        close(connection);
      });
    }
  }

  // Requests of one connection, one after the other, until the client or the member closes it.
  void converse(int connection) {
    std::string pending;
    char chunk[65536];
    for (;;) {
      std::size_t headerEnd = pending.find("\r\n\r\n");
      std::size_t bodySize = 0;
      while (headerEnd == std::string::npos ||
             pending.size() < headerEnd + 4 + (bodySize = lengthOf(pending, headerEnd))) {
        const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(got));
        headerEnd = pending.find("\r\n\r\n");
      }
      const std::string body = pending.substr(headerEnd + 4, bodySize);
      pending.erase(0, headerEnd + 4 + bodySize);
      const bool write = body.find("request_put") != std::string::npos;
      if (write && writes_++ == 0) return;  // taken, never answered
      // A read before the write finds nothing held and nothing recorded (empty ranges, more
      // than it makes); a write succeeds.
      std::string ranges;
      for (int i = 0; i < 8; ++i)
        ranges += std::string(i == 0 ? "" : ",") + R"({"response_range":{}})";
      const std::string reply =
          write ? R"({"header":{"revision":"8"},"succeeded":true})"
                : R"({"header":{"revision":"7"},"succeeded":true,"responses":[)" + ranges + "]}";
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
          "Content-Length: " +
          std::to_string(reply.size()) + "\r\n\r\n" + reply;
      if (send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  static std::size_t lengthOf(const std::string& request, std::size_t headerEnd) {
    const std::size_t length = request.find("Content-Length: ");
    return length < headerEnd ? std::stoul(request.substr(length + 16)) : 0;
  }

  LoopbackSocket socket_;
  std::atomic<int> writes_{0};
  std::thread thread_;
  std::vector<std::thread> connections_;  // joined once the listener is shut
};

EtcdOptions quickOptions(std::vector<std::string> endpoints) {
  EtcdOptions options;
  options.endpoints = std::move(endpoints);
  options.connectTimeoutMs = 300;
  options.requestTimeoutMs = 600;
  return options;
}

// The four calls' codes, in the order getParamValue, modParam, getGroupSubGroups, getGroupParams.
std::vector<int> allCalls(EtcdBackend& backend) {
  std::string value;
  std::list<std::string> first, second;
  return {backend.getParamValue("/vesk/a/p", value).code(),
          backend.modParam("/vesk/a/p", {{"value", "1"}}).code(),
          backend.getGroupSubGroups("/vesk/a/", first).code(),
          backend.getGroupParams("/vesk/a/", first, second).code()};
}

// The gateway's answer to a read of the parameter at path, of the root group, with value: the
// txn's reads of its entry, its key and the layout's version, in that order.
std::string foundAnswer(const std::string& path, const std::string& value) {
  using VeskSetting::base64Encode;
  const std::string entry =
      VeskSetting::etcd::parameterPrefix(VeskSetting::etcd::Lineage("/vesk/").id(0)) +
      path.substr(path.rfind('/') + 1);
  const auto found = [](const std::string& key, const std::string& text) {
    return R"({"response_range":{"header":{"revision":"7"},"kvs":[{"key":")" + base64Encode(key) +
           R"(","value":")" + base64Encode(text) + R"("}],"count":"1"}})";
  };
  return R"({"header":{"revision":"7"},"succeeded":true,"responses":[)" +
         found(entry, VeskSetting::etcd::entryValue(value)) + "," + found(path, value) +
         R"(,{"response_range":{"header":{"revision":"7"}}}]})";
}

TEST(EtcdFaults, UnreachableMembersAnswerUnavailable) {
  RefusingMember first, second;
  EtcdBackend backend(quickOptions({first.endpoint(), second.endpoint()}));
  const int unavailable = VeskSetting::kStoreUnavailable;
  EXPECT_EQ(allCalls(backend), std::vector<int>(4, unavailable));
  EtcdBackend none(quickOptions({}));
  EXPECT_EQ(allCalls(none), std::vector<int>(4, unavailable));
}

TEST(EtcdFaults, AMemberThatNeverAnswersTimesOutWithinTheBound) {
  SilentMember silent;
  RefusingMember refusing;
  for (const auto& endpoints : {std::vector<std::string>{silent.endpoint()},
                                std::vector<std::string>{refusing.endpoint(), silent.endpoint()},
                                std::vector<std::string>{silent.endpoint(), refusing.endpoint()}}) {
    EtcdBackend backend(quickOptions(endpoints));
    const auto start = Clock::now();
    EXPECT_EQ(allCalls(backend), std::vector<int>(4, VeskSetting::kStoreTimeout));
    // Four calls, each one request tried once per member, each try bounded by 600 ms.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
  }
}

TEST(EtcdFaults, ARequestGoesOnToTheNextMemberAndStaysWithTheOneThatAnswered) {
  RefusingMember refusing;
  CannedMember leaderless(503, R"({"error":"etcdserver: no leader","code":14})");
  CannedMember healthy(200, foundAnswer("/vesk/p", "v"));
  EtcdBackend backend(
      quickOptions({refusing.endpoint(), leaderless.endpoint(), healthy.endpoint()}));
  std::string value;
  ASSERT_EQ(backend.getParamValue("/vesk/p", value), 0);
  EXPECT_EQ(value, "v");
  EXPECT_EQ(leaderless.requests(), 1);
  EXPECT_EQ(healthy.requests(), 1);
  ASSERT_EQ(backend.getParamValue("/vesk/p", value), 0);
  EXPECT_EQ(leaderless.requests(), 1);
  EXPECT_EQ(healthy.requests(), 2);
}

// A batch sends nothing before its commit, and nothing once its commit was made, whatever that
// answered: every call after it answers kStoreFailed. A batch destroyed uncommitted sends nothing.
TEST(EtcdFaults, ABatchSendsNothingBeforeItsCommitNorAfterIt) {
  using VeskSetting::Precondition;
  CannedMember denying(403, R"({"error":"etcdserver: permission denied","code":7})");
  EtcdBackend backend(quickOptions({denying.endpoint()}));
  {
    std::unique_ptr<VeskSetting::SettingBackend::Batch> discarded;
    ASSERT_EQ(backend.beginBatch(discarded), 0);
    ASSERT_EQ(discarded->modParam("/vesk/a/p", {{"value", "1"}}), 0);
  }
  EXPECT_EQ(denying.requests(), 0);

  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(backend.beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/a/p", {{"value", "1"}}), 0);
  EXPECT_EQ(denying.requests(), 0);
  EXPECT_EQ(batch->commit(), VeskSetting::kStoreAccessDenied);
  const int sent = denying.requests();
  EXPECT_GT(sent, 0);
  std::string value;
  std::list<std::string> first, second;
  std::vector<VeskSetting::HistoryEntry> entries;
  VeskSetting::HistoryBounds bounds;
  VeskSetting::HistoryRetention retention;
  const std::vector<VeskSetting::Status> after = {
      batch->getParamValue("/vesk/a/p", value),
      batch->getGroupSubGroups("/vesk/a/", first),
      batch->getGroupParams("/vesk/a/", first, second),
      batch->modParam("/vesk/a/q", {{"value", "2"}}),
      batch->delParam("/vesk/a/p"),
      batch->delGroup("/vesk/a/"),
      batch->expect({Precondition::Kind::kAbsent, "/vesk/a/q", "", 0}),
      batch->setHistoryRetention(retention),
      batch->history(VeskSetting::HistoryQuery(), entries),
      batch->historyBounds(bounds),
      batch->historyRetention(retention),
      batch->commit(),
  };
  for (std::size_t call = 0; call < after.size(); ++call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(after[call], VeskSetting::kStoreFailed);
    EXPECT_NE(after[call].text().find("ended with its commit"), std::string::npos) << after[call];
  }
  EXPECT_EQ(denying.requests(), sent);
  EXPECT_TRUE(first.empty() && second.empty() && entries.empty());
}

TEST(EtcdFaults, RefusalsAnswerTheirCodesAndAreNotRetriedElsewhere) {
  struct Case {
    int status;
    const char* body;
    int code;
  };
  const std::vector<Case> cases = {
      {403, R"({"error":"etcdserver: permission denied","code":7})",
       VeskSetting::kStoreAccessDenied},
      {401, R"({"error":"etcdserver: invalid auth token","code":16})",
       VeskSetting::kStoreAccessDenied},
      {400, R"({"error":"etcdserver: user name is empty","code":3})",
       VeskSetting::kStoreAccessDenied},
      {400, "CommonName of client sending a request against gateway will be ignored",
       VeskSetting::kStoreAccessDenied},
      {400, R"({"error":"etcdserver: request is too large","code":3})", VeskSetting::kStoreFailed},
      {400, R"({"error":"etcdserver: too many operations in txn request","code":3})",
       VeskSetting::kStoreFailed},
      {429, R"j({"error":"grpc: received message larger than max (9 vs. 8)","code":8})j",
       VeskSetting::kStoreFailed},
      {400, R"({"error":"etcdserver: mvcc: database space exceeded","code":8})",
       VeskSetting::kStoreIoError},
      {500, "not json at all", VeskSetting::kStoreFailed},
      // An answer that cannot be read is never taken for a success, not even with status 200.
      {200, "not json at all", VeskSetting::kStoreFailed},
      {200, R"({"header":{"revision":"3"}})", VeskSetting::kStoreFailed},
  };
  for (const Case& refusal : cases) {
    CannedMember member(refusal.status, refusal.body);
    CannedMember spare(200, foundAnswer("/vesk/p", "v"));
    EtcdBackend backend(quickOptions({member.endpoint(), spare.endpoint()}));
    std::string value;
    EXPECT_EQ(backend.getParamValue("/vesk/p", value), refusal.code) << refusal.body;
    EXPECT_EQ(backend.modParam("/vesk/p", {{"value", "1"}}), refusal.code) << refusal.body;
    EXPECT_EQ(spare.requests(), 0) << refusal.body;
  }
}

TEST(EtcdFaults, TimeoutsAndLostLeadersGoToTheNextMember) {
  const std::vector<std::pair<int, const char*>> cases = {
      {503, R"({"error":"etcdserver: request timed out","code":14})"},
      {503, R"({"error":"etcdserver: leader changed","code":14})"},
      {504, R"({"error":"context deadline exceeded","code":4})"},
      {503, "upstream unavailable"},
  };
  for (const auto& [status, body] : cases) {
    CannedMember member(status, body);
    CannedMember spare(200, foundAnswer("/vesk/p", "v"));
    EtcdBackend backend(quickOptions({member.endpoint(), spare.endpoint()}));
    std::string value;
    EXPECT_EQ(backend.getParamValue("/vesk/p", value), 0) << body;
    EXPECT_EQ(spare.requests(), 1) << body;
  }
  // Alone, a member that timed out leaves the outcome of a write open: never a success.
  CannedMember member(503, R"({"error":"etcdserver: request timed out","code":14})");
  EtcdBackend backend(quickOptions({member.endpoint()}));
  EXPECT_EQ(backend.modParam("/vesk/p", {{"value", "1"}}), VeskSetting::kStoreTimeout);
}

// VESK_SETTINGS_DB selects the etcd backend; its failures leave their reason, never a password.
TEST(EtcdFaults, TheStoreLocationSelectsEtcdAndItsFailuresSayWhy) {
  RefusingMember refusing;
  vesk_test::ProgramEnvironment environment;
  environment.set["VESK_SETTINGS_DB"] = "etcd://" + refusing.endpoint();
  auto result = vesk_test::runProgram(VESK_SETTING_ENV_PROBE, {"get", "/vesk/a/b"}, environment);
  EXPECT_EQ(result.out.substr(0, result.out.find('\t')), "1005");
  EXPECT_NE(result.out.find("settings store \"etcd://" + refusing.endpoint() + "\""),
            std::string::npos)
      << result.out;

  environment.set["VESK_SETTINGS_DB"] = "etcd://no-port";
  result = vesk_test::runProgram(VESK_SETTING_ENV_PROBE, {"get", "/vesk/a/b"}, environment);
  EXPECT_EQ(result.out.substr(0, result.out.find('\t')), "1003");
  EXPECT_NE(result.out.find("VESK_SETTINGS_DB: settings store \"etcd://no-port\""),
            std::string::npos)
      << result.out;

  vesk_test::TempFolder folder;
  const std::string password = "hunter2-do-not-show";
  vesk_test::writeFile(folder.file("password"), password + "\n");
  CannedMember member(
      400,
      R"({"error":"etcdserver: authentication failed, invalid user ID or password","code":3})");
  environment.set["VESK_SETTINGS_DB"] = "etcd://" + member.endpoint();
  environment.set["VESK_ETCD_USER"] = "writer";
  environment.set["VESK_ETCD_PASSWORD_FILE"] = folder.file("password");
  result = vesk_test::runProgram(VESK_SETTING_ENV_PROBE, {"set", "/vesk/a/b", "1"}, environment);
  EXPECT_EQ(result.out.substr(0, result.out.find('\t')), "1006");
  EXPECT_NE(result.out.find("authenticating as \"writer\""), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("hunter2"), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << result.err;
}

}  // namespace

namespace {

// libcurl sends a request again by itself, on a new connection, when a connection it reused dies
// before any byte of the answer: for a write that reached the member, a second write. A write
// goes over a connection of its own, which libcurl never does that for, and no further member
// gets it either: the outcome is unknown, and said to be so.
TEST(EtcdFaults, AWriteWhoseLinkBreaksAfterSendingIsSentOnceAndItsOutcomeIsUnknown) {
  {
    // What libcurl does on its own: the write after a read on one connection arrives twice.
    OneLostWriteMember member;
    std::unique_ptr<VeskSetting::etcd::Connection> connection =
        VeskSetting::etcd::Connection::open(quickOptions({member.endpoint()}));
    ASSERT_NE(connection, nullptr);
    long status = 0;
    std::string answer;
    const std::string url = "http://" + member.endpoint() + "/v3/kv/txn";
    ASSERT_EQ(connection->post(url, "{}", "", false, status, answer), CURLE_OK);
    EXPECT_EQ(connection->post(url, R"({"request_put":1})", "", false, status, answer), CURLE_OK);
    EXPECT_EQ(member.writes(), 2);
  }
  OneLostWriteMember member;
  CannedMember spare(200, R"({"header":{"revision":"8"},"succeeded":true})");
  EtcdBackend backend(quickOptions({member.endpoint(), spare.endpoint()}));
  const VeskSetting::Status lost = backend.modParam("/vesk/p", {{"value", "1"}});
  EXPECT_EQ(lost, VeskSetting::kStoreUnavailable);
  EXPECT_NE(lost.text().find("may or may not have been applied"), std::string::npos) << lost;
  EXPECT_EQ(member.writes(), 1);
  EXPECT_EQ(spare.requests(), 0);
}

// veskcfg reports such a write as a failure (exit 3) whose text says that it may have been made.
TEST(EtcdFaults, VeskcfgExitsThreeWhenAWriteMayOrMayNotHaveBeenApplied) {
  OneLostWriteMember member;
  const auto result = vesk_test::runProgram(
      VESKCFG_PROGRAM, {"--store", "etcd://" + member.endpoint(), "set", "net", "port", "443"});
  EXPECT_EQ(result.exitStatus, 3) << result.err;
  EXPECT_NE(result.err.find("may or may not have been applied"), std::string::npos) << result.err;
  EXPECT_EQ(member.writes(), 1);
}

}  // namespace
