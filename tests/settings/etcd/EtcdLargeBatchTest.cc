// Batches, removals and writes beyond the bounds of one etcd transaction, against a member that
// runs with etcd's default bound on a request (1.5 MiB) and the backend's own on the operations of
// a transaction (100, below etcd's default of 128), which run-etcd-tests.sh starts and names in
// VESK_TEST_ETCD_DEFAULTS: imports of 10,000 and 100,000 parameters, deep
// writes, a reader beside a large commit, writers cut off or killed at every stage of one.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Base64.h"
#include "EtcdBackend.h"
#include "EtcdClient.h"
#include "EtcdLayout.h"
#include "EtcdMembersFixture.h"
#include "EtcdRollForward.h"
#include "EtcdTestSupport.h"
#include "RunProgram.h"
#include "Setting.h"
#include "StatusMatcher.h"
#include "TempFolder.h"

extern char** environ;

namespace {

using VeskSetting::EtcdBackend;
using VeskSetting::EtcdOptions;
using Strings = std::list<std::string>;
using Params = std::map<std::string, std::string>;  // parameter path to value
using Clock = std::chrono::steady_clock;

class LargeBatches : public vesk_test::EtcdDefaultsMemberFixture {
 protected:
  void importAndRemove(int count);

  // Whether the roll-forward record is gone.
  bool noRecord() const {
    return vesk_test::rawValue(options(), std::string(VeskSetting::etcd::kCommitRecord)) ==
           "<none>";
  }

  // The check finds the tree sound.
  void expectSound(EtcdBackend& backend) {
    Strings problems;
    EXPECT_EQ(backend.check(problems), 0) << VeskSetting::Setting::lastError();
    EXPECT_EQ(problems, Strings{});
  }

