// veskcfg's comparisons and restores as an operator runs them: diff and import --dry-run print the
// exact delta and change nothing; backup writes a consistent copy and never overwrites unasked;
// restore makes the store exactly its backup, byte for byte as export prints it; points and
// positions that do not parse are wrong usage.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ChangeLines.h"
#include "SqliteBackend.h"
#include "TempFolder.h"
#include "VeskcfgOnAStore.h"

namespace {

using ::testing::HasSubstr;
using vesk_test::ProgramResult;

class VeskcfgRestore : public VeskcfgOnAStore {
 protected:
  void fillSample() {
    ok({"set", "net", "port", "443"});
    ok({"set", "net", "host", "a b"});
    ok({"set", "net/tls", "cert", "/etc/net.pem"});
    ok({"set", "sys", "name", "x"});
    ok({"set", "empty", "gone", "1"});
    ok({"unset", "empty", "gone"});  // leaves the group empty
  }
};

TEST_F(VeskcfgRestore, DiffShowsTheExactDeltaAndChangesNothing) {
  fillSample();
  const std::string whole = ok({"export"});
  // A store matches its own export, empty groups included.
  const ProgramResult same = onStore({"diff", file("whole.json", whole)});
  EXPECT_EQ(same.exitStatus, 0) << same.err;
  EXPECT_EQ(same.out, "no differences\n");

  const std::string document = file("doc.json", R"({"params": {"top": "new\nline"},
      "groups": {"net": {"params": {"port": "444", "host": "a b"},
                         "binaryParams": {"/w==": "1"}},
                 "sys": {}}})");
  const ProgramResult diff = onStore({"diff", document});
  EXPECT_EQ(diff.exitStatus, 1) << diff.err;
  // Removed: the empty group the document does not name, and what lay below net/tls; the name
  // and the value that could be misread are quoted.
  EXPECT_EQ(diff.out,
            "- /vesk/empty/\n"
            "~ /vesk/net/port 443 -> 444\n"
            "- /vesk/net/tls/cert\n"
            "+ \"/vesk/net/\\xff\"=1\n"
            "- /vesk/sys/name\n"
            "+ /vesk/top=\"new\\nline\"\n"
            "2 to add, 1 to change, 3 to remove\n");
  // GROUP narrows the comparison; a group outside the document's is wrong usage.
  const ProgramResult narrow = onStore({"diff", document, "net"});
  EXPECT_EQ(narrow.exitStatus, 1);
  EXPECT_EQ(narrow.out,
            "~ /vesk/net/port 443 -> 444\n- /vesk/net/tls/cert\n+ \"/vesk/net/\\xff\"=1\n"
            "1 to add, 1 to change, 1 to remove\n");
  const std::string netDocument = file("net.json", ok({"export", "net"}));
  EXPECT_EQ(onStore({"diff", netDocument, "sys"}).exitStatus, 2);

  // The dry runs say what import would do: without --replace nothing goes; with it, what the
  // document lacks goes (a group the document names goes too when it holds no parameter of the
  // document, which import does not make: its parameters' lines show it).
  const ProgramResult merge = onStore({"import", "--dry-run", document});
  EXPECT_EQ(merge.exitStatus, 1);
  EXPECT_EQ(merge.out,
            "~ /vesk/net/port 443 -> 444\n+ \"/vesk/net/\\xff\"=1\n+ /vesk/top=\"new\\nline\"\n"
            "2 to add, 1 to change, 0 to remove\n");
  const ProgramResult replace =
      onStore({"import", "--dry-run", "--replace", "-"}, vesk_test::readFile(document));
  EXPECT_EQ(replace.exitStatus, 1);
  EXPECT_EQ(replace.out, diff.out);
  EXPECT_EQ(ok({"export"}), whole);

  // After the import that was previewed, the store matches the document.
  ok({"import", "--replace", "--force", document});
  const ProgramResult after = onStore({"import", "--dry-run", "--replace", document});
  EXPECT_EQ(after.exitStatus, 0);
  EXPECT_EQ(after.out, "no differences\n");
  // A group the document names without parameters, which the store could not keep, is no
  // difference.
  EXPECT_EQ(onStore({"diff", document}).exitStatus, 0);
}

