// The etcd backend against a real three-member cluster on loopback, which run-etcd-tests.sh
// starts: VESK_TEST_ETCD names its members' endpoints, m1 to m3 in that order, and
// VESK_TEST_ETCD_CONTROL the command that kills ("kill m2") and restarts ("start m2") one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EtcdBackend.h"
#include "EtcdLayout.h"
#include "EtcdMembersFixture.h"
#include "EtcdRollForward.h"
#include "EtcdTestSupport.h"
#include "RunProgram.h"
#include "Setting.h"
#include "StatusMatcher.h"

namespace {

using VeskSetting::EtcdBackend;
using VeskSetting::EtcdOptions;
using Batch = VeskSetting::SettingBackend::Batch;
using Snapshot = VeskSetting::SettingBackend::Snapshot;
using Strings = std::list<std::string>;
using Clock = std::chrono::steady_clock;

// The three-member cluster, whose members a test may kill and start again.
class EtcdCluster : public vesk_test::EtcdClusterFixture {};

std::string nameOf(int i) {
  std::string name = std::to_string(i);
  return std::string(3 - name.size(), '0') + name;
}

// Writes count parameters /vesk/<group>/pNNN and answers the indices of those acknowledged.
std::vector<int> writeMany(EtcdBackend& backend, const std::string& group, int from, int count) {
  std::vector<int> acknowledged;
  for (int i = from; i < from + count; ++i) {
    if (backend.modParam("/vesk/" + group + "/p" + nameOf(i), {{"value", "v" + nameOf(i)}}) == 0) {
      acknowledged.push_back(i);
    }
  }
  return acknowledged;
}

void expectAllThere(EtcdBackend& backend, const std::string& group,
                    const std::vector<int>& indices) {
  Strings names, values, expectedNames, expectedValues;
  for (const int i : indices) {
    expectedNames.push_back("p" + nameOf(i));
    expectedValues.push_back("v" + nameOf(i));
  }
  ASSERT_EQ(backend.getGroupParams("/vesk/" + group + "/", names, values), 0);
  EXPECT_EQ(names, expectedNames);
  EXPECT_EQ(values, expectedValues);
}

TEST_F(EtcdCluster, WithOneMemberDownReadsAndWritesGoOn) {
  kill(0);  // the first endpoint: every request has to move on from it
  EtcdBackend backend(options());
  const std::vector<int> written = writeMany(backend, "one", 0, 10);
  EXPECT_EQ(written.size(), 10u);
  std::string value;
  ASSERT_EQ(backend.getParamValue("/vesk/one/p004", value), 0);
  EXPECT_EQ(value, "v004");
  expectAllThere(backend, "one", written);
  Strings subGroups;
  ASSERT_EQ(backend.getGroupSubGroups("/vesk/", subGroups), 0);
  EXPECT_EQ(subGroups, Strings{"/vesk/one/"});
  // What went through one member is read through another.
  EtcdBackend third(optionsFor({2}));
  expectAllThere(third, "one", written);
}

TEST_F(EtcdCluster, WithTwoMembersDownEveryCallAnswersAStoreCodeInBoundedTime) {
  EtcdBackend backend(options());
  ASSERT_EQ(backend.modParam("/vesk/two/before", {{"value", "1"}}), 0);
  kill(0);
  kill(1);
  EtcdBackend deadOnly(optionsFor({0, 1}));
  const auto allowed = [](const VeskSetting::Status& code) {
    return code == VeskSetting::kStoreTimeout || code == VeskSetting::kStoreUnavailable;
  };
  // One call makes a few requests, each tried once on each of three members, each try bounded
  // by the 4 s of testOptions; a hang would run far past this.
  const auto bound = std::chrono::seconds(40);
  std::string value;
  Strings first, second;
  auto began = Clock::now();
  EXPECT_PRED1(allowed, backend.getParamValue("/vesk/two/before", value));
  EXPECT_PRED1(allowed, backend.modParam("/vesk/two/during", {{"value", "2"}}));
  EXPECT_PRED1(allowed, backend.getGroupSubGroups("/vesk/", first));
  EXPECT_PRED1(allowed, backend.getGroupParams("/vesk/two/", first, second));
  EXPECT_LT(Clock::now() - began, bound);
  began = Clock::now();
  EXPECT_EQ(deadOnly.getParamValue("/vesk/two/before", value), VeskSetting::kStoreUnavailable);
  EXPECT_EQ(deadOnly.modParam("/vesk/two/during", {{"value", "2"}}),
            VeskSetting::kStoreUnavailable);
  EXPECT_LT(Clock::now() - began, bound);

  start(0);
  start(1);
  waitUntilWritable();
  ASSERT_EQ(backend.getParamValue("/vesk/two/before", value), 0);
  EXPECT_EQ(value, "1");
}

TEST_F(EtcdCluster, EveryAcknowledgedWriteOutlivesARestartOfTheWholeCluster) {
  EtcdBackend backend(options());
  std::vector<int> acknowledged = writeMany(backend, "restart", 0, 20);
  EXPECT_EQ(acknowledged.size(), 20u);
  kill(2);
  const std::vector<int> more = writeMany(backend, "restart", 20, 20);
  EXPECT_EQ(more.size(), 20u);
  acknowledged.insert(acknowledged.end(), more.begin(), more.end());
  kill(0);
  kill(1);
  for (const int member : {0, 1, 2}) start(member);
  waitUntilWritable();
  expectAllThere(backend, "restart", acknowledged);
}

TEST_F(EtcdCluster, TwoProcessesWritingThroughDifferentMembersReadEachOther) {
  std::vector<pid_t> peers;
  const std::vector<std::vector<std::string>> arguments = {
      {VESK_ETCD_PEER_PROGRAM, endpoints_[0], "left", "right", "25"},
      {VESK_ETCD_PEER_PROGRAM, endpoints_[1], "right", "left", "25"}};
  for (const auto& words : arguments) {
    peers.push_back(vesk_test::startProgram(words));
    ASSERT_GT(peers.back(), 0);
  }
  for (const pid_t pid : peers) EXPECT_EQ(vesk_test::waitForExit(pid), 0) << "a peer failed";
  EtcdBackend third(optionsFor({2}));
  Strings subGroups;
  ASSERT_EQ(third.getGroupSubGroups("/vesk/peers/", subGroups), 0);
  EXPECT_EQ(subGroups, (Strings{"/vesk/peers/left/", "/vesk/peers/right/"}));
}

TEST_F(EtcdCluster, TheStoreLocationNamesTheClusterForEveryProcess) {
  vesk_test::ProgramEnvironment environment;
  environment.set["VESK_SETTINGS_DB"] = "etcd://" + endpoints_[0];
  auto result =
      vesk_test::runProgram(VESK_SETTING_ENV_PROBE, {"set", "/vesk/net/port", "443"}, environment);
  EXPECT_EQ(result.out, "0\t\n") << result.err;
  environment.set["VESK_SETTINGS_DB"] = "etcd://" + endpoints_[1] + "," + endpoints_[2];
  result = vesk_test::runProgram(VESK_SETTING_ENV_PROBE, {"get", "/vesk/net/port"}, environment);
  EXPECT_EQ(result.out, "0\t443\n") << result.err;
}

TEST_F(EtcdCluster, ConcurrentWritersThatCreateTheSameGroupsAllSucceed) {
  EtcdBackend shared(options());
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&, t] {
      EtcdBackend own(optionsFor({t % 3}));
      EtcdBackend& backend = t % 2 == 0 ? shared : own;
      const std::string self = std::to_string(t);
      if (backend.modParam("/vesk/race/a/b/c/t" + self, {{"value", self}}) != 0) ++failures;
      if (backend.modParam("/vesk/race/a/b/x" + self + "/p", {{"unit", "ms"}}) != 0) ++failures;
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  Strings groups, names, values;
  ASSERT_EQ(shared.getGroupSubGroups("/vesk/race/a/b/", groups), 0);
  Strings expectedGroups = {"/vesk/race/a/b/c/"};
  for (int t = 0; t < kWriters; ++t)
    expectedGroups.push_back("/vesk/race/a/b/x" + std::to_string(t) + "/");
  EXPECT_EQ(groups, expectedGroups);
  ASSERT_EQ(shared.getGroupParams("/vesk/race/a/b/c/", names, values), 0);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kWriters));
  Strings top;
  ASSERT_EQ(shared.getGroupSubGroups("/vesk/", top), 0);
  EXPECT_EQ(top, Strings{"/vesk/race/"});
}