  vesk_test::TempFolder folder_;
};

std::string paramName(int i) { return "p" + std::to_string(i); }
std::string groupName(int i, int groups) { return "g" + std::to_string(i % groups); }

// A document for veskcfg import: count parameters under /vesk/imp/, spread over groups.
void writeDocument(const std::string& file, int count, int groups, const std::string& value) {
  std::ofstream out(file);
  out << R"({"group": "/vesk/", "groups": {"imp": {"groups": {)";
  for (int g = 0; g < groups; ++g) {
    out << (g == 0 ? "" : ",") << '"' << groupName(g, groups) << R"(": {"params": {)";
    bool first = true;
    for (int i = g; i < count; i += groups) {
      out << (first ? "" : ",") << '"' << paramName(i) << "\": \"" << value << '"';
      first = false;
    }
    out << "}}";
  }
  out << "}}}}\n";
}

// What an import of count parameters with value leaves.
Params importedTree(int count, int groups, const std::string& value) {
  Params params;
  for (int i = 0; i < count; ++i) {
    params["/vesk/imp/" + groupName(i, groups) + "/" + paramName(i)] = value;
  }
  return params;
}

// The sanitizers slow the client's JSON work tenfold: the 100,000-parameter import is left to the
// release build, which runs the same code.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// veskcfg import of count parameters commits whole, and the removal of their group leaves no key
// of them.
void LargeBatches::importAndRemove(int count) {
  const std::string file = folder_.file("doc.json");
  writeDocument(file, count, count / 500, "v");
  const vesk_test::ProgramResult imported =
      vesk_test::runProgram(VESKCFG_PROGRAM, {"--store", location(), "import", file});
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
  // The summary goes to standard error, so that standard output holds nothing of an import.
  EXPECT_EQ(imported.out, "");
  EXPECT_EQ(imported.err,
            "veskcfg: imported " + std::to_string(count) + " parameters into /vesk/\n");
  EtcdBackend backend(options());
  Params tree;
  ASSERT_EQ(vesk_test::readTree(backend, "/vesk/", tree), 0);
  EXPECT_TRUE(tree == importedTree(count, count / 500, "v")) << tree.size();
  EXPECT_TRUE(noRecord());
  EXPECT_EQ(vesk_test::rawKeys(options(), std::string(VeskSetting::etcd::kStagePrefix)),
            std::vector<std::string>{});
  expectSound(backend);

  ASSERT_EQ(backend.delGroup("/vesk/imp/"), 0) << VeskSetting::Setting::lastError();
  EXPECT_EQ(vesk_test::rawKeys(options(), "/vesk/"), std::vector<std::string>{});
  for (const std::string& key : vesk_test::rawKeys(options(), "/vesk-meta/")) {
    EXPECT_TRUE(VeskSetting::etcd::isCommitKey(key) || key == VeskSetting::etcd::kLayoutKey) << key;
  }
}

TEST_F(LargeBatches, AnImportOfTenThousandParametersCommitsAndIsRemovedWhole) {
  importAndRemove(10000);
}

TEST_F(LargeBatches, AnImportOfAHundredThousandParametersCommitsAndIsRemovedWhole) {
  if (kSanitized) GTEST_SKIP() << "left to the release build: minutes under the sanitizers";
  importAndRemove(100000);
}

// A write that creates more groups than one transaction holds operations, and its removal.
// A value is written twice (its key and its entry), so the member's 1.5 MiB bound on a request
// takes a value of a little under half of it: one of 760,000 bytes is written, one of 800,000
// refused, written neither alone nor in a batch, with a text that names the bound it meets.
TEST_F(LargeBatches, AValueIsRefusedAtHalfTheRequestBoundAndTheTextSaysSo) {
  EtcdBackend backend(options());
  ASSERT_EQ(backend.modParam("/vesk/big/fits", {{"value", std::string(760000, 'f')}}), 0)
      << VeskSetting::Setting::lastError();
  EXPECT_THAT(backend.modParam("/vesk/big/over", {{"value", std::string(800000, 'o')}}),
              vesk_test::IsStatus(VeskSetting::kStoreFailed,
                                  ::testing::HasSubstr("under 768 KiB by default")));
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(backend.beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/big/over", {{"value", std::string(800000, 'o')}}), 0);
  EXPECT_THAT(batch->commit(),
              vesk_test::IsStatus(VeskSetting::kStoreFailed,
                                  ::testing::HasSubstr("under 768 KiB by default")));
  std::string value;
  EXPECT_EQ(backend.getParamValue("/vesk/big/over", value), VeskSetting::kStoreNoSuchParam);
}

TEST_F(LargeBatches, DeepWritesSucceedAndReadBack) {
  EtcdBackend backend(options());
  for (const int depth : {130, 1000}) {
    SCOPED_TRACE(depth);
    std::string group = "/vesk/";
    for (int level = 0; level < depth; ++level) group += std::string(1, 'a' + level % 26) + "/";
    ASSERT_EQ(backend.modParam(group + "p", {{"value", "deep"}, {"unit", "u"}}), 0)
        << VeskSetting::Setting::lastError();
    std::string value;
    EXPECT_EQ(backend.getParamValue(group + "p", value), 0);
    EXPECT_EQ(value, "deep");
    const std::string middle = group.substr(0, 6 + 2 * (depth / 2));
    Strings subGroups;
    ASSERT_EQ(backend.getGroupSubGroups(middle, subGroups), 0);
    EXPECT_EQ(subGroups, Strings{group.substr(0, middle.size() + 2)});
    expectSound(backend);
    ASSERT_EQ(backend.delGroup("/vesk/a/"), 0) << VeskSetting::Setting::lastError();
    EXPECT_EQ(backend.getParamValue(group + "p", value), VeskSetting::kStoreNoSuchGroup);
    EXPECT_EQ(vesk_test::rawKeys(options(), "/vesk-meta/g/"), std::vector<std::string>{});
  }
}

// Readers on other threads list the batch's group while it is committed and applied: each
// listing finds all of it or none, and once the commit answers, all.
TEST_F(LargeBatches, AReaderBesideALargeCommitSeesAllOrNone) {
  constexpr int kCount = 3000;
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::map<std::size_t, int> sizes;  // listing sizes seen, and how often
  std::thread reader([&] {
    EtcdBackend backend(options());
    while (!done) {
      Strings names, values;
      const int code = backend.getGroupParams("/vesk/side/", names, values).code();
      const std::lock_guard<std::mutex> lock(mutex);
      ++sizes[code == 0 ? names.size() : code == VeskSetting::kStoreNoSuchGroup ? 0 : 1];
    }
  });
  EtcdBackend writer(options());
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(writer.beginBatch(batch), 0);
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(batch->modParam("/vesk/side/" + paramName(i), {{"value", "v"}}), 0);
  }
  const int committed = batch->commit().code();
  Strings names, values;
  EtcdBackend after(options());
  const int listed = after.getGroupParams("/vesk/side/", names, values).code();
  done = true;
  reader.join();
  ASSERT_EQ(committed, 0) << VeskSetting::Setting::lastError();
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(names.size(), std::size_t{kCount});
  for (const auto& [size, times] : sizes) {
    EXPECT_TRUE(size == 0 || size == std::size_t{kCount}) << size << " entries, " << times << "x";
  }
}

// A loopback stand-in for the member that passes bytes both ways until the client has sent the
// request that publishes a staged batch, and then `more` further requests; it drops the
// connections at the next one and refuses all after, as a writer whose host died would leave.
// With more below 0 it cuts the publishing request itself short.
class CuttingProxy {
 public:
  CuttingProxy(const std::string& upstream, int more) : more_(more) {
    const std::size_t colon = upstream.rfind(':');
    upstream_.sin_family = AF_INET;
    upstream_.sin_port = htons(static_cast<std::uint16_t>(std::stoi(upstream.substr(colon + 1))));
    inet_pton(AF_INET, upstream.substr(0, colon).c_str(), &upstream_.sin_addr);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        listen(listener_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    endpoint_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    acceptor_ = std::thread([this] { accept(); });
  }
  ~CuttingProxy() {
    cut_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (std::thread& pump : pumps_) pump.join();
    close(listener_);
  }

  const std::string& endpoint() const { return endpoint_; }
  bool cut() const { return cut_; }

 private:
  // The publishing request puts the record; every other request only compares it.
  static constexpr const char* kPublish = "\"request_put\":{\"key\":\"L3Zlc2stbWV0YS9jb21taXQ=\"";

  void accept() {
    while (true) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      if (cut_) {  // refused at once, as by a host that is gone
        close(client);
        continue;
      }
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(server, reinterpret_cast<const sockaddr*>(&upstream_), sizeof upstream_) != 0) {
        close(client);
        close(server);
        continue;
      }
      // Each piece goes on at once, as it would without the stand-in.
      const int on = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      pumps_.emplace_back([this, client, server] { pump(client, server); });
    }
  }

  // Bytes from the client before the request that is to be cut, or all of them.
  std::size_t allowed(const char* data, std::size_t length) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string text = seen_ + std::string(data, length);
    const std::size_t offset = seen_.size();
    std::size_t at = 0;
    while (true) {
      if (!published_) {
        const std::size_t publish = text.find(kPublish, at);
        if (publish == std::string::npos) break;
        if (more_ < 0) {
          cut_ = true;
          return publish >= offset ? publish - offset : 0;
        }
        published_ = true;
        at = publish + 1;
        continue;
      }
      const std::size_t request = text.find("POST /v3/", at);
      if (request == std::string::npos) break;
      if (request >= offset && counted_ >= more_) {
        cut_ = true;
        return request - offset;
      }
      if (request >= offset) ++counted_;
      at = request + 1;
    }
    seen_ = text.substr(text.size() > 64 ? text.size() - 64 : 0);
    return length;
  }