TEST_F(VeskcfgRestore, BackupAndRestoreGiveBackTheStoreByteForByte) {
  fillSample();
  const std::string whole = ok({"export"});
  const std::string copy = folder_.file("copy.db");
  const ProgramResult backup = onStore({"backup", copy});
  ASSERT_EQ(backup.exitStatus, 0) << backup.err;
  EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::none);
  EXPECT_EQ(run({"--store", copy, "export"}).out, whole);
  EXPECT_EQ(run({"--store", copy, "check"}).out, "ok\n");
  // The copy is one file: nothing beside it.
  EXPECT_FALSE(std::filesystem::exists(copy + "-wal"));

  // A backup never overwrites unasked, and never the store itself.
  const std::string other = file("other", "keep me");
  const ProgramResult refused = onStore({"backup", other});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_THAT(refused.err, HasSubstr("add --force"));
  EXPECT_EQ(vesk_test::readFile(other), "keep me");
  const std::string storeBytes = vesk_test::readFile(store_);
  const ProgramResult itself = onStore({"backup", "--force", "./store.db"});
  EXPECT_EQ(itself.exitStatus, 3);
  EXPECT_THAT(itself.err, HasSubstr("cannot replace the store itself"));
  EXPECT_EQ(ok({"export"}), whole);
  // --force replaces a file, never what is no file: a device, a pipe or a folder stays as it was.
  const std::string pipe = folder_.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string folder = folder_.file("folder");
  std::filesystem::create_directory(folder);
  for (const std::string& target : {pipe, folder}) {
    const ProgramResult notAFile = onStore({"backup", "--force", target});
    EXPECT_EQ(notAFile.exitStatus, 3) << target;
    EXPECT_THAT(notAFile.err, HasSubstr("not a regular file")) << target;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  ok({"set", "net", "port", "444"});
  ok({"unset", "net", "host"});
  ok({"rm", "sys"});
  ok({"set", "new/deep", "x", "1"});
  const std::string changed = ok({"export"});
  // restore asks before it changes or removes what the store holds.
  const ProgramResult unforced = onStore({"restore", copy});
  EXPECT_EQ(unforced.exitStatus, 2);
  EXPECT_THAT(unforced.err, HasSubstr("add --force"));
  const ProgramResult dry = onStore({"restore", "--dry-run", copy});
  EXPECT_EQ(dry.exitStatus, 1) << "a dry run that finds differences answers as diff does";
  EXPECT_EQ(dry.out,
            "+ /vesk/net/host=\"a b\"\n~ /vesk/net/port 444 -> 443\n- /vesk/new/deep/x\n"
            "+ /vesk/sys/name=x\n2 to add, 1 to change, 1 to remove\n");
  EXPECT_EQ(ok({"export"}), changed);
  // diff compares with a backup file as with a document.
  const ProgramResult diff = onStore({"diff", copy});
  EXPECT_EQ(diff.exitStatus, 1);
  EXPECT_EQ(diff.out, dry.out);

  const ProgramResult restored = onStore({"restore", "--force", copy});
  EXPECT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_THAT(restored.err, HasSubstr("2 added, 1 changed, 1 removed"));
  EXPECT_EQ(ok({"export"}), whole);

  // A document restores its own group alone, exactly.
  const std::string netBackup = file("net.json", ok({"export", "net"}));
  ok({"set", "net", "port", "1"});
  ok({"set", "net/more", "y", "2"});
  ok({"set", "sys", "name", "changed"});
  ASSERT_EQ(onStore({"restore", "--force", netBackup}).exitStatus, 0);
  EXPECT_EQ(ok({"export", "net"}), vesk_test::readFile(netBackup));
  EXPECT_EQ(ok({"get", "sys", "name"}), "changed\n");

  // Into a new store, nothing is overwritten: no --force needed. The empty group cannot be made
  // (the store makes groups for parameters), and restore says so.
  const std::string fresh = folder_.file("fresh.db");
  const ProgramResult intoFresh = run({"--store", fresh, "restore", copy});
  ASSERT_EQ(intoFresh.exitStatus, 0);
  EXPECT_THAT(intoFresh.err, HasSubstr("1 group without parameters not made"));
  EXPECT_EQ(run({"--store", fresh, "tree"}).out, run({"--store", copy, "tree"}).out);
}

