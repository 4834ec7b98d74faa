// Change notification on a real three-member cluster (see EtcdClusterTest.cc for the setting):
// another process's writes through another member, a member that fails under a subscription and
// comes back, a compaction of the revisions a subscription still needed, and a thousand
// subscriptions of one backend on one stream. Then, on a one-member cluster (w1 of
// VESK_TEST_ETCD_WIPEABLE), a cluster that loses its past: wiped, restored from an older snapshot,
// or restored as another cluster.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EtcdBackend.h"
#include "EtcdMembersFixture.h"
#include "EtcdTestSupport.h"
#include "RunProgram.h"
#include "Setting.h"
#include "TempFolder.h"
#include "WatchRecorder.h"

namespace {

using VeskSetting::Change;
using VeskSetting::EtcdBackend;
using VeskSetting::Subscription;
using Lines = std::vector<std::string>;

// Longer than elsewhere: a change may wait for a member to be started again.
constexpr auto kPatience = std::chrono::seconds(60);

// A recorder that waits as long for each change.
class WatchRecorder : public vesk_test::WatchRecorder {
 public:
  WatchRecorder() : vesk_test::WatchRecorder(kPatience) {}
};

class EtcdWatch : public vesk_test::EtcdClusterFixture {
 protected:
  // Writes /vesk/<group>/p = from..to-1 through backend, each acknowledged.
  static void writeRun(EtcdBackend& backend, const std::string& group, int from, int to) {
    for (int i = from; i < to; ++i) {
      ASSERT_EQ(backend.modParam("/vesk/" + group + "/p", {{"value", std::to_string(i)}}), 0)
          << VeskSetting::Setting::lastError();
    }
  }
  static Lines runLines(const std::string& group, int from, int to) {
    Lines lines;
    for (int i = from; i < to; ++i)
      lines.push_back("set /vesk/" + group + "/p=" + std::to_string(i));
    return lines;
  }
};

TEST_F(EtcdWatch, AnotherProcessesWritesThroughAnotherMemberArriveInOrder) {
  EtcdBackend backend(optionsFor({0}));
  WatchRecorder recorder;
  std::unique_ptr<Subscription> subscription;
  ASSERT_EQ(backend.watch("/vesk/peers/", recorder.callback(), subscription), 0)
      << VeskSetting::Setting::lastError();
  const pid_t peer =
      vesk_test::startProgram({VESK_ETCD_PEER_PROGRAM, endpoints_[1], "solo", "solo", "30"});
  ASSERT_GT(peer, 0);
  ASSERT_EQ(vesk_test::waitForExit(peer), 0);
  Lines expected;
  for (int i = 0; i < 30; ++i) {
    expected.push_back("set /vesk/peers/solo/k" + std::to_string(i) + "=solo wrote " +
                       std::to_string(i));
  }
  EXPECT_EQ(recorder.until(expected.back()), expected);
}

// The subscription's stream is on the first member; it fails, and the subscription goes on
// through another from where it was, telling nothing twice and missing nothing.
TEST_F(EtcdWatch, ASubscriptionSurvivesTheRestartOfItsMember) {
  EtcdBackend subscriber(optionsFor({0, 1, 2}));
  EtcdBackend writer(optionsFor({1, 2}));
  WatchRecorder recorder;
  std::unique_ptr<Subscription> subscription;
  ASSERT_EQ(subscriber.watch("/vesk/r/", recorder.callback(), subscription), 0)
      << VeskSetting::Setting::lastError();
  writeRun(writer, "r", 0, 10);
  EXPECT_EQ(recorder.until("set /vesk/r/p=9"), runLines("r", 0, 10));
  kill(0);
  writeRun(writer, "r", 10, 20);
  start(0);
  writeRun(writer, "r", 20, 30);
  EXPECT_EQ(recorder.until("set /vesk/r/p=29"), runLines("r", 0, 30));
}

// The subscription's only member is down while the others write and compact their history past
// what the subscription had told; when the member is back, the subscription says so with a
// resync, and goes on.
TEST_F(EtcdWatch, ACompactionOfWhatASubscriptionStillNeededBringsAResync) {
  EtcdBackend subscriber(optionsFor({0}));
  EtcdBackend writer(optionsFor({1, 2}));
  WatchRecorder recorder;
  std::unique_ptr<Subscription> subscription;
  ASSERT_EQ(subscriber.watch("/vesk/c/", recorder.callback(), subscription), 0)
      << VeskSetting::Setting::lastError();
  writeRun(writer, "c", 0, 3);
  EXPECT_EQ(recorder.until("set /vesk/c/p=2"), runLines("c", 0, 3));
  kill(0);
  writeRun(writer, "c", 3, 6);
  ASSERT_EQ(vesk_test::compactHistory(optionsFor({1, 2})), 0);
  start(0);
  const Lines lines = recorder.until("resync /vesk/c/");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "resync /vesk/c/");
  writeRun(writer, "c", 6, 7);
  EXPECT_EQ(recorder.until("set /vesk/c/p=6").back(), "set /vesk/c/p=6");
}