// Each listing reads many pages while a writer adds entries in a shuffled order: a listing that
// mixed revisions would hold a later entry without an earlier one.
TEST_F(EtcdCluster, ListingsAreOneSnapshotAcrossPages) {
  constexpr int kEntries = 120;
  std::vector<int> order(kEntries);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::atomic<bool> done{false};
  std::atomic<int> writeFailures{0};
  std::thread writer([&] {
    EtcdBackend backend(options());
    for (const int i : order) {
      if (backend.modParam("/vesk/snap/p/" + nameOf(i), {{"value", "v" + nameOf(i)}}) != 0 ||
          backend.modParam("/vesk/snap/g/" + nameOf(i) + "/x", {{"value", "x"}}) != 0) {
        ++writeFailures;
      }
    }
    done = true;
  });
  EtcdOptions paged = options();
  paged.listPageSize = 3;
  EtcdBackend reader(paged);
  // True when the names are exactly the first names.size() entries written.
  const auto isWritePrefix = [&](const std::set<std::string>& names) {
    if (names.size() > order.size()) return false;
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names.count(nameOf(order[k])) == 0) return false;
    }
    return true;
  };
  int listings = 0;
  for (int round = 0; round < 100000 && (!done || listings < 2); ++round) {
    Strings names, values, groups;
    const int paramsCode = reader.getGroupParams("/vesk/snap/p/", names, values).code();
    const int groupsCode = reader.getGroupSubGroups("/vesk/snap/g/", groups).code();
    if (paramsCode == VeskSetting::kStoreNoSuchGroup ||
        groupsCode == VeskSetting::kStoreNoSuchGroup) {
      continue;  // before the first write
    }
    ASSERT_EQ(paramsCode, 0);
    ASSERT_EQ(groupsCode, 0);
    ++listings;
    const std::set<std::string> params(names.begin(), names.end());
    EXPECT_TRUE(isWritePrefix(params)) << "a parameter listing mixed revisions";
    auto value = values.begin();
    for (const auto& name : names) EXPECT_EQ(*value++, "v" + name);
    std::set<std::string> groupNames;
    for (const auto& group : groups) {
      groupNames.insert(group.substr(13, group.size() - 14));  // "/vesk/snap/g/" NAME "/"
    }
    EXPECT_TRUE(isWritePrefix(groupNames)) << "a sub-group listing mixed revisions";
  }
  writer.join();
  EXPECT_EQ(writeFailures.load(), 0);
  EXPECT_GT(listings, 2);
}

