// A writer killed with SIGKILL at a random moment loses none of the writes it had been told were
// done, leaves no removal half done, and leaves a sound file behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

constexpr int kBatchParams = 5;

std::string batchPath(int j) { return "/vesk/agree/batch/p" + std::to_string(j); }

// The child: each step a batch that writes every batch parameter, then a write of its own, then
// the removal of a group made by the step before, until it is killed. It writes a byte to
// `started` once its first step is committed, so that the kill comes after some history exists
// however slowly the child runs (under valgrind, say).
[[noreturn]] void writeChangeSetsUntilKilled(const std::string& path, int started) {
  std::shared_ptr<SqliteBackend> store;
  if (SqliteBackend::open(path, store) != 0) _exit(3);
  for (std::int32_t i = 0; i < kMaxWrites; ++i) {
    if (i == 1 && write(started, "s", 1) != 1) _exit(10);
    std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
    if (store->beginBatch(batch) != 0) _exit(4);
    for (int j = 0; j < kBatchParams; ++j) {
      if (batch->modParam(batchPath(j),
                          {{"value", std::to_string(i) + std::string(j * 300, 'b')}}) != 0) {
        _exit(5);
      }
    }
    if (batch->commit() != 0) _exit(6);
    if (store->modParam("/vesk/agree/solo", {{"value", std::to_string(i)}}) != 0) _exit(7);
    if (store->modParam("/vesk/agree/g" + std::to_string(i) + "/p", {{"value", "x"}}) != 0)
      _exit(8);
    if (i > 0 && store->delGroup("/vesk/agree/g" + std::to_string(i - 1) + "/") != 0) _exit(9);
  }
  _exit(0);
}

// A writer killed at any moment of a commit leaves a history that agrees with the data: each
// parameter holds what its last recorded change left, and each batch is one whole change set.
TEST(SqliteCrash, HistoryAndDataAgreeAfterSigkill) {
  vesk_test::TempFolder folder;
  const std::string path = folder.file("agree.db");
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) writeChangeSetsUntilKilled(path, started[1]);
    close(started[1]);
    char byte = 0;
    const ssize_t got = read(started[0], &byte, 1);  // 0 when the child ended first
    close(started[0]);
    EXPECT_EQ(got, 1) << "the writer ended before its first step was committed";
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(20000, 200000)(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status " << status;

    std::shared_ptr<SqliteBackend> store;
    ASSERT_EQ(SqliteBackend::open(path, store), 0) << VeskSetting::Setting::lastError();
    std::vector<VeskSetting::HistoryEntry> entries;
    ASSERT_EQ(store->history(VeskSetting::HistoryQuery(), entries), 0);
    ASSERT_FALSE(entries.empty());
    std::map<std::string, const VeskSetting::HistoryEntry*> last;
    std::map<VeskSetting::Position, int> batchRows;
    VeskSetting::Position previous = 0;
    for (const auto& entry : entries) {
      ASSERT_GE(entry.position, previous);
      previous = entry.position;
      if (entry.kind != VeskSetting::HistoryEntry::Kind::kRemoved) last[entry.path] = &entry;
      if (entry.path.rfind("/vesk/agree/batch/", 0) == 0) ++batchRows[entry.position];
    }
    for (const auto& [position, rows] : batchRows) {
      EXPECT_EQ(rows, kBatchParams) << "the change set at " << position;
    }
    for (const auto& [recordedPath, entry] : last) {
      SCOPED_TRACE(recordedPath);
      std::string value;
      const int code = store->getParamValue(recordedPath, value).code();
      if (entry->after.state == VeskSetting::RecordedValue::State::kAbsent) {
        EXPECT_NE(code, 0);
      } else {
        ASSERT_EQ(code, 0);
        EXPECT_EQ(value, entry->after.bytes);
      }
    }
    std::list<std::string> groups;
    ASSERT_EQ(store->getGroupSubGroups("/vesk/agree/", groups), 0);
    for (const std::string& group : groups) {
      if (group == "/vesk/agree/batch/") continue;
      EXPECT_EQ(last.count(group + "p"), 1u) << group << " holds a parameter the history lacks";
    }
  }
}

