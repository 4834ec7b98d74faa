// vesk_history_fill: makes a SQLite store file whose history holds CHANGES recorded changes, for
// the timing of veskcfg log on a long history (bench/run-log-timing.sh, BENCHMARKS.md). The
// retention is raised to keep them all; the changes are batches of 100,000 writes to 100 groups
// of 1,000 parameters (the last batch smaller), then 2,000 single writes of /vesk/net/port, the
// newest change sets, as an operator's own changes would be.
//
//   usage: vesk_history_fill FILE [CHANGES]    (CHANGES: 1,000,000 by default; FILE is created)

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "Setting.h"
#include "SqliteBackend.h"

namespace {

void check(const VeskSetting::Status& status, const char* what) {
  if (status.ok()) return;
  std::fprintf(stderr, "%s: %d %s\n", what, status.code(), status.text().c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vesk_history_fill FILE [CHANGES]\n");
    return 2;
  }
  const long changes = argc > 2 ? std::atol(argv[2]) : 1000000;
  std::shared_ptr<VeskSetting::SqliteBackend> store;
  check(VeskSetting::SqliteBackend::open(argv[1], store), "open");
  VeskSetting::HistoryRetention retention;
  retention.maxChanges = static_cast<std::size_t>(changes) + 10000;
  retention.maxBytes = 1ULL << 34;
  retention.maxAgeMs = 365LL * 24 * 3600 * 1000;
  check(store->setHistoryRetention(retention), "retention");
  constexpr long kBatch = 100000;
  constexpr long kSingles = 2000;
  long written = 0;
  for (long round = 0; written < changes - kSingles; ++round) {
    std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
    check(store->beginBatch(batch), "begin");
    for (long i = 0; i < kBatch && written < changes - kSingles; ++i, ++written) {
      const std::string path = "/vesk/g" + std::to_string(i % 100) + "/p" + std::to_string(i);
      check(batch->modParam(path, {{"value", std::to_string(round)}}), "write");
    }
    check(batch->commit(), "commit");
  }
  for (long i = 0; i < kSingles && written < changes; ++i, ++written) {
    check(store->modParam("/vesk/net/port", {{"value", std::to_string(i)}}), "write");
  }
  VeskSetting::HistoryBounds bounds;
  check(store->historyBounds(bounds), "bounds");
  std::printf("%ld changes recorded; positions %llu to %llu\n", written,
              static_cast<unsigned long long>(bounds.oldest),
              static_cast<unsigned long long>(bounds.newest));
  return 0;
}
