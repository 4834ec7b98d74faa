// vesk_history_bench: two figures of the SQLite store's history (BENCHMARKS.md).
//
// query: a file whose history holds CHANGES recorded changes (1,000,000 by default; written as
// batches of 1,000 writes, the retention raised to keep them all) and the time of history() with a
// limit of 1,000: newest first and oldest first over the whole store, newest first of one group
// of a hundredth of the writes, each the median of 21 runs after one that warms the cache.
//
// size: the file's size (and its write-ahead log's) after 2,000 writes of a 100 KB value, which
// the history records by digest, against the live data; then after compact.
//
//   usage: vesk_history_bench query|size [CHANGES] (the file in a fresh folder of TMPDIR)

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Setting.h"
#include "SqliteBackend.h"
#include "TempFolder.h"

namespace {

using VeskSetting::SqliteBackend;

long long sizeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

void check(const VeskSetting::Status& status, const char* what) {
  if (status.ok()) return;
  std::fprintf(stderr, "%s: %d %s\n", what, status.code(), status.text().c_str());
  std::exit(1);
}

double medianMs(SqliteBackend& store, const VeskSetting::HistoryQuery& query, std::size_t& got) {
  std::vector<double> times;
  for (int run = 0; run < 22; ++run) {
    std::vector<VeskSetting::HistoryEntry> out;
    const auto start = std::chrono::steady_clock::now();
    check(store.history(query, out), "history");
    const auto end = std::chrono::steady_clock::now();
    got = out.size();
    if (run > 0) times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int query(long changes) {
  const vesk_test::TempFolder folder("vesk-history-bench");  // removed after the store closed
  const std::string path = folder.file("history.db");
  std::shared_ptr<SqliteBackend> store;
  check(SqliteBackend::open(path, store), "open");
  VeskSetting::HistoryRetention retention;
  retention.maxChanges = static_cast<std::size_t>(changes) + 1000;
  retention.maxBytes = 1ULL << 40;
  check(store->setHistoryRetention(retention), "retention");
  const auto writeStart = std::chrono::steady_clock::now();
  constexpr long kPerBatch = 1000;
  for (long done = 0; done < changes;) {
    std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
    check(store->beginBatch(batch), "begin");
    for (long i = 0; i < kPerBatch && done < changes; ++i, ++done) {
      const std::string group =
          done % 100 == 0 ? "/vesk/rare/" : "/vesk/g" + std::to_string(done % 50) + "/";
      check(batch->modParam(group + "p" + std::to_string(done % 997),
                            {{"value", "value-" + std::to_string(done)}}),
            "write");
    }
    check(batch->commit(), "commit");
  }
  const double writeS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count();
  std::printf("history query: %ld recorded changes written in %.1f s; file %lld bytes\n", changes,
              writeS, sizeOf(path));
  struct Case {
    const char* name;
    VeskSetting::HistoryQuery query;
  };
  std::vector<Case> cases(3);
  cases[0].name = "whole store, newest first, limit 1000";
  cases[0].query.newestFirst = true;
  cases[1].name = "whole store, oldest first, limit 1000";
  cases[2].name = "one group of 1% of the changes, newest first, limit 1000";
  cases[2].query.groupPath = "/vesk/rare/";
  cases[2].query.newestFirst = true;
  for (Case& c : cases) {
    c.query.limit = 1000;
    std::size_t got = 0;
    const double ms = medianMs(*store, c.query, got);
    std::printf("  %-58s %zu entries, median %.2f ms\n", c.name, got, ms);
  }
  store.reset();
  return 0;
}

int size() {
  const vesk_test::TempFolder folder("vesk-history-bench");  // removed after the store closed
  const std::string path = folder.file("size.db");
  std::shared_ptr<SqliteBackend> store;
  check(SqliteBackend::open(path, store), "open");
  const std::string values[2] = {std::string(100 * 1000, 'a'), std::string(100 * 1000, 'b')};
  for (int i = 0; i < 2000; ++i) {
    check(store->modParam("/vesk/big/value", {{"value", values[i % 2]}}), "write");
  }
  VeskSetting::HistoryRetention retention;
  check(store->historyRetention(retention), "retention");
  std::printf(
      "history size: 2,000 writes of a 100,000-byte value (bound: maxBytes %llu, values "
      "over %zu bytes by digest)\n",
      static_cast<unsigned long long>(retention.maxBytes), retention.maxValueBytes);
  std::printf("  file %lld bytes, write-ahead log %lld bytes, live data 100000 bytes\n",
              sizeOf(path), sizeOf(path + "-wal"));
  SqliteBackend::CompactReport report;
  check(store->compact(report), "compact");
  std::printf(
      "  after compact: file %lld bytes, write-ahead log %lld bytes (%lld changes trimmed)\n",
      sizeOf(path), sizeOf(path + "-wal"), static_cast<long long>(report.removedChanges));
  store.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "query") return query(argc > 2 ? std::atol(argv[2]) : 1000000);
  if (what == "size") return size();
  std::fprintf(stderr, "usage: vesk_history_bench query|size [CHANGES]\n");
  return 2;
}