TEST_F(EtcdCluster, TheConfigurationReadsPlainlyUnderVesk) {
  EtcdBackend backend(options());
  ASSERT_EQ(backend.modParam("/vesk/net/port", {{"value", "443"}, {"unit", "tcp"}}), 0);
  ASSERT_EQ(backend.modParam("/vesk/net/tls/cert", {{"value", "/etc/cert.pem"}}), 0);
  ASSERT_EQ(backend.modParam("/vesk/name", {{"value", "platform"}}), 0);
  EXPECT_EQ(vesk_test::rawKeys(options(), "/vesk/"),
            (std::vector<std::string>{"/vesk/name", "/vesk/net/port", "/vesk/net/tls/cert"}));
  EXPECT_EQ(vesk_test::rawValue(options(), "/vesk/net/port"), "443");
  EXPECT_EQ(vesk_test::rawValue(options(), "/vesk/net/tls/cert"), "/etc/cert.pem");
  // Two groups, three parameters' entries carrying the values, one attribute, the layout's
  // version and the history (a record of each write and its head), all outside "/vesk/".
  const std::string portEntry =
      VeskSetting::etcd::parameterPrefix(VeskSetting::etcd::Lineage("/vesk/net/").id(1)) + "port";
  EXPECT_EQ(vesk_test::rawValue(options(), portEntry), "=443");
  EXPECT_EQ(vesk_test::rawValue(options(), "/vesk-meta/layout"), "2");
  const auto meta = vesk_test::rawKeys(options(), "/vesk-meta/");
  const auto countUnder = [&](const std::string& prefix) {
    return std::count_if(meta.begin(), meta.end(),
                         [&](const std::string& key) { return key.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(countUnder("/vesk-meta/g/"), 2);
  EXPECT_EQ(countUnder("/vesk-meta/p/"), 3);
  EXPECT_EQ(countUnder("/vesk-meta/a/"), 1);
  EXPECT_EQ(countUnder("/vesk-meta/history/"), 3);
  EXPECT_EQ(countUnder("/vesk-meta/history-head"), 1);
  EXPECT_EQ(meta.size(), 11u);
}

// Everything that reader (a backend, a batch or a snapshot) reads of the tree below /vesk/, as
// one text.
template <typename Reader>
std::string readingOf(Reader& backend) {
  std::string seen;
  const auto code = [&](const VeskSetting::Status& answered) {
    seen += "[" + std::to_string(answered.code()) + "]";
  };
  for (const char* group :
       {"/vesk/", "/vesk/net/", "/vesk/fresh/", "/vesk/fresh/deep/", "/vesk/none/"}) {
    Strings subGroups, names, values;
    seen += std::string("\n") + group + " groups";
    code(backend.getGroupSubGroups(group, subGroups));
    for (const auto& name : subGroups) seen += " " + name;
    seen += " params";
    code(backend.getGroupParams(group, names, values));
    for (auto name = names.begin(), value = values.begin(); name != names.end(); ++name, ++value) {
      seen += " " + *name + "=" + *value;
    }
  }
  for (const char* path : {"/vesk/net/port", "/vesk/net/host", "/vesk/net/made",
                           "/vesk/fresh/deep/p", "/vesk/fresh/missing", "/vesk/none/p"}) {
    std::string value;
    seen += std::string("\n") + path;
    code(backend.getParamValue(path, value));
    seen += " " + value;
  }
  return seen;
}

// Its reads see it, nothing else does before its commit: not another host, not a second batch of
// the thread that holds it.
TEST_F(EtcdCluster, ABatchIsOneTransactionThatOnlyItsOwnReadsSeeBeforeItsCommit) {
  EtcdBackend backend(options());
  EtcdBackend otherHost(optionsFor({2}));
  ASSERT_EQ(backend.modParam("/vesk/net/port", {{"value", "443"}}), 0);
  ASSERT_EQ(backend.modParam("/vesk/net/host", {{"value", "a"}}), 0);
  const std::string before = readingOf(otherHost);

  std::unique_ptr<Batch> batch, second;
  ASSERT_EQ(backend.beginBatch(batch), 0);
  ASSERT_EQ(backend.beginBatch(second), 0);
  ASSERT_EQ(second->modParam("/vesk/net/port", {{"value", "9"}}), 0);
  ASSERT_EQ(batch->modParam("/vesk/net/port", {{"value", "1"}}), 0);
  ASSERT_EQ(batch->modParam("/vesk/net/port", {{"value", "8443"}, {"unit", "tcp"}}), 0);
  ASSERT_EQ(batch->modParam("/vesk/net/host", {{"unit", "name"}}), 0);  // keeps its value
  ASSERT_EQ(batch->modParam("/vesk/net/made", {{"unit", "none"}}), 0);  // made empty
  ASSERT_EQ(batch->modParam("/vesk/fresh/deep/p", {{"value", "1"}}), 0);
  EXPECT_EQ(batch->modParam("/vesk/fresh/", {{"value", "1"}}), VeskSetting::kStoreBadPath);
  const std::string during = readingOf(*batch);
  EXPECT_EQ(readingOf(otherHost), before) << "another host saw the batch before its commit";
  std::string value;
  ASSERT_EQ(second->getParamValue("/vesk/net/port", value), 0);
  EXPECT_EQ(value, "9");
  EXPECT_EQ(second->getParamValue("/vesk/net/made", value), VeskSetting::kStoreNoSuchParam)
      << "a second batch of the thread saw the first";
  second.reset();  // discarded

  ASSERT_EQ(batch->commit(), 0);
  EXPECT_EQ(batch->commit(), VeskSetting::kStoreFailed);
  EXPECT_EQ(readingOf(otherHost), during);
  EXPECT_EQ(readingOf(backend), during);
  EXPECT_NE(during.find("/vesk/net/ groups[0] params[0] host=a made= port=8443"), std::string::npos)
      << during;
  EXPECT_NE(during.find("/vesk/fresh/ groups[0] /vesk/fresh/deep/ params[0]"), std::string::npos)
      << during;
  EXPECT_NE(during.find("/vesk/fresh/missing[3]"), std::string::npos) << during;
  EXPECT_NE(during.find("/vesk/none/p[1004]"), std::string::npos) << during;
  const auto meta = vesk_test::rawKeys(options(), "/vesk-meta/a/");
  EXPECT_EQ(meta.size(), 3u);  // the three units
}

// Every raw key of the settings layout, under both prefixes, without those of the machinery
// that commits large batches.
std::vector<std::string> layoutKeys(const EtcdOptions& options) {
  std::vector<std::string> keys = vesk_test::rawKeys(options, "/vesk/");
  for (std::string& key : vesk_test::rawKeys(options, "/vesk-meta/")) {
    if (!VeskSetting::etcd::isCommitKey(key)) keys.push_back(std::move(key));
  }
  return keys;
}

// Removals, on their own and in a batch, leave exactly the keys that a cluster holds which was only
// ever given what remains: no parameter key, entry or attribute of what they removed.
TEST_F(EtcdCluster, RemovalsLeaveNoKeyBehind) {
  EtcdBackend backend(options());
  const std::vector<std::pair<std::string, std::map<std::string, std::string>>> tree = {
      {"/vesk/net/port", {{"value", "443"}, {"unit", "tcp"}}},
      {"/vesk/net/host", {{"value", "h"}, {"unit", "name"}, {"note", "n"}}},
      {"/vesk/net/tls/cert", {{"value", "c"}, {"unit", "file"}}},
      {"/vesk/net/tls/ca/root", {{"value", "r"}}},
      {"/vesk/net/tlsx/p", {{"value", "beside"}}},
      {"/vesk/keep/p", {{"value", "1"}, {"note", "old"}}},
      {"/vesk/keep/sub/p", {{"value", "1"}}},
      {"/vesk/gone/a/b/p", {{"value", "x"}, {"unit", "u"}}},
  };
  for (const auto& [path, attributes] : tree) ASSERT_EQ(backend.modParam(path, attributes), 0);
  EXPECT_EQ(backend.delParam("/vesk/net/host"), 0);
  EXPECT_EQ(backend.delGroup("/vesk/net/tls/"), 0);
  EXPECT_EQ(backend.delGroup("/vesk/gone/"), 0);
  std::unique_ptr<Batch> batch;
  ASSERT_EQ(backend.beginBatch(batch), 0);
  EXPECT_EQ(batch->delGroup("/vesk/keep/"), 0);
  ASSERT_EQ(batch->modParam("/vesk/keep/q", {{"value", "2"}}), 0);
  EXPECT_EQ(batch->delParam("/vesk/net/port"), 0);
  ASSERT_EQ(batch->modParam("/vesk/net/port", {{"unit", "ms"}}), 0);
  ASSERT_EQ(batch->commit(), 0);
  const std::vector<std::string> left = layoutKeys(options());

  ASSERT_EQ(vesk_test::wipeSettings(options()), 0);
  ASSERT_EQ(backend.modParam("/vesk/net/port", {{"unit", "ms"}}), 0);
  ASSERT_EQ(backend.modParam("/vesk/net/tlsx/p", {{"value", "beside"}}), 0);
  ASSERT_EQ(backend.modParam("/vesk/keep/q", {{"value", "2"}}), 0);
  EXPECT_EQ(left, layoutKeys(options()));
  // 3 parameter keys, 3 group entries, 3 parameter entries, a unit, the layout's version
  EXPECT_EQ(left.size(), 11u);
}

// Inside a batch, a removal that empties groups the batch made leaves them, as the same calls
// outside a batch would.
TEST_F(EtcdCluster, ABatchKeepsTheGroupsItMadeWhenARemovalEmptiesThem) {
  EtcdBackend backend(options());
  std::unique_ptr<Batch> batch;
  ASSERT_EQ(backend.beginBatch(batch), 0);
  ASSERT_EQ(batch->modParam("/vesk/made/g/p", {{"value", "1"}}), 0);
  ASSERT_EQ(batch->delGroup("/vesk/made/g/"), 0);
  ASSERT_EQ(batch->modParam("/vesk/other/p", {{"unit", "ms"}}), 0);
  ASSERT_EQ(batch->delParam("/vesk/other/p"), 0);
  const std::string during = readingOf(*batch);
  ASSERT_EQ(batch->commit(), 0);
  Strings top, made, names, values;
  ASSERT_EQ(backend.getGroupSubGroups("/vesk/", top), 0);
  EXPECT_EQ(top, (Strings{"/vesk/made/", "/vesk/other/"}));
  ASSERT_EQ(backend.getGroupSubGroups("/vesk/made/", made), 0);
  EXPECT_EQ(made, Strings{});
  ASSERT_EQ(backend.getGroupParams("/vesk/other/", names, values), 0);
  EXPECT_EQ(names, Strings{});
  EXPECT_EQ(readingOf(backend), during);
  Strings problems;
  EXPECT_EQ(backend.check(problems), 0);
  EXPECT_EQ(layoutKeys(options()).size(), 3u);  // the two groups' entries, the layout's version
}

// A writer changes every group of a tree in each of its transactions; a walk over the tree inside
// a snapshot sees one of its states throughout, however long it takes.
TEST_F(EtcdCluster, ASnapshotWalkSeesOneStateOfManyGroups) {
  constexpr int kGroups = 12;
  const auto group = [](int g) { return "/vesk/walk/g" + nameOf(g) + "/"; };
  EtcdBackend backend(options());
  const auto writeRound = [&](EtcdBackend& writer, int round) {
    std::unique_ptr<Batch> batch;
    if (writer.beginBatch(batch) != 0) return false;
    for (int g = 0; g < kGroups; ++g) {
      batch->modParam(group(g) + "round", {{"value", std::to_string(round)}});
      if (round % 2 == 1) {
        batch->modParam(group(g) + "odd/p", {{"value", "x"}});
      } else if (round > 0) {
        batch->delGroup(group(g) + "odd/");
      }
    }
    return batch->commit() == 0;
  };
  ASSERT_TRUE(writeRound(backend, 0));
  std::atomic<bool> done{false};
  std::atomic<int> writeFailures{0};
  std::atomic<int> rounds{0};
  std::thread writer([&] {
    EtcdBackend own(optionsFor({1}));
    for (int round = 1; !done || rounds < 3; ++round) {
      if (!writeRound(own, round)) ++writeFailures;
      ++rounds;
    }
  });
  int walks = 0;
  while (walks < 20 || rounds < 3) {
    std::unique_ptr<Snapshot> snapshot;
    ASSERT_EQ(backend.beginSnapshot(snapshot), 0) << VeskSetting::Setting::lastError();
    std::set<std::string> seen;
    for (int g = 0; g < kGroups; ++g) {
      std::string value;
      Strings subGroups, names, values;
      ASSERT_EQ(snapshot->getParamValue(group(g) + "round", value), 0);
      ASSERT_EQ(snapshot->getGroupSubGroups(group(g), subGroups), 0);
      ASSERT_EQ(snapshot->getGroupParams(group(g), names, values), 0);
      const bool odd = std::stoi(value) % 2 == 1;
      EXPECT_EQ(subGroups.size(), odd ? 1u : 0u) << "round " << value;
      EXPECT_EQ(values, Strings{value});
      seen.insert(value);
    }
    snapshot.reset();
    EXPECT_EQ(seen.size(), 1u) << "a walk in a snapshot saw more than one round";
    ++walks;
  }
  done = true;
  writer.join();
  EXPECT_EQ(writeFailures.load(), 0);
}

// A snapshot whose revision is gone can read no more, even what its walk holds in memory. A batch
// whose revision is gone cannot be one transaction any more: its reads and its commit answer the
// conflict, and nothing of it is applied.
TEST_F(EtcdCluster, ASnapshotOrBatchWhoseRevisionWasCompactedAwaySaysSo) {
  EtcdBackend backend(options());
  ASSERT_EQ(backend.modParam("/vesk/c/p", {{"value", "1"}}), 0);
  ASSERT_EQ(backend.modParam("/vesk/c/g/q", {{"value", "1"}}), 0);
  std::unique_ptr<Snapshot> snapshot;
  ASSERT_EQ(backend.beginSnapshot(snapshot), 0);
  std::unique_ptr<Batch> batch;
  ASSERT_EQ(backend.beginBatch(batch), 0);
  std::string value;
  Strings groups, names, values;
  ASSERT_EQ(snapshot->getParamValue("/vesk/c/p", value), 0);
  ASSERT_EQ(snapshot->getGroupSubGroups("/vesk/c/", groups), 0);
  ASSERT_EQ(snapshot->getGroupParams("/vesk/c/g/", names, values), 0);  // reads the walk's tree
  ASSERT_EQ(batch->getParamValue("/vesk/c/g/q", value), 0);  // what changes below is not read
  ASSERT_EQ(batch->modParam("/vesk/c/new", {{"value", "b"}}), 0);
  ASSERT_EQ(backend.modParam("/vesk/c/p", {{"value", "2"}}), 0);
  ASSERT_EQ(vesk_test::compactHistory(options()), 0);

  EXPECT_THAT(snapshot->getParamValue("/vesk/c/p", value),
              vesk_test::IsStatus(VeskSetting::kStoreFailed, ::testing::HasSubstr("compacted")));
  EXPECT_THAT(snapshot->getGroupParams("/vesk/c/g/", names, values),
              vesk_test::IsStatus(VeskSetting::kStoreFailed, ::testing::HasSubstr("snapshot")));
  snapshot.reset();
  ASSERT_EQ(backend.getParamValue("/vesk/c/p", value), 0);
  EXPECT_EQ(value, "2");

  EXPECT_THAT(batch->getParamValue("/vesk/c/g/none", value),
              vesk_test::IsStatus(VeskSetting::kStoreConflict, ::testing::HasSubstr("compacted")));
  EXPECT_EQ(batch->getParamValue("/vesk/c/new", value), VeskSetting::kStoreConflict);
  EXPECT_EQ(batch->commit(), VeskSetting::kStoreConflict);
  EXPECT_EQ(backend.getParamValue("/vesk/c/new", value), VeskSetting::kStoreNoSuchParam);
}

// A sound tree checks clean; each kind of damage, made by hand past the store, is reported with
// the key it concerns, and the backend that found it writes no more.
TEST_F(EtcdCluster, ACheckReportsEachKindOfDamage) {
  using VeskSetting::etcd::attributeKey;
  using VeskSetting::etcd::Lineage;
  using VeskSetting::etcd::parameterPrefix;
  const VeskSetting::etcd::Id net = Lineage("/vesk/net/").id(1);
  const Lineage tls("/vesk/net/tls/");
  const std::string tlsEntry = tls.groupKey(2);
  const std::string tlsCertEntry = parameterPrefix(tls.id(2)) + "cert";
  const std::string portUnit = attributeKey(net, "port", "unit");
  const std::string portEntry = parameterPrefix(net) + "port";
  struct Damage {
    const char* what;
    std::string key;
    bool put;  // put key (with value), or delete it
    std::vector<std::string> lines;
    std::string value = {};  // what a put puts
  };
  const std::vector<Damage> damages = {
      {"a key's value changed in place",
       "/vesk/net/port",
       true,
       {"a parameter key whose value differs from its entry's: /vesk/net/port"},
       "80"},
      {"an entry's value changed to no form",
       portEntry,
       true,
       {"a parameter entry of no form that the layout knows: /vesk/net/port"},
       "443"},
      {"a key deleted",
       "/vesk/net/port",
       false,
       {"a parameter entry without its key: /vesk/net/port"}},
      {"a key put",
       "/vesk/net/stray",
       true,
       {"a parameter key without its entry: /vesk/net/stray"}},
      {"a key put in no group",
       "/vesk/ghost/p",
       true,
       {"a parameter key without its entry, in a group that does not exist: /vesk/ghost/p"}},
      {"a group's entry deleted",
       tlsEntry,
       false,
       {"a parameter entry below a group that cannot be reached from the root: " + tlsCertEntry,
        "a parameter key without its entry, in a group that does not exist: /vesk/net/tls/cert",
        "an attribute of a parameter that is gone: " + attributeKey(tls.id(2), "cert", "unit")}},
      {"a parameter's entry deleted",
       portEntry,
       false,
       {"a parameter key without its entry: /vesk/net/port",
        "an attribute of a parameter that is gone: " + portUnit}},
      {"an attribute put",
       attributeKey(net, "gone", "unit"),
       true,
       {"an attribute of a parameter that is gone: " + attributeKey(net, "gone", "unit")}},
      {"a key of no kind put",
       "/vesk-meta/x/y",
       true,
       {"a key of no kind that the layout knows: /vesk-meta/x/y"}},
      {"a group path put",
       "/vesk/net/",
       true,
       {"a key under /vesk/ that is no parameter path: /vesk/net/"}},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    ASSERT_EQ(vesk_test::wipeSettings(options()), 0);
    EtcdBackend backend(options());
    ASSERT_EQ(backend.modParam("/vesk/net/port", {{"value", "443"}, {"unit", "tcp"}}), 0);
    ASSERT_EQ(backend.modParam("/vesk/net/tls/cert", {{"value", "c"}, {"unit", "file"}}), 0);
    ASSERT_EQ(backend.modParam("/vesk/top", {{"value", "t"}}), 0);
    Strings problems;
    ASSERT_EQ(backend.check(problems), 0) << VeskSetting::Setting::lastError();
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(damage.put ? vesk_test::rawPut(options(), damage.key, damage.value)
                         : vesk_test::rawDelete(options(), damage.key),
              0);
    EXPECT_EQ(backend.check(problems), VeskSetting::kStoreCorrupt);
    EXPECT_EQ(problems, Strings(damage.lines.begin(), damage.lines.end()));
    EXPECT_EQ(backend.modParam("/vesk/top", {{"value", "u"}}), VeskSetting::kStoreCorrupt);
    EXPECT_EQ(backend.delGroup("/vesk/net/"), VeskSetting::kStoreCorrupt);
    std::string value;
    EXPECT_EQ(backend.getParamValue("/vesk/top", value), 0);
    EXPECT_EQ(value, "t");
  }
}

TEST_F(EtcdCluster, ACheckShowsTwentyLinesOfManyProblems) {
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(vesk_test::rawPut(options(), "/vesk/stray" + nameOf(i), "x"), 0);
  }
  EtcdBackend backend(options());
  Strings problems;
  EXPECT_THAT(backend.check(problems),
              vesk_test::IsStatus(VeskSetting::kStoreCorrupt, ::testing::HasSubstr("30 problems")));
  ASSERT_EQ(problems.size(), 20u);
  EXPECT_EQ(problems.front(),
            "a parameter key without its entry: /vesk/stray000");  // the root always exists
  EXPECT_EQ(problems.back(), "and 11 more problems");
}

// Removals of a group race writers that keep making new groups below it: each removal either
// takes a write whole or leaves it whole, so the tree checks clean at the end.
TEST_F(EtcdCluster, RemovalsRacingWritesBelowTheGroupLeaveASoundTree) {
  EtcdBackend backend(options());
  std::atomic<bool> done{false};
  std::atomic<int> writeFailures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&, t] {
      EtcdBackend own(optionsFor({t}));
      for (int i = 0; i < 60; ++i) {
        const std::string group = "/vesk/race/g/t" + std::to_string(t) + "-" + nameOf(i) + "/";
        if (own.modParam(group + "p", {{"value", "x"}, {"unit", "u"}}) != 0) ++writeFailures;
      }
    });
  }
  std::thread remover([&] {
    EtcdBackend own(options());
    while (!done) {
      const int code = own.delGroup("/vesk/race/g/").code();
      if (code != 0 && code != VeskSetting::kStoreNoSuchGroup && code != VeskSetting::kStoreBusy) {
        ++writeFailures;
      }
    }
  });
  for (auto& writer : writers) writer.join();
  done = true;
  remover.join();
  EXPECT_EQ(writeFailures.load(), 0);
  Strings problems;
  EXPECT_EQ(backend.check(problems), 0);
  EXPECT_EQ(problems, Strings{});
  const int last = backend.delGroup("/vesk/race/g/").code();
  EXPECT_TRUE(last == 0 || last == VeskSetting::kStoreNoSuchGroup) << last;
  EXPECT_EQ(layoutKeys(options()).size(), 2u);  // the entry of /vesk/race/, the layout's version
}