// Backups taken while another process rewrites every parameter, batch after batch, each hold one
// state that the store held: all parameters of one batch, never some of two.
TEST_F(VeskcfgRestore, BackupsBesideAWriterHoldStatesThatExisted) {
  constexpr int kParams = 300;
  std::string first = R"({"params": {)";
  std::string second = first;
  for (int i = 0; i < kParams; ++i) {
    const std::string name = (i == 0 ? "\"p" : ", \"p") + std::to_string(i) + "\": ";
    first += name + "\"a\"";
    second += name + "\"b\"";
  }
  file("a.json", first + "}}");
  file("b.json", second + "}}");
  ok({"import", "a.json"});
  const std::string stop = folder_.file("stop");
  vesk_test::ProgramEnvironment environment;
  environment.workingDirectory = folder_.path();
  environment.set = {{"STOP", stop}, {"VESKCFG", VESKCFG_PROGRAM}, {"STORE", store_}};
  const std::vector<std::string> loop = {
      "-c",
      "while [ ! -e \"$STOP\" ]; do \"$VESKCFG\" --store \"$STORE\" import b.json && "
      "\"$VESKCFG\" --store \"$STORE\" import a.json || exit 1; done"};
  std::future<ProgramResult> writer = std::async(
      std::launch::async, [&] { return vesk_test::runProgram("/bin/sh", loop, environment); });
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const std::string copy = folder_.file("copy" + std::to_string(round) + ".db");
    const ProgramResult backup = onStore({"backup", copy});
    ASSERT_EQ(backup.exitStatus, 0) << backup.err;
    const std::string tree = run({"--store", copy, "tree"}).out;
    const auto count = [&](const char* value) {
      std::size_t found = 0;
      for (std::size_t at = tree.find(value); at != std::string::npos;
           at = tree.find(value, at + 1)) {
        ++found;
      }
      return found;
    };
    EXPECT_TRUE(count("=a\n") == kParams || count("=b\n") == kParams) << tree.substr(0, 200);
    EXPECT_EQ(count("=a\n") + count("=b\n"), static_cast<std::size_t>(kParams));
  }
  file("stop", "");
  EXPECT_EQ(writer.get().exitStatus, 0);
}

