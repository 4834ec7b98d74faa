// How a store starts SQLite in its process: it leaves SQLite's configuration to the host, and
// configures it for many readers (memory statistics off, mutexes of its own unless the host gave
// some) only when asked to before SQLite starts, keeping an allocator of the host's. Each case
// runs a fresh process, since SQLite is started once per process.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>

#include "RunProgram.h"
#include "TempFolder.h"

namespace {

struct Start {
  const char* mode;
  bool statisticsOn;     // SQLite counts the memory in use
  bool hostAllocations;  // the host's allocator served SQLite
  bool hostMutexes;      // SQLite's mutexes are the host's
  int configured;        // what configureSqliteForManyReaders answered; -1: not asked
};

void PrintTo(const Start& start, std::ostream* out) { *out << start.mode; }

class SqliteStart : public ::testing::TestWithParam<Start> {
 protected:
  vesk_test::TempFolder folder_;
};

TEST_P(SqliteStart, TheStoreConfiguresSqliteOnlyWhenAskedBeforeItStarts) {
  const Start& start = GetParam();
  const auto result =
      vesk_test::runProgram(VESK_SQLITE_START_PROBE, {start.mode, folder_.file("start.db")});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::istringstream printed(result.out);
  long long used = -1;
  long allocations = -1;
  long mutexes = -1;
  int configured = -2;
  ASSERT_TRUE(printed >> used >> allocations >> mutexes >> configured) << result.out;
  EXPECT_EQ(used > 0, start.statisticsOn) << used;
  EXPECT_EQ(allocations > 0, start.hostAllocations) << allocations;
  EXPECT_EQ(mutexes > 0, start.hostMutexes) << mutexes;
  EXPECT_EQ(configured, start.configured);
}

INSTANTIATE_TEST_SUITE_P(Hosts, SqliteStart,
                         ::testing::Values(Start{"alone", true, false, false, -1},
                                           Start{"many-readers", false, false, false, 0},
                                           Start{"host-started", true, false, false, 1},
                                           Start{"host-allocator", false, true, false, 0},
                                           Start{"host-mutexes", false, false, true, 0}),
                         [](const auto& info) {
                           std::string name = info.param.mode;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