constexpr int kRemovedGroups = 40;
constexpr int kRemovedParams = 30000;  // enough that a removal takes tens of milliseconds

std::string removedParamPath(int index) {
  return "/vesk/doomed/g" + std::to_string(index % kRemovedGroups) + "/p" + std::to_string(index);
}

// The child: fills a large group, reports that on the pipe, removes the group and reports that.
[[noreturn]] void removeUntilKilled(const std::string& path, int ackFd) {
  std::shared_ptr<SqliteBackend> store;
  if (SqliteBackend::open(path, store) != 0) _exit(3);
  if (store->modParam("/vesk/kept/p", {{"value", "1"}}) != 0) _exit(4);
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  if (store->beginBatch(batch) != 0) _exit(4);
  for (int i = 0; i < kRemovedParams; ++i) {
    if (batch->modParam(removedParamPath(i), {{"value", "v"}, {"unit", "u"}}) != 0) _exit(4);
  }
  if (batch->commit() != 0) _exit(4);
  batch.reset();
  const char filled = 'f';
  if (write(ackFd, &filled, 1) != 1) _exit(6);
  if (store->delGroup("/vesk/doomed/") != 0) _exit(5);
  const char removed = 'r';
  if (write(ackFd, &removed, 1) != 1) _exit(6);
  pause();
  _exit(0);
}

TEST(SqliteCrash, AGroupRemovalKilledAtAnyMomentIsWholeOrAbsent) {
  vesk_test::TempFolder folder;
  std::mt19937 random(std::random_device{}());
  int killedDuringRemoval = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string path = folder.file("removal" + std::to_string(round) + ".db");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      removeUntilKilled(path, fds[1]);
    }
    close(fds[1]);
    char ack = 0;
    ASSERT_EQ(read(fds[0], &ack, 1), 1);
    ASSERT_EQ(ack, 'f');
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
    kill(child, SIGKILL);
    const bool removed = read(fds[0], &ack, 1) == 1;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the remover ended by itself with status " << status;
    if (!removed) ++killedDuringRemoval;

    EXPECT_EQ(vesk_test::integrityOf(path), "ok");
    std::shared_ptr<SqliteBackend> store;
    ASSERT_EQ(SqliteBackend::open(path, store), 0) << VeskSetting::Setting::lastError();
    std::list<std::string> subGroups;
    const int code = store->getGroupSubGroups("/vesk/doomed/", subGroups).code();
    std::string value;
    EXPECT_EQ(store->getParamValue("/vesk/kept/p", value), 0);
    store.reset();
    // Row counts of the whole file: nothing of the group is left behind once it is gone.
    vesk_test::RawDatabase raw(path);
    const std::string params = raw.text("SELECT count(*) FROM setting_param");
    const std::string attributes = raw.text("SELECT count(*) FROM setting_attribute");
    const std::string groups = raw.text("SELECT count(*) FROM setting_group");
    if (code == VeskSetting::kStoreNoSuchGroup) {
      EXPECT_EQ(params, "1");
      EXPECT_EQ(attributes, "0");
      EXPECT_EQ(groups, "1");
    } else {
      EXPECT_FALSE(removed) << "an acknowledged removal was undone";
      ASSERT_EQ(code, 0);
      EXPECT_EQ(subGroups.size(), static_cast<std::size_t>(kRemovedGroups));
      EXPECT_EQ(params, std::to_string(kRemovedParams + 1));
      EXPECT_EQ(attributes, std::to_string(kRemovedParams));
      EXPECT_EQ(groups, std::to_string(kRemovedGroups + 2));
    }
  }
  // Informative only: where the kills landed depends on the speed of the machine.
  std::printf("%d of 4 kills came before the removal was acknowledged\n", killedDuringRemoval);
}

}  // namespace