  void pump(int client, int server) {
    char buffer[1 << 16];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!cut_) {
      if (poll(fds, 2, 50) < 0) break;
      if (fds[0].revents != 0) {
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        const std::size_t pass = allowed(buffer, static_cast<std::size_t>(got));
        if (pass > 0 && write(server, buffer, pass) != static_cast<ssize_t>(pass)) break;
        if (cut_) break;
      }
      if (fds[1].revents != 0) {
        const ssize_t got = read(server, buffer, sizeof buffer);
        if (got <= 0 || write(client, buffer, static_cast<std::size_t>(got)) != got) break;
      }
    }
    close(client);
    close(server);
  }

  const int more_;
  sockaddr_in upstream_{};
  int listener_ = -1;
  std::string endpoint_;
  std::atomic<bool> cut_{false};
  std::mutex mutex_;
  std::string seen_;  // the last bytes from clients, for markers split across reads
  bool published_ = false;
  int counted_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
};

// A writer whose link dies before its publish leaves nothing; one whose link dies after it, with
// the batch applied in part or not at all, leaves a batch that the next client, whatever it
// does, finishes first: a write of that client to a key of the batch is not lost to it.
TEST_F(LargeBatches, ACommitCutOffAtAnyStageEndsWholeOrAbsent) {
  constexpr int kCount = 1500;
  struct Case {
    int more;    // requests let through after the publish; -1: the publish is not
    bool whole;  // the batch is there afterwards
  };
  for (const Case& cut : {Case{-1, false}, Case{0, true}, Case{6, true}}) {
    SCOPED_TRACE(cut.more);
    ASSERT_EQ(vesk_test::wipeSettings(options()), 0);
    {
      CuttingProxy proxy(endpoints_.front(), cut.more);
      EtcdOptions through = vesk_test::testOptions({proxy.endpoint()});
      EtcdBackend writer(through);
      std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
      ASSERT_EQ(writer.beginBatch(batch), 0);
      for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(batch->modParam("/vesk/cut/" + paramName(i), {{"value", "staged"}}), 0);
      }
      const int committed = batch->commit().code();
      EXPECT_TRUE(proxy.cut());
      // Published, the batch is committed, however much of it is left to apply.
      EXPECT_EQ(committed == 0, cut.whole) << VeskSetting::Setting::lastError();
      EXPECT_EQ(noRecord(), !cut.whole);
    }
    EtcdBackend next(options());
    ASSERT_EQ(next.modParam("/vesk/cut/" + paramName(0), {{"value", "later"}}), 0);
    Params tree;
    ASSERT_EQ(vesk_test::readTree(next, "/vesk/", tree), 0);
    Params expected;
    if (cut.whole) {
      for (int i = 0; i < kCount; ++i) expected["/vesk/cut/" + paramName(i)] = "staged";
    }
    expected["/vesk/cut/" + paramName(0)] = "later";
    EXPECT_TRUE(tree == expected) << tree.size();
    EXPECT_TRUE(noRecord());
    expectSound(next);
  }
}

