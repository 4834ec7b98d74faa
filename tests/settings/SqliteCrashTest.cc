// A writer killed with SIGKILL at a random moment loses none of the writes it had been told were
// done, and leaves a sound file behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "RawDatabase.h"
#include "Setting.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

namespace {

using VeskSetting::SqliteBackend;

constexpr std::int32_t kMaxWrites = 100000;

std::string paramPath(int round, std::int32_t index) {
  return "/vesk/crash/r" + std::to_string(round) + "/g" + std::to_string(index % 7) + "/p" +
         std::to_string(index);
}

std::string counterPath(int round) { return "/vesk/crash/r" + std::to_string(round) + "/count"; }

// Values of varying size, so that writes span pages and the log grows past checkpoints.
std::string valueOf(std::int32_t index) {
  return std::to_string(index) + ":" + std::string(static_cast<std::size_t>(index % 1500), 'v');
}

// The child: writes one new parameter and the counter per step, and reports each step on the
// pipe only after both writes answered 0.
[[noreturn]] void writeUntilKilled(const std::string& path, int round, int ackFd) {
  std::shared_ptr<SqliteBackend> store;
  if (SqliteBackend::open(path, store) != 0) _exit(3);
  for (std::int32_t i = 0; i < kMaxWrites; ++i) {
    if (store->modParam(paramPath(round, i), {{"value", valueOf(i)}}) != 0) _exit(4);
    if (store->modParam(counterPath(round), {{"value", std::to_string(i)}}) != 0) _exit(5);
    if (write(ackFd, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) _exit(6);
  }
  _exit(0);
}

TEST(SqliteCrash, EveryAcknowledgedWriteSurvivesSigkill) {
  vesk_test::TempFolder folder;
  const std::string path = folder.file("crash.db");
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      writeUntilKilled(path, round, fds[1]);
    }
    close(fds[1]);

    // Kill after a random number of acknowledgements, at a random moment within the next write.
    const int killAfter = std::uniform_int_distribution<int>(1, 400)(random);
    std::int32_t last = -1;
    std::int32_t index = 0;
    int received = 0;
    while (received < killAfter && read(fds[0], &index, sizeof index) == sizeof index) {
      last = index;
      ++received;
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    kill(child, SIGKILL);
    // What the child managed to report before it died was committed too.
    while (read(fds[0], &index, sizeof index) == sizeof index) last = index;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended by itself with status " << status;
    ASSERT_GE(last, 0);

    EXPECT_EQ(vesk_test::integrityOf(path), "ok");
    std::shared_ptr<SqliteBackend> store;
    ASSERT_EQ(SqliteBackend::open(path, store), 0) << VeskSetting::Setting::lastError();
    for (std::int32_t i = 0; i <= last; ++i) {
      std::string value;
      ASSERT_EQ(store->getParamValue(paramPath(round, i), value), 0) << i << " of " << last;
      ASSERT_EQ(value, valueOf(i));
    }
    // The counter holds the last acknowledged step, or the one after it that was committed but
    // not yet reported.
    std::string counter;
    ASSERT_EQ(store->getParamValue(counterPath(round), counter), 0);
    const long count = std::stol(counter);
    EXPECT_TRUE(count == last || count == last + 1) << count << " after " << last;
  }
}

}  // namespace