// What a subscription of this process to a store file is told, as lines.
class Told {
 public:
  explicit Told(const std::string& file) {
    EXPECT_EQ(VeskSetting::SqliteBackend::open(file, store_), 0);
    EXPECT_EQ(store_->watch(
                  "/vesk/",
                  [this](const VeskSetting::Change& change) {
                    const std::lock_guard<std::mutex> hold(mutex_);
                    lines_.push_back(vesk_test::lineOf(change));
                    arrived_.notify_all();
                  },
                  subscription_),
              0);
  }
  // The lines told, once count of them arrived (or 30 s passed), in byte order.
  std::vector<std::string> lines(std::size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    arrived_.wait_for(hold, std::chrono::seconds(30), [&] { return lines_.size() >= count; });
    std::vector<std::string> sorted = lines_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  std::shared_ptr<VeskSetting::SqliteBackend> store_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
  std::unique_ptr<VeskSetting::Subscription> subscription_;
};

// A restore writes the delta alone: a watcher is told what changed, and nothing of what stayed.
TEST_F(VeskcfgRestore, WatchersAreToldTheDeltaOfARestoreAlone) {
  fillSample();
  const std::string copy = folder_.file("copy.db");
  ASSERT_EQ(onStore({"backup", copy}).exitStatus, 0);
  ok({"set", "net", "port", "444"});
  ok({"set", "new/deep", "x", "1"});
  Told told(store_);
  ASSERT_EQ(onStore({"restore", "--force", copy}).exitStatus, 0);
  // Waits a moment past the changes expected, so that any more would have been told too.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(told.lines(2), (std::vector<std::string>{"rm /vesk/new/", "set /vesk/net/port=443"}));
}

TEST_F(VeskcfgRestore, PointsAndPositionsThatDoNotParseAreWrongUsage) {
  ok({"set", "net", "port", "443"});
  const std::string document = file("doc.json", ok({"export"}));
  const std::vector<std::vector<std::string>> cases = {
      {"log", "--since", "yesterday"},
      {"log", "--until", "2026-02-30"},
      {"log", "--since", "2026-12-25T25:00"},
      {"log", "--since", "2026-12-25T10:00:00.1234Z"},
      {"diff", "--at", "12a"},
      {"diff", "--at", "99999999999999999999999"},
      {"restore", "--at", "2026-12-25T10:00+5"},
      {"undo", "-3"},
      {"undo", "2026-12-25"},
      {"import", "--if-unchanged-since", "2026-12-25", document},
      {"diff"},
      {"restore"},
      {"diff", "--at", "1", document, "net"},
      {"log", "--limit", "0"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProgramResult result = onStore(arguments);
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(ok({"get", "net", "port"}), "443\n");
}

// On an etcd cluster (named by VESK_TEST_ETCD, as tests/settings/etcd/run-etcd-tests.sh does)
// backup writes the whole store as export's document, and restore of a group's document makes
// that group exactly the document. The cluster is shared: the test keeps to a group of its own.
class VeskcfgRestoreOnEtcd : public VeskcfgOnAStore {
 protected:
  void SetUp() override {
    const char* endpoints = std::getenv("VESK_TEST_ETCD");
    if (endpoints == nullptr || *endpoints == '\0') GTEST_SKIP() << "no etcd cluster named";
    location_ = std::string("etcd://") + endpoints;
    group_ = "veskcfg-restore-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!location_.empty()) run({"--store", location_, "rm", group_});
  }
  ProgramResult onCluster(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--store", location_});
    return run(arguments);
  }

  std::string location_;
  std::string group_;
};

TEST_F(VeskcfgRestoreOnEtcd, BackupIsTheDocumentAndRestoreMakesAGroupExactlyIt) {
  ASSERT_EQ(onCluster({"set", group_, "port", "443"}).exitStatus, 0);
  ASSERT_EQ(onCluster({"set", group_ + "/tls", "cert", "/etc/net.pem"}).exitStatus, 0);
  const std::string backup = folder_.file("backup.json");
  const ProgramResult written = onCluster({"backup", backup});
  ASSERT_EQ(written.exitStatus, 0) << written.err;
  EXPECT_THAT(written.err, HasSubstr("JSON document"));
  const nlohmann::json document = nlohmann::json::parse(vesk_test::readFile(backup));
  EXPECT_EQ(document["group"], "/vesk/");
  EXPECT_EQ(document["groups"][group_]["params"]["port"], "443");
  EXPECT_EQ(onCluster({"backup", backup}).exitStatus, 2);

  const std::string mine = file("group.json", onCluster({"export", group_}).out);
  ASSERT_EQ(onCluster({"set", group_, "port", "444"}).exitStatus, 0);
  ASSERT_EQ(onCluster({"set", group_ + "/new", "x", "1"}).exitStatus, 0);
  ASSERT_EQ(onCluster({"unset", group_ + "/tls", "cert"}).exitStatus, 0);
  EXPECT_EQ(onCluster({"diff", mine}).exitStatus, 1);
  const ProgramResult restored = onCluster({"restore", "--force", mine});
  ASSERT_EQ(restored.exitStatus, 0) << restored.err;
  EXPECT_EQ(onCluster({"export", group_}).out, vesk_test::readFile(mine));
  EXPECT_EQ(onCluster({"diff", mine}).exitStatus, 0);
}

}  // namespace