// Revokes the lease of every stage owner, as their expiry would.
void expireOwners(const EtcdOptions& options) {
  VeskSetting::etcd::Client client(options);
  VeskSetting::etcd::Range owners;
  owners.key = std::string(VeskSetting::etcd::kOwnerPrefix);
  owners.end = VeskSetting::etcd::prefixEnd(owners.key);
  VeskSetting::etcd::Json answer;
  ASSERT_TRUE(client.call(VeskSetting::etcd::kRangePath, owners.toJson(), answer).ok());
  for (const auto& kv : answer.value("kvs", VeskSetting::etcd::Json::array())) {
    VeskSetting::etcd::Json revoked;
    ASSERT_TRUE(client.call("/v3/lease/revoke", {{"ID", kv.at("lease")}}, revoked).ok());
  }
}

// A stage whose writer was cut off before publishing it is removed by the next large commit once
// its owner's lease is gone, and not before.
TEST_F(LargeBatches, TheNextLargeCommitRemovesTheStageOfADeadWriter) {
  const std::string stages(VeskSetting::etcd::kStagePrefix);
  const auto commit = [&](EtcdOptions through, const std::string& group) {
    EtcdBackend writer(through);
    std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
    EXPECT_EQ(writer.beginBatch(batch), 0);
    if (batch == nullptr) return VeskSetting::Status(VeskSetting::kStoreFailed);
    for (int i = 0; i < 1500; ++i) batch->modParam(group + paramName(i), {{"value", "v"}});
    return batch->commit();
  };
  {
    CuttingProxy proxy(endpoints_.front(), -1);
    EXPECT_NE(commit(vesk_test::testOptions({proxy.endpoint()}), "/vesk/dead/"), 0);
  }
  const std::vector<std::string> left = vesk_test::rawKeys(options(), stages);
  ASSERT_FALSE(left.empty());
  ASSERT_EQ(commit(options(), "/vesk/alive/"), 0);
  EXPECT_EQ(vesk_test::rawKeys(options(), stages), left);  // its owner still holds it
  expireOwners(options());
  ASSERT_EQ(commit(options(), "/vesk/later/"), 0);
  EXPECT_EQ(vesk_test::rawKeys(options(), stages), std::vector<std::string>{});
  EXPECT_EQ(vesk_test::rawKeys(options(), "/vesk/dead/"), std::vector<std::string>{});
}

