// vesk_open_check_bench: what the SQLite store's check of its file costs. A store opened for
// writing runs SQLite's quick check of the whole file once; check() runs the full integrity check.
// This program fills a store of about the size asked for (10 MB unless a size in MB is given) in a
// fresh temporary folder, then times, each as the median of several runs with the file in the
// system's cache:
//   open        SqliteBackend::open and closing the store again, the quick check included
//   bare open   a plain SQLite connection to the same file reading its header, which is what the
//               open costs without the check
//   quick_check PRAGMA quick_check alone, on a plain connection
//   check()     the store's check(), the full integrity check
// It prints one line per figure; nothing is judged.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Setting.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

namespace {

using VeskSetting::SqliteBackend;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 15;

// The median time of kRuns runs of step, in milliseconds; negative when a run failed.
double medianMs(const std::function<bool()>& step) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const Clock::time_point start = Clock::now();
    if (!step()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Fills the store at path in batches until its file, the log checkpointed into it, holds bytes.
bool fill(const std::string& path, std::uintmax_t bytes) {
  const std::string value(200, 'v');
  int i = 0;
  do {
    std::shared_ptr<SqliteBackend> store;
    std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
    if (SqliteBackend::open(path, store) != 0 || store->beginBatch(batch) != 0) return false;
    for (int k = 0; k < 5000; ++k, ++i) {
      const std::string key = "/vesk/fill/g" + std::to_string(i % 97) + "/p" + std::to_string(i);
      if (batch->modParam(key, {{"value", value}}) != 0) return false;
    }
    if (batch->commit() != 0) return false;
  } while (std::filesystem::file_size(path) < bytes);
  return true;
}

bool sqliteStep(const std::string& path, const char* sql, const char* expected) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  sqlite3_stmt* statement = nullptr;
  ok = ok && sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_step(statement) == SQLITE_ROW;
  if (ok && expected != nullptr) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    ok = text != nullptr && std::string(reinterpret_cast<const char*>(text)) == expected;
  }
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uintmax_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10;
  const vesk_test::TempFolder folder("vesk-open-check");
  const std::string path = folder.file("settings.db");
  int status = 0;
  if (!fill(path, megabytes << 20)) {
    std::fprintf(stderr, "cannot fill the store: %s\n", VeskSetting::Setting::lastError().c_str());
    status = 1;
  } else {
    std::printf("store file: %.1f MB\n",
                static_cast<double>(std::filesystem::file_size(path)) / (1 << 20));
    const double open = medianMs([&] {
      std::shared_ptr<SqliteBackend> store;
      return SqliteBackend::open(path, store) == 0;
    });
    const double bare = medianMs([&] { return sqliteStep(path, "PRAGMA user_version", nullptr); });
    const double quick = medianMs([&] { return sqliteStep(path, "PRAGMA quick_check", "ok"); });
    std::shared_ptr<SqliteBackend> store;
    const double full = SqliteBackend::open(path, store) != 0 ? -1 : medianMs([&] {
      std::list<std::string> problems;
      return store->check(problems) == 0;
    });
    std::printf("open (with its quick check)  %8.2f ms\n", open);
    std::printf("bare open, header read       %8.2f ms\n", bare);
    std::printf("PRAGMA quick_check alone     %8.2f ms\n", quick);
    std::printf("check() (integrity_check)    %8.2f ms\n", full);
    if (open < 0 || bare < 0 || quick < 0 || full < 0) status = 1;
  }
  return status;
}
