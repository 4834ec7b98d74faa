// Several processes, each with several threads, work on one new file at once. No write is lost,
// every call answers 0 or kStoreBusy, a thread reads its own writes, and what one process sees of
// another never goes back in time.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RawDatabase.h"
#include "Setting.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

namespace {

using VeskSetting::SqliteBackend;

// Stress-tests one database file under concurrent writers. The test forks its children while the
// parent has no store or thread yet, and holds them on a pipe until all exist. Every process then
// opens its own store and shares it among its threads, each running a worker that writes its own
// group and reads the counters of its peers. Fault counts travel from thread to process total to
// exit status, and a store opened afterwards checks that each value arrived.
constexpr int kProcesses = 3;  // this one and two children
constexpr int kThreads = 4;
constexpr int kSteps = 60;
constexpr int kBusyRetries = 100;

// Gives every thread of every process a group of its own, such as "/vesk/conc/p1/t2/", so no two
// workers write the same parameter and a wrong value cannot be blamed on a rival's write.
std::string threadGroup(int process, int thread) {
  return "/vesk/conc/p" + std::to_string(process) + "/t" + std::to_string(thread) + "/";
}

std::string stepValue(int process, int thread, int step) {
  return std::to_string(process) + "." + std::to_string(thread) + "." + std::to_string(step);
}

class Worker {
 public:
  Worker(SqliteBackend& store, int process, int thread)
      : store_(store), process_(process), thread_(thread) {}

  // The number of faults seen.
  int run() {
    const std::string mine = threadGroup(process_, thread_);
    for (int step = 0; step < kSteps; ++step) {
      write(mine + "s" + std::to_string(step), stepValue(process_, thread_, step));
      write(mine + "count", std::to_string(step));
      expectOwnState(mine, step);
      for (int process = 0; process < kProcesses; ++process) {
        // Thread 2 of process 0 watches only p1/t2 and p2/t2, the same thread number in the other
        // processes.
        if (process != process_) watchCounter(threadGroup(process, thread_) + "count");
      }
    }
    return faults_;
  }

 private:
  // Prints and counts rather than using a gtest expectation, because a failure recorded inside a
  // forked child would not reach the parent's result.
  void fault(const std::string& what) {
    std::fprintf(stderr, "process %d thread %d: %s (%s)\n", process_, thread_, what.c_str(),
                 VeskSetting::Setting::lastError().c_str());
    ++faults_;
  }

  // Retries at once, without a pause, while the store is busy; any other nonzero code is a fault
  // on its first appearance.
  void write(const std::string& path, const std::string& value) {
    for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
      const int code = store_.modParam(path, {{"value", value}}).code();
      if (code == 0) return;
      if (code != VeskSetting::kStoreBusy) return fault("write answered " + std::to_string(code));
    }
    fault("write stayed busy");
  }

  void expectOwnState(const std::string& group, int step) {
    std::string value;
    if (store_.getParamValue(group + "count", value) != 0 || value != std::to_string(step)) {
      fault("own counter reads " + value + " after step " + std::to_string(step));
    }
    std::list<std::string> names, values;
    const int code = store_.getGroupParams(group, names, values).code();
    if (code == VeskSetting::kStoreBusy) return;
    // After step 0 the group holds "s0" and "count", so the expected size is step + 2.
    if (code != 0 || names.size() != static_cast<std::size_t>(step + 2)) {
      fault("own group lists " + std::to_string(names.size()) + " at step " + std::to_string(step));
    }
  }

  // A missing counter is normal until this worker has read it once, since its writer may not have
  // started; after that it counts as vanished. An equal count is fine, only a lower one is a
  // fault.
  void watchCounter(const std::string& path) {
    std::string value;
    const int code = store_.getParamValue(path, value).code();
    if (code == VeskSetting::kStoreNoSuchGroup || code == VeskSetting::kStoreNoSuchParam ||
        code == VeskSetting::kStoreBusy) {
      if (code != VeskSetting::kStoreBusy && seen_.count(path) != 0) fault(path + " vanished");
      return;
    }
    if (code != 0) return fault("read answered " + std::to_string(code));
    const int count = std::stoi(value);
    const auto before = seen_.find(path);
    if (before != seen_.end() && count < before->second) fault(path + " went back");
    seen_[path] = count;
  }

  SqliteBackend& store_;
  const int process_;
  const int thread_;
  int faults_ = 0;
  // Last count read per path. Each worker lives in one thread, so it needs no lock.
  std::map<std::string, int> seen_;
};

int workAsProcess(const std::string& path, int process) {
  std::shared_ptr<SqliteBackend> store;
  if (SqliteBackend::open(path, store) != 0) {
    std::fprintf(stderr, "process %d: %s\n", process, VeskSetting::Setting::lastError().c_str());
    return 1;
  }
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    // The thread number is captured by value because the loop variable changes; the store and the
    // total are captured by reference, which the joins below keep valid.
    threads.emplace_back([&, thread] { faults += Worker(*store, process, thread).run(); });
  }
  for (auto& thread : threads) thread.join();
  return faults.load();
}

TEST(SqliteConcurrency, ProcessesAndThreadsShareOneNewFile) {
  vesk_test::TempFolder folder;
  const std::string path = folder.file("shared.db");
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int process = 1; process < kProcesses; ++process) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(start[1]);
      char go = 0;
      const bool started = read(start[0], &go, 1) == 1;
      // Folds the fault count to 0 or 1, since an exit status keeps only its low 8 bits and 256
      // faults would look like success.
      _exit(started && workAsProcess(path, process) == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  close(start[0]);
  // Everyone opens the file, and so creates its schema, at once.
  const char go[kProcesses] = {};
  // One byte for each child, as each reads exactly one.
  ASSERT_EQ(write(start[1], go, kProcesses - 1), kProcesses - 1);
  close(start[1]);
  EXPECT_EQ(workAsProcess(path, 0), 0);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  std::shared_ptr<SqliteBackend> store;
  ASSERT_EQ(SqliteBackend::open(path, store), 0);
  for (int process = 0; process < kProcesses; ++process) {
    for (int thread = 0; thread < kThreads; ++thread) {
      for (int step = 0; step < kSteps; ++step) {
        std::string value;
        const std::string param = threadGroup(process, thread) + "s" + std::to_string(step);
        ASSERT_EQ(store->getParamValue(param, value), 0) << param;
        ASSERT_EQ(value, stepValue(process, thread, step));
      }
    }
  }
  store.reset();
  EXPECT_EQ(vesk_test::integrityOf(path), "ok");
}

}  // namespace