// The sockets of this process connected to one of endpoints ("HOST:PORT"), from /proc: the
// process's socket inodes, matched against the established IPv4 connections of its namespace.
int connectionsTo(const std::vector<std::string>& endpoints) {
  std::set<std::string> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code failed;
    const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
    if (!failed && target.rfind("socket:[", 0) == 0)
      inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<unsigned> ports;
  for (const std::string& endpoint : endpoints)
    ports.insert(static_cast<unsigned>(std::stoul(endpoint.substr(endpoint.rfind(':') + 1))));
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const unsigned port =
        static_cast<unsigned>(std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16));
    if (state == "01" && ports.count(port) != 0 && inodes.count(inode) != 0) ++count;
  }
  return count;
}

int threadsOfThisProcess() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// A thousand subscriptions of one backend share one stream: they add a thread each (their
// dispatchers') and a few connections at most, and each is told its own group's changes only, as
// well as the removal of the group above them all.
TEST_F(EtcdWatch, AThousandSubscriptionsShareOneStreamAndEachHearsOnlyItsGroup) {
  constexpr int kGroups = 1000;
  const auto groupOf = [](int i) {
    std::string digits = std::to_string(i);
    return "/vesk/many/g" + std::string(4 - digits.size(), '0') + digits + "/";
  };
  // The subscriber's connections are those to the first member, which the writer does not use.
  EtcdBackend subscriber(optionsFor({0}));
  EtcdBackend writer(optionsFor({1, 2}));
  const std::vector<std::string> subscribers = {endpoints_[0]};
  std::list<std::string> names;
  ASSERT_EQ(subscriber.getGroupSubGroups("/vesk/", names), 0) << VeskSetting::Setting::lastError();
  const int threadsBefore = threadsOfThisProcess();
  const int connectionsBefore = connectionsTo(subscribers);
  std::vector<std::unique_ptr<WatchRecorder>> recorders;
  std::vector<std::unique_ptr<Subscription>> subscriptions(kGroups);
  for (int i = 0; i < kGroups; ++i) {
    recorders.push_back(std::make_unique<WatchRecorder>());
    ASSERT_EQ(subscriber.watch(groupOf(i), recorders.back()->callback(), subscriptions[i]), 0)
        << VeskSetting::Setting::lastError();
  }
  // The stream's thread and connection, and at most a few connections for the subscriptions'
  // first reads; never one per subscription.
  const int threadsAdded = threadsOfThisProcess() - threadsBefore;
  const int connectionsAdded = connectionsTo(subscribers) - connectionsBefore;
  std::printf("%d subscriptions added %d threads and %d connections\n", kGroups, threadsAdded,
              connectionsAdded);
  EXPECT_LE(threadsAdded, kGroups + 2);
  EXPECT_LE(connectionsAdded, 8);
  // One batch that writes every group (staged, it is told once applied, whole), a write to one
  // group alone, and the removal of the group above them all.
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  ASSERT_EQ(writer.beginBatch(batch), 0);
  for (int i = 0; i < kGroups; ++i)
    ASSERT_EQ(batch->modParam(groupOf(i) + "p", {{"value", std::to_string(i)}}), 0);
  ASSERT_EQ(batch->commit(), 0) << VeskSetting::Setting::lastError();
  ASSERT_EQ(writer.modParam(groupOf(7) + "q", {{"value", "alone"}}), 0)
      << VeskSetting::Setting::lastError();
  ASSERT_EQ(writer.delGroup("/vesk/many/"), 0) << VeskSetting::Setting::lastError();
  for (int i = 0; i < kGroups; ++i) {
    Lines expected = {"set " + groupOf(i) + "p=" + std::to_string(i), "rm /vesk/many/"};
    if (i == 7) expected.insert(expected.begin() + 1, "set " + groupOf(7) + "q=alone");
    ASSERT_EQ(recorders[i]->until("rm /vesk/many/"), expected) << groupOf(i);
  }
  EXPECT_LE(connectionsTo(subscribers) - connectionsBefore, 8);
}

