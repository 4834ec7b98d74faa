// How a store starts SQLite in its process: it turns SQLite's memory statistics off when it is
// the first to start SQLite, and leaves SQLite as it is when the host started it, or keeps the
// host's configuration (its own allocator, its own mutexes) made before. Each case runs a fresh
// process, since SQLite is started once per process.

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
};

void PrintTo(const Start& start, std::ostream* out) { *out << start.mode; }

class SqliteStart : public ::testing::TestWithParam<Start> {
 protected:
  vesk_test::TempFolder folder_;
};

TEST_P(SqliteStart, TheStoreConfiguresSqliteOnlyWhenItIsFirstToStartIt) {
  const Start& start = GetParam();
  const auto result =
      vesk_test::runProgram(VESK_SQLITE_START_PROBE, {start.mode, folder_.file("start.db")});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::istringstream printed(result.out);
  long long used = -1;
  long allocations = -1;
  long mutexes = -1;
  ASSERT_TRUE(printed >> used >> allocations >> mutexes) << result.out;
  EXPECT_EQ(used > 0, start.statisticsOn) << used;
  EXPECT_EQ(allocations > 0, start.hostAllocations) << allocations;
  EXPECT_EQ(mutexes > 0, start.hostMutexes) << mutexes;
}

INSTANTIATE_TEST_SUITE_P(Hosts, SqliteStart,
                         ::testing::Values(Start{"alone", false, false, false},
                                           Start{"host-started", true, false, false},
                                           Start{"host-allocator", false, true, false},
                                           Start{"host-mutexes", false, false, true}),
                         [](const auto& info) {
                           std::string name = info.param.mode;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
