// Many writer threads of one process on one SQLite store with a short busy timeout.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Setting.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

namespace {

using VeskSetting::SqliteBackend;

// The writers of one process take turns instead of racing for SQLite's polled lock, so a short
// busy timeout is enough for many threads that each write briefly.
TEST(SqliteConcurrency, WritersOfOneProcessAreNotStarvedByEachOther) {
  vesk_test::TempFolder folder;
  VeskSetting::SqliteOptions options;
  options.busyTimeout = std::chrono::milliseconds(200);
  std::shared_ptr<SqliteBackend> store;
  ASSERT_EQ(SqliteBackend::open(folder.file("writers.db"), store, options), 0);
  constexpr int kWriters = 8;
  constexpr int kWrites = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      for (int step = 0; step < kWrites; ++step) {
        const std::string path = "/vesk/w" + std::to_string(writer) + "/p" + std::to_string(step);
        if (store->modParam(path, {{"value", std::to_string(step)}}) != 0) ++failures;
      }
    });
  }
  for (auto& thread : writers) thread.join();
  EXPECT_EQ(failures.load(), 0) << VeskSetting::Setting::lastError();
}

}  // namespace