// A one-member cluster that loses its past under two subscriptions: wiped and started empty, or
// restored from a snapshot older than what they were told. Each subscription is told one resync,
// and then the next write, from the cluster's new revision on.
class EtcdWatchAcrossThePast : public vesk_test::EtcdWipeableMemberFixture {
 protected:
  // Subscribes to /vesk/a/ and /vesk/b/ and writes p = 0..2 to each, told; then loses the past
  // by lose (which stops and starts the member, and answers what it had /vesk/a/ told before),
  // and expects one resync for each and then the next write.
  void expectAResyncAndTheNextWrite(
      const std::function<Lines(EtcdBackend&, WatchRecorder&)>& lose) {
    EtcdBackend subscriber(options());
    EtcdBackend writer(options());
    WatchRecorder a, b;
    std::unique_ptr<Subscription> onA, onB;
    ASSERT_EQ(subscriber.watch("/vesk/a/", a.callback(), onA), 0)
        << VeskSetting::Setting::lastError();
    ASSERT_EQ(subscriber.watch("/vesk/b/", b.callback(), onB), 0)
        << VeskSetting::Setting::lastError();
    for (const std::string group : {"a", "b"}) {
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(writer.modParam("/vesk/" + group + "/p", {{"value", std::to_string(i)}}), 0)
            << VeskSetting::Setting::lastError();
      }
    }
    Lines expected = {"set /vesk/a/p=0", "set /vesk/a/p=1", "set /vesk/a/p=2"};
    EXPECT_EQ(a.until("set /vesk/a/p=2"), expected);
    EXPECT_EQ(b.until("set /vesk/b/p=2").size(), 3u);
    const Lines meanwhile = lose(writer, a);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The member answers again once a read through it does, which may be after its port opens.
    EtcdBackend prober(options());
    std::list<std::string> groups;
    const auto limit = std::chrono::steady_clock::now() + kPatience;
    while (prober.getGroupSubGroups("/vesk/", groups) != 0 &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto answering = std::chrono::steady_clock::now();
    EXPECT_EQ(a.until("resync /vesk/a/").back(), "resync /vesk/a/");
    EXPECT_EQ(b.until("resync /vesk/b/").back(), "resync /vesk/b/");
    const auto told = std::chrono::steady_clock::now();
    ASSERT_EQ(writer.modParam("/vesk/a/p", {{"value", "after"}}), 0)
        << VeskSetting::Setting::lastError();
    const Lines lines = a.until("set /vesk/a/p=after");
    const auto written = std::chrono::steady_clock::now();
    expected.insert(expected.end(), meanwhile.begin(), meanwhile.end());
    expected.push_back("resync /vesk/a/");
    expected.push_back("set /vesk/a/p=after");
    EXPECT_EQ(lines, expected);
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::printf(
        "resync told %lld ms after the member answered a read; the next write %lld ms later\n",
        static_cast<long long>(duration_cast<milliseconds>(told - answering).count()),
        static_cast<long long>(duration_cast<milliseconds>(written - told).count()));
  }

  // Saves a snapshot of the member's present state to file; etcdctl's exit status.
  int saveSnapshot(const std::string& file) {
    const std::string save = "ETCDCTL_API=3 etcdctl --endpoints " + endpoints_[0] +
                             " snapshot save " + file + " >/dev/null 2>&1";
    return std::system(save.c_str());
  }

  vesk_test::TempFolder folder_;  // for the snapshots
};

TEST_F(EtcdWatchAcrossThePast, AMemberWipedAndStartedEmptyBringsOneResync) {
  expectAResyncAndTheNextWrite([&](EtcdBackend&, WatchRecorder&) {
    EXPECT_EQ(control("wipe", 0), 0);
    EXPECT_EQ(control("start", 0), 0);
    return Lines();
  });
}

TEST_F(EtcdWatchAcrossThePast, AClusterRestoredFromAnOlderSnapshotBringsOneResync) {
  const std::string snapshot = folder_.file("taken.db");
  expectAResyncAndTheNextWrite([&](EtcdBackend& writer, WatchRecorder& a) {
    EXPECT_EQ(saveSnapshot(snapshot), 0);
    // Told after the snapshot was taken, and taken away by its restore.
    Lines told;
    for (int i = 3; i < 6; ++i) {
      EXPECT_EQ(writer.modParam("/vesk/a/p", {{"value", std::to_string(i)}}), 0);
      told.push_back("set /vesk/a/p=" + std::to_string(i));
    }
    a.until(told.back());
    EXPECT_EQ(control("restore", 0, snapshot), 0);
    EXPECT_EQ(control("start", 0), 0);
    return told;
  });
}

// Restored from a snapshot of its present state as a cluster of another id: its revision is the
// last one told, so only the cluster's id says that this is another cluster's past.
TEST_F(EtcdWatchAcrossThePast, AnotherClusterAtTheSameRevisionBringsOneResync) {
  const std::string snapshot = folder_.file("taken.db");
  expectAResyncAndTheNextWrite([&](EtcdBackend&, WatchRecorder&) {
    EXPECT_EQ(saveSnapshot(snapshot), 0);
    EXPECT_EQ(control("restore", 0, snapshot + " vesk-another-cluster"), 0);
    EXPECT_EQ(control("start", 0), 0);
    return Lines();
  });
}

}  // namespace