// A value beyond the members' --max-request-bytes (16 MiB here) fails, whichever of its two
// refusals the member gives: the member's own check just past the limit, its gateway's far past.
// Neither is busy, since a retry would fail the same way; nothing is written.
TEST_F(EtcdCluster, AValueTooLargeForTheMembersFailsAndNamesTheLimit) {
  EtcdBackend backend(options());
  for (const std::size_t size : {(16u << 20) + (100u << 10), 20u << 20}) {
    SCOPED_TRACE(size);
    EXPECT_THAT(backend.modParam("/vesk/large/p", {{"value", std::string(size, 'x')}}),
                vesk_test::IsStatus(VeskSetting::kStoreFailed,
                                    ::testing::HasSubstr("--max-request-bytes")));
    std::unique_ptr<Batch> batch;
    ASSERT_EQ(backend.beginBatch(batch), 0);
    ASSERT_EQ(batch->modParam("/vesk/large/q", {{"value", std::string(size, 'y')}}), 0);
    EXPECT_THAT(batch->commit(), vesk_test::IsStatus(VeskSetting::kStoreFailed,
                                                     ::testing::HasSubstr("--max-request-bytes")));
  }
  EXPECT_EQ(layoutKeys(options()), std::vector<std::string>{});
}

// Batches that give values to parameters race removals of the same parameters: a commit either
// finds a parameter whole or makes it anew, so no key is left without its entry.
TEST_F(EtcdCluster, BatchesRacingRemovalsOfTheirParametersLeaveASoundTree) {
  constexpr int kParams = 8;
  const auto path = [](int i) { return "/vesk/rb/p" + std::to_string(i); };
  EtcdBackend backend(options());
  for (int i = 0; i < kParams; ++i) ASSERT_EQ(backend.modParam(path(i), {{"value", "0"}}), 0);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread remover([&] {
    EtcdBackend own(optionsFor({1}));
    for (int round = 0; !done; ++round) {
      const int code = own.delParam(path(round % kParams)).code();
      if (code != 0 && code != VeskSetting::kStoreNoSuchParam) ++failures;
    }
  });
  for (int round = 0; round < 150; ++round) {
    std::unique_ptr<Batch> batch;
    ASSERT_EQ(backend.beginBatch(batch), 0);
    for (int i = 0; i < kParams; ++i) {
      ASSERT_EQ(batch->modParam(path(i), {{"value", std::to_string(round)}}), 0);
    }
    const int code = batch->commit().code();
    if (code != 0 && code != VeskSetting::kStoreBusy) ++failures;
  }
  done = true;
  remover.join();
  EXPECT_EQ(failures.load(), 0);
  Strings problems;
  EXPECT_EQ(backend.check(problems), 0);
  EXPECT_EQ(problems, Strings{});
}

}  // namespace
