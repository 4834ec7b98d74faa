// Change notification on a real three-member cluster (see EtcdClusterTest.cc for the setting):
// another process's writes through another member, a member that fails under a subscription and
// comes back, and a compaction of the revisions a subscription still needed.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChangeLines.h"
#include "EtcdBackend.h"
#include "EtcdTestSupport.h"
#include "Setting.h"

extern char** environ;

namespace {

using VeskSetting::Change;
using VeskSetting::EtcdBackend;
using VeskSetting::Subscription;
using Lines = std::vector<std::string>;

constexpr auto kPatience = std::chrono::seconds(60);

using vesk_test::lineOf;

class Recorder {
 public:
  VeskSetting::WatchCallback callback() {
    return [this](const Change& change) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(lineOf(change));
      arrived_.notify_all();
    };
  }
  Lines until(const std::string& line) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, kPatience, [&] { return !lines_.empty() && lines_.back() == line; });
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  Lines lines_;
};

class EtcdWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoints_ = vesk_test::endpointsFrom("VESK_TEST_ETCD");
    const char* control = std::getenv("VESK_TEST_ETCD_CONTROL");
    ASSERT_EQ(endpoints_.size(), 3u) << "run by run-etcd-tests.sh, which starts the cluster";
    ASSERT_NE(control, nullptr) << "run by run-etcd-tests.sh, which starts the cluster";
    control_ = control;
    ASSERT_EQ(vesk_test::wipeSettings(optionsFor({0, 1, 2})), 0);
  }
  void TearDown() override {
    for (const int member : std::set<int>(down_)) control("start", member);
  }

  VeskSetting::EtcdOptions optionsFor(const std::vector<int>& members) const {
    std::vector<std::string> endpoints;
    for (const int member : members) endpoints.push_back(endpoints_[member]);
    return vesk_test::testOptions(endpoints);
  }
  void kill(int member) {
    ASSERT_EQ(control("kill", member), 0);
    down_.insert(member);
  }
  void start(int member) {
    ASSERT_EQ(control("start", member), 0);
    down_.erase(member);
  }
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

  std::vector<std::string> endpoints_;

 private:
  int control(const char* action, int member) {
    const std::string command = control_ + " " + action + " m" + std::to_string(member + 1);
    return std::system(command.c_str());
  }

  std::string control_;
  std::set<int> down_;
};

TEST_F(EtcdWatch, AnotherProcessesWritesThroughAnotherMemberArriveInOrder) {
  EtcdBackend backend(optionsFor({0}));
  Recorder recorder;
  std::unique_ptr<Subscription> subscription;
  ASSERT_EQ(backend.watch("/vesk/peers/", recorder.callback(), subscription), 0)
      << VeskSetting::Setting::lastError();
  std::vector<std::string> words = {VESK_ETCD_PEER_PROGRAM, endpoints_[1], "solo", "solo", "30"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
  Recorder recorder;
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
  Recorder recorder;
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

}  // namespace
