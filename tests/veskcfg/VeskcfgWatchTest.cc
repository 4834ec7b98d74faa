// veskcfg watch as a person or a script runs it: the lines it prints for the changes that other
// invocations make, its JSON form, how it ends, and the stores it refuses. It runs in the
// background while the test makes the changes; the waits bound how long the test gives it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RawDatabase.h"
#include "RunProgram.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

extern char** environ;

namespace {

constexpr int kPatienceMs = 30000;

// veskcfg running beside the test, its standard output and error read through pipes.
class Background {
 public:
  explicit Background(const std::vector<std::string>& arguments) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> all = {VESKCFG_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&child_, VESKCFG_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
      child_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Background() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Standard error up to and with its first newline (or all of it, when it ends before one).
  std::string firstErrorLine() {
    std::string line;
    char c;
    while (line.empty() || line.back() != '\n') {
      pollfd ready = {err_, POLLIN, 0};
      if (poll(&ready, 1, kPatienceMs) <= 0 || read(err_, &c, 1) != 1) break;
      line.push_back(c);
    }
    return line;
  }

  void signal(int number) { kill(child_, number); }

  // Reads standard output until what was read holds needle (true) or the patience runs out.
  bool outputReaches(const std::string& needle) {
    char buffer[4096];
    while (seen_.find(needle) == std::string::npos) {
      pollfd ready = {out_, POLLIN, 0};
      if (poll(&ready, 1, kPatienceMs) <= 0) return false;
      const ssize_t count = read(out_, buffer, sizeof buffer);
      if (count <= 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
  }

  // As finish, but a program that has not ended within the patience after its output went quiet
  // is killed (and answers -1), so that a test of a program that should end by itself ends.
  int finishOrKill(std::string& out, std::string& err) {
    out = seen_;
    drain(out_, out);
    drain(err_, err);
    int status = 0;
    for (int waited = 0; waited < kPatienceMs; waited += 10) {
      const pid_t ended = waitpid(child_, &status, WNOHANG);
      if (ended == child_) {
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;  // the destructor kills it
  }

  // Waits for the program to end and answers its exit status (-1 if it did not exit), with the
  // rest of its output.
  int finish(std::string& out, std::string& err) {
    out = seen_;
    drain(out_, out);
    drain(err_, err);
    int status = 0;
    const pid_t ended = waitpid(child_, &status, 0);
    child_ = -1;
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static void drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
      pollfd ready = {fd, POLLIN, 0};
      if (poll(&ready, 1, kPatienceMs) <= 0) return;
      const ssize_t count = read(fd, buffer, sizeof buffer);
      if (count <= 0) return;
      into.append(buffer, static_cast<std::size_t>(count));
    }
  }

  pid_t child_ = -1;
  std::string seen_;  // what outputReaches read of standard output
  int out_ = -1;
  int err_ = -1;
};

class VeskcfgWatch : public ::testing::Test {
 protected:
  void ok(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--store", store_});
    const auto result = vesk_test::runProgram(VESKCFG_PROGRAM, arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
  }
  std::vector<std::string> watch(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--store", store_, "watch"});
    return arguments;
  }

  vesk_test::TempFolder folder_;
  const std::string store_ = folder_.file("store.db");
};

TEST_F(VeskcfgWatch, PrintsEachChangeAtOrBelowTheGroupUntilItsCount) {
  ok({"set", "net/tls", "cert", "c"});
  Background watching(watch({"net", "--count", "4"}));
  ASSERT_EQ(watching.firstErrorLine(), "watching /vesk/net/\n");
  ok({"set", "net", "port", "444"});
  ok({"set", "other", "port", "1"});
  ok({"unset", "net", "port"});
  ok({"rm", "net/tls"});
  ok({"set", "net", "port", "445"});
  ok({"set", "net", "port", "446"});  // after the count
  std::string out, err;
  EXPECT_EQ(watching.finish(out, err), 0) << err;
  EXPECT_EQ(out,
            "set /vesk/net/port=444\nunset /vesk/net/port\nrm /vesk/net/tls/\n"
            "set /vesk/net/port=445\n");
  EXPECT_EQ(err, "");
}

TEST_F(VeskcfgWatch, JsonLinesCarryNamesAndValuesOfAnyBytes) {
  ok({"set", "net", "port", "1"});
  Background watching(watch({"--json", "--count", "3"}));
  ASSERT_EQ(watching.firstErrorLine(), "watching /vesk/\n");
  ok({"set", "net", "port", "444"});
  ok({"set", "net", "raw", "\xff\xfe"});
  ok({"rm", "net"});
  std::string out, err;
  ASSERT_EQ(watching.finish(out, err), 0) << err;
  std::vector<nlohmann::json> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
  }
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0],
            nlohmann::json::parse(R"({"event": "set", "path": "/vesk/net/port", "value": "444"})"));
  EXPECT_EQ(lines[1],
            nlohmann::json::parse(
                R"({"event": "set", "path": "/vesk/net/raw", "value": {"base64": "//4="}})"));
  EXPECT_EQ(lines[2], nlohmann::json::parse(R"({"event": "rm", "path": "/vesk/net/"})"));
}

TEST_F(VeskcfgWatch, EndsWithZeroOnInterruptTerminationAndItsTimeout) {
  ok({"set", "net", "port", "1"});
  for (const int number : {SIGINT, SIGTERM}) {
    Background watching(watch({"net"}));
    ASSERT_EQ(watching.firstErrorLine(), "watching /vesk/net/\n");
    watching.signal(number);
    std::string out, err;
    EXPECT_EQ(watching.finish(out, err), 0) << number << ": " << err;
    EXPECT_EQ(out, "");
  }
  Background watching(watch({"net", "--timeout", "0.2"}));
  std::string out, err;
  EXPECT_EQ(watching.finish(out, err), 0) << err;
  EXPECT_EQ(err, "watching /vesk/net/\n");
}

TEST_F(VeskcfgWatch, WrongCountsAndTimeoutsAreWrongUsage) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--count", "0"}, {"--count", "x"}, {"--timeout", "-1"}, {"--timeout", "0"}}) {
    const auto result = vesk_test::runProgram(VESKCFG_PROGRAM, watch(arguments));
    EXPECT_EQ(result.exitStatus, 2) << arguments[0] << " " << arguments[1];
  }
}

// A missing file is refused and not created; a file that a watch reads is left as it was; a file
// of the version before the change log cannot be watched read-only.
TEST_F(VeskcfgWatch, NeverWritesToTheStoreAndRefusesOneItCannotWatch) {
  // A missing file is waited for, not created.
  auto result = vesk_test::runProgram(VESKCFG_PROGRAM, watch({"--timeout", "0.1"}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "watching /vesk/ (the store " + store_ + " does not exist yet)\n");
  EXPECT_FALSE(std::filesystem::exists(store_));

  ok({"set", "net", "port", "1"});
  const std::string before = vesk_test::readFile(store_);
  ASSERT_FALSE(std::filesystem::exists(store_ + "-wal"));
  result = vesk_test::runProgram(VESKCFG_PROGRAM, watch({"--timeout", "0.2"}));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(vesk_test::readFile(store_), before);
  EXPECT_FALSE(std::filesystem::exists(store_ + "-wal"));

  vesk_test::RawDatabase(store_).exec("DROP TABLE setting_change; PRAGMA user_version = 1;");
  result = vesk_test::runProgram(VESKCFG_PROGRAM, watch({"--timeout", "0.1"}));
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_NE(result.err.find("schema version 1"), std::string::npos) << result.err;
}

// On a first boot the store file does not exist yet: watch waits for it, then tells a resync
// (what made the file was not seen) and every change after it.
TEST_F(VeskcfgWatch, WaitsForAStoreFileThatDoesNotExistYet) {
  Background watching(watch({"net"}));
  ASSERT_EQ(watching.firstErrorLine(),
            "watching /vesk/net/ (the store " + store_ + " does not exist yet)\n");
  EXPECT_FALSE(std::filesystem::exists(store_));
  ok({"set", "net", "port", "1"});
  ASSERT_TRUE(watching.outputReaches("resync /vesk/net/\n"));
  ok({"set", "net", "port", "2"});
  ASSERT_TRUE(watching.outputReaches("set /vesk/net/port=2\n"));
  watching.signal(SIGTERM);
  std::string out, err;
  EXPECT_EQ(watching.finish(out, err), 0) << err;
  EXPECT_EQ(out.rfind("resync /vesk/net/\n", 0), 0U) << out;
}

TEST_F(VeskcfgWatch, AStoreThatFailsForGoodEndsTheWatchWithItsFailure) {
  ok({"set", "net", "port", "1"});
  Background watching(watch({"net"}));
  ASSERT_EQ(watching.firstErrorLine(), "watching /vesk/net/\n");
  {
    vesk_test::RawDatabase raw(store_);
    ASSERT_EQ(raw.exec("BEGIN; DROP TABLE setting_change; CREATE TABLE setting_change(x); COMMIT;"),
              0);
  }
  std::string out, err;
  EXPECT_EQ(watching.finish(out, err), 3);
  EXPECT_EQ(out, "resync /vesk/net/\n");
  EXPECT_NE(err.find("veskcfg: error"), std::string::npos) << err;
  EXPECT_NE(err.find("change log"), std::string::npos) << "[" << err << "]";
}

// On a cluster that VESK_TEST_ETCD names (run-etcd-tests.sh starts one): the same lines, through
// the cluster's watch stream, for a group of this test's own.
TEST(VeskcfgWatchOnEtcd, PrintsTheChangesOfTheCluster) {
  const char* endpoints = std::getenv("VESK_TEST_ETCD");
  if (endpoints == nullptr || *endpoints == '\0') GTEST_SKIP() << "no etcd cluster named";
  const std::string location = std::string("etcd://") + endpoints;
  const std::string group = "watch-" + std::to_string(getpid());
  const auto ok = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--store", location});
    const auto result = vesk_test::runProgram(VESKCFG_PROGRAM, arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
  };
  ok({"set", group + "/tls", "cert", "c"});
  Background watching({"--store", location, "watch", group, "--count", "3"});
  ASSERT_EQ(watching.firstErrorLine(), "watching /vesk/" + group + "/\n");
  ok({"set", group, "port", "444"});
  ok({"unset", group, "port"});
  ok({"rm", group});
  std::string out, err;
  EXPECT_EQ(watching.finish(out, err), 0) << err;
  const std::string path = "/vesk/" + group + "/";
  EXPECT_EQ(out, "set " + path + "port=444\nunset " + path + "port\nrm " + path + "\n");
}

// A store file copied over (in place, as cp does) or replaced (another file renamed to its path)
// while veskcfg watch and a host hold it open: no command prints a value with exit 0 that is not
// what one of the two files holds, and each of them, the watch and the host refuse the store
// instead (exit 3, kStoreCorrupt), until no process holds it. Then the new file is the store once
// the earlier file's log is removed, as the message says; a file replaced while no process holds
// the store and after its log was folded in is simply the store.
TEST_F(VeskcfgWatch, AStoreFileReplacedWhileInUseIsRefusedAndNeverReadAsAMix) {
  struct Replacement {
    const char* what;
    void (*replace)(const std::string& copy, const std::string& live);
  };
  const Replacement replacements[] = {
      {"copied over in place",
       [](const std::string& copy, const std::string& live) {
         vesk_test::writeFile(live, vesk_test::readFile(copy));
       }},
      {"another file renamed to its path",
       [](const std::string& copy, const std::string& live) {
         std::filesystem::copy_file(copy, live + ".new");
         std::filesystem::rename(live + ".new", live);
       }},
  };
  for (const Replacement& replacement : replacements) {
    SCOPED_TRACE(replacement.what);
    for (const char* suffix : {"", "-wal", "-shm", "-commits"}) {
      std::filesystem::remove(store_ + suffix);
    }
    ok({"set", "net", "p1", "old-1"});
    ok({"set", "net", "p2", "old-2"});
    const std::string backup = folder_.file("backup.db");
    std::filesystem::remove(backup);
    std::filesystem::copy_file(store_, backup);  // no process holds the store: the file is whole
    const std::string backupTree = "/vesk/net/p1=old-1\n/vesk/net/p2=old-2\n";
    const std::string liveTree = "/vesk/net/p1=new-1\n/vesk/net/p2=old-2\n/vesk/net/p3=new-3\n";

    Background watching(watch({}));
    ASSERT_EQ(watching.firstErrorLine(), "watching /vesk/\n");
    std::shared_ptr<VeskSetting::SqliteBackend> host;
    ASSERT_EQ(VeskSetting::SqliteBackend::open(store_, host), 0);
    std::string value;
    ASSERT_EQ(host->getParamValue("/vesk/net/p1", value), 0);
    ok({"set", "net", "p1", "new-1"});
    ok({"set", "net", "p3", "new-3"});
    ASSERT_EQ(host->getParamValue("/vesk/net/p1", value), 0);
    ASSERT_EQ(value, "new-1");
    // The watch tells only what it read before the replacement: wait until it told both writes.
    ASSERT_TRUE(watching.outputReaches("set /vesk/net/p3=new-3\n"));

    replacement.replace(backup, store_);
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"tree"},
                                               {"get", "net", "p1"},
                                               {"params", "net"},
                                               {"check"},
                                               {"set", "net", "p", "x"}}) {
      SCOPED_TRACE(command[0]);
      std::vector<std::string> arguments = {"--store", store_};
      arguments.insert(arguments.end(), command.begin(), command.end());
      const auto result = vesk_test::runProgram(VESKCFG_PROGRAM, arguments);
      if (result.exitStatus == 0 && command[0] == "tree") {
        EXPECT_TRUE(result.out == liveTree || result.out == backupTree) << result.out;
      }
      EXPECT_EQ(result.exitStatus, 3) << result.out;
      EXPECT_NE(result.err.find("replaced or overwritten while the store had it open"),
                std::string::npos)
          << result.err;
    }
    std::list<std::string> names, values;
    const int listed = host->getGroupParams("/vesk/net/", names, values).code();
    EXPECT_EQ(listed, VeskSetting::kStoreCorrupt);
    if (listed == 0) {
      EXPECT_TRUE(values == std::list<std::string>({"new-1", "old-2", "new-3"}) ||
                  values == std::list<std::string>({"old-1", "old-2"}));
    }
    EXPECT_EQ(host->modParam("/vesk/net/p4", {{"value", "4"}}), VeskSetting::kStoreCorrupt);
    host.reset();

    std::string out, err;
    EXPECT_EQ(watching.finishOrKill(out, err), 3) << err;
    EXPECT_EQ(out, "set /vesk/net/p1=new-1\nset /vesk/net/p3=new-3\nresync /vesk/\n");
    EXPECT_NE(err.find("replaced or overwritten while the store had it open"), std::string::npos)
        << err;

    // No process holds the store now; the earlier file's log still refuses it, until it goes.
    EXPECT_EQ(vesk_test::runProgram(VESKCFG_PROGRAM, {"--store", store_, "tree"}).exitStatus, 3);
    std::filesystem::remove(store_ + "-wal");
    std::filesystem::remove(store_ + "-shm");
    const auto taken = vesk_test::runProgram(VESKCFG_PROGRAM, {"--store", store_, "tree"});
    EXPECT_EQ(taken.exitStatus, 0) << taken.err;
    EXPECT_EQ(taken.out, backupTree);
    ok({"set", "net", "p1", "again"});
    replacement.replace(backup, store_);  // no process holds it, and its log was folded in
    const auto replacedIdle = vesk_test::runProgram(VESKCFG_PROGRAM, {"--store", store_, "tree"});
    EXPECT_EQ(replacedIdle.exitStatus, 0) << replacedIdle.err;
    EXPECT_EQ(replacedIdle.out, backupTree);
  }
}

}  // namespace