// A stage is applied by whichever client meets its record, with that client's rights: a chunk
// that reaches past the store's own keys (written by hand, or by a client that may write the
// store but nothing else) is refused, naming it, and nothing of it is applied.
TEST_F(LargeBatches, AStagedOperationOutsideTheStoresKeysIsNeverApplied) {
  const std::string stage = VeskSetting::etcd::stageKeys("0123456789abcdef0123456789abcdef");
  const std::string foreign = "/vesk-tests-foreign/key";
  const auto b64 = [](const std::string& text) { return VeskSetting::base64Encode(text); };
  const std::vector<std::pair<std::string, std::string>> chunks = {
      {"outside",
       "[{\"request_put\":{\"key\":\"" + b64(foreign) + "\",\"value\":\"" + b64("x") + "\"}}]"},
      {"range past the prefix", "[{\"request_delete_range\":{\"key\":\"" + b64("/vesk/") +
                                    "\",\"range_end\":\"" + b64("/vesk-tests-foreign0") + "\"}}]"},
      {"another operation", "[{\"request_txn\":{\"success\":[{\"request_put\":{\"key\":\"" +
                                b64(foreign) + "\",\"value\":\"" + b64("x") + "\"}}]}}]"},
  };
  for (const auto& [what, chunk] : chunks) {
    SCOPED_TRACE(what);
    ASSERT_EQ(vesk_test::wipeSettings(options()), 0);
    {
      EtcdBackend writer(options());
      ASSERT_EQ(writer.modParam("/vesk/kept/p", {{"value", "1"}}), 0);
    }
    ASSERT_EQ(vesk_test::rawPut(options(), stage + "/00000000", chunk), 0);
    ASSERT_EQ(vesk_test::rawPut(options(), std::string(VeskSetting::etcd::kCommitRecord),
                                "0123456789abcdef0123456789abcdef"),
              0);
    EtcdBackend reader(options());
    std::string value;
    EXPECT_THAT(
        reader.getParamValue("/vesk/kept/p", value),
        vesk_test::IsStatus(VeskSetting::kStoreCorrupt, ::testing::HasSubstr(stage + "/00000000")));
    EXPECT_EQ(vesk_test::rawValue(options(), foreign), "<none>");
    EXPECT_EQ(vesk_test::rawValue(options(), "/vesk/kept/p"), "1");
    ASSERT_EQ(vesk_test::rawDelete(options(), std::string(VeskSetting::etcd::kCommitRecord)), 0);
    ASSERT_EQ(vesk_test::rawDelete(options(), stage + "/00000000"), 0);
  }
}

// veskcfg import of a large document, killed (SIGKILL) at random moments: each time, a fresh
// client finds the document whole or absent, and the check finds the tree sound.
TEST_F(LargeBatches, AnImporterKilledAtRandomMomentsLeavesTheDocumentWholeOrAbsent) {
  constexpr int kCount = 4000;
  constexpr int kGroups = 8;
  constexpr int kRounds = 8;
  const std::string file = folder_.file("doc.json");
  writeDocument(file, kCount, kGroups, "whole");
  const std::string store = location();
  const auto import = [&] {
    const char* argv[] = {"veskcfg", "--store", store.c_str(), "import", file.c_str(), nullptr};
    pid_t child = -1;
    posix_spawn(&child, VESKCFG_PROGRAM, nullptr, nullptr, const_cast<char**>(argv), environ);
    return child;
  };
  // One import unharmed gives the span the kills are spread over.
  const auto start = Clock::now();
  int status = 0;
  const pid_t first = import();
  ASSERT_GT(first, 0);
  ASSERT_EQ(waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(0, span.count() * 11 / 10);
  int whole = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(vesk_test::wipeSettings(options()), 0);
    const pid_t child = import();
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EtcdBackend fresh(options());
    Params tree;
    ASSERT_EQ(vesk_test::readTree(fresh, "/vesk/", tree), 0) << VeskSetting::Setting::lastError();
    EXPECT_TRUE(tree.empty() || tree == importedTree(kCount, kGroups, "whole")) << tree.size();
    whole += tree.empty() ? 0 : 1;
    expectSound(fresh);
  }
  std::printf("kills: %d of %d left the document whole, over a span of %lld us\n", whole, kRounds,
              static_cast<long long>(span.count()));
}

// A subscriber is told a staged batch after it is applied, whole: when its first change arrives,
// every parameter of the batch can be read.
TEST_F(LargeBatches, ASubscriberIsToldAStagedBatchWholeAfterItIsApplied) {
  constexpr int kCount = 1200;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> told;
  std::size_t listedAtFirst = 0;
  EtcdBackend reader(options());
  EtcdBackend writer(options());
  std::unique_ptr<VeskSetting::Subscription> subscription;
  ASSERT_EQ(writer.watch(
                "/vesk/",
                [&](const VeskSetting::Change& change) {
                  std::unique_lock<std::mutex> lock(mutex);
                  if (told.empty()) {
                    Strings names, values;
                    reader.getGroupParams("/vesk/told/", names, values);
                    listedAtFirst = names.size();
                  }
                  told.push_back(change.path);
                  arrived.notify_all();
                },
                subscription),
            0);
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(writer.beginBatch(batch), 0);
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(batch->modParam("/vesk/told/" + paramName(i), {{"value", "v"}}), 0);
  }
  ASSERT_EQ(batch->commit(), 0) << VeskSetting::Setting::lastError();
  std::unique_lock<std::mutex> lock(mutex);
  arrived.wait_for(lock, std::chrono::seconds(60), [&] { return told.size() >= kCount; });
  EXPECT_EQ(told.size(), std::size_t{kCount});
  EXPECT_EQ(listedAtFirst, std::size_t{kCount});
}

}  // namespace
