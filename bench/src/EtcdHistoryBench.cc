// vesk_etcd_history_bench: how long a history read takes on an etcd store that holds a large
// history, and what recording costs a write. bench/run-etcd-history-bench.sh starts the member.
//
//   vesk_etcd_history_bench ENDPOINT WRITES RECORDS [ROUNDS]
//
// First WRITES single-parameter writes go through the store, as a program makes them (their time
// is the cost of a write with its record). Then the history is grown by RECORDS more change sets
// of one change each, written straight into the cluster in the store's own record format (the
// encoder the store uses), 100 to a transaction, since a million writes through the store take
// far longer than a benchmark should; the store then reads them as its own. Last, each query is
// timed ROUNDS times (20 by default) and its median and slowest round printed: the newest 1,000
// changes, the 1,000 changes after a position and after a time in the middle, the newest 1,000 of
// one group of ten, and the bounds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EtcdBackend.h"
#include "EtcdClient.h"
#include "EtcdHistory.h"
#include "EtcdRequests.h"
#include "History.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace etcd = VeskSetting::etcd;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string pathOf(std::uint64_t i) {
  return "/vesk/bench/g" + std::to_string(i % 10) + "/p" + std::to_string(i % 1000);
}

// Appends count change sets of one change each after the cluster's head, 100 per transaction:
// each record as the store would put it, and the head as the last of them leaves it.
bool appendRecords(etcd::Client& client, std::uint64_t count) {
  etcd::HistoryState state;
  if (!etcd::readHistoryState(client, state).ok()) return false;
  const VeskSetting::Author author{"bench", 0, "bench-host", 1, "vesk_etcd_history_bench", ""};
  for (std::uint64_t done = 0; done < count;) {
    etcd::Json success = etcd::Json::array();
    for (int i = 0; i < 100 && done < count; ++i) {
      etcd::ChangeSet changes(author);
      const std::uint64_t n = state.head.seq + 1;
      changes.set(pathOf(n), "v" + std::to_string(n - 1), "v" + std::to_string(n));
      etcd::Json compare = etcd::Json::array();
      std::vector<etcd::Json> puts;  // the record, then the head
      changes.recordInline(state, compare, puts);
      state.head = changes.nextHead(state);
      ++done;
      const bool last = i == 99 || done == count;
      success.push_back(puts[0]);
      if (last) success.push_back(puts[1]);
    }
    etcd::Json answer;
    if (!client.call(etcd::kTxnPath, etcd::transaction(etcd::Json::array(), success), answer)
             .ok()) {
      return false;
    }
  }
  return true;
}

struct Timing {
  double median = 0;
  double slowest = 0;
  std::size_t entries = 0;
};

template <typename Query>
Timing timed(int rounds, Query query) {
  std::vector<double> times;
  Timing timing;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    timing.entries = query();
    times.push_back(msSince(start));
  }
  std::sort(times.begin(), times.end());
  timing.median = times[times.size() / 2];
  timing.slowest = times.back();
  return timing;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ENDPOINT WRITES RECORDS [ROUNDS]\n", argv[0]);
    return 2;
  }
  VeskSetting::EtcdOptions options;
  options.endpoints = {argv[1]};
  const std::uint64_t writes = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t records = std::strtoull(argv[3], nullptr, 10);
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 20;
  VeskSetting::EtcdBackend backend(options);
  etcd::Client client(options);

  // A retention that keeps all of it.
  VeskSetting::HistoryRetention retention;
  retention.maxChanges = 10 * (writes + records) + 1000;
  retention.maxBytes = 1ULL << 40;
  if (backend.setHistoryRetention(retention) != 0) {
    std::fprintf(stderr, "cannot set the retention\n");
    return 1;
  }
  Clock::time_point start = Clock::now();
  for (std::uint64_t i = 0; i < writes; ++i) {
    if (backend.modParam(pathOf(i), {{"value", "w" + std::to_string(i)}}) != 0) {
      std::fprintf(stderr, "write %llu failed\n", static_cast<unsigned long long>(i));
      return 1;
    }
  }
  const double writeMs = msSince(start);
  if (writes > 0) {
    std::printf("%llu writes through the store: %.3f ms each\n",
                static_cast<unsigned long long>(writes), writeMs / static_cast<double>(writes));
  }
  start = Clock::now();
  if (!appendRecords(client, records)) {
    std::fprintf(stderr, "appending records failed\n");
    return 1;
  }
  std::printf("%llu change sets appended in %.1f s\n", static_cast<unsigned long long>(records),
              msSince(start) / 1000);

  VeskSetting::HistoryBounds bounds;
  if (backend.historyBounds(bounds) != 0) return 1;
  std::printf("history: positions %llu..%llu\n", static_cast<unsigned long long>(bounds.oldest),
              static_cast<unsigned long long>(bounds.newest));
  const auto read = [&](const VeskSetting::HistoryQuery& query) {
    std::vector<VeskSetting::HistoryEntry> entries;
    if (backend.history(query, entries) != 0) std::exit(1);
    return entries.size();
  };
  VeskSetting::HistoryQuery newest;
  newest.newestFirst = true;
  newest.limit = 1000;
  VeskSetting::HistoryQuery middle;
  middle.since = bounds.oldest + (bounds.newest - bounds.oldest) / 2;
  middle.limit = 1000;
  VeskSetting::HistoryQuery middleTime;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  middleTime.sinceTimeMs = bounds.oldestTimeMs + (now - bounds.oldestTimeMs) / 2;
  middleTime.limit = 1000;
  VeskSetting::HistoryQuery group = newest;
  group.groupPath = "/vesk/bench/g3/";
  const struct {
    const char* what;
    Timing timing;
  } results[] = {
      {"newest 1000 of the store", timed(rounds, [&] { return read(newest); })},
      {"1000 after a position in the middle", timed(rounds, [&] { return read(middle); })},
      {"1000 after a time in the middle", timed(rounds, [&] { return read(middleTime); })},
      {"newest 1000 of one group of ten", timed(rounds, [&] { return read(group); })},
      {"bounds", timed(rounds,
                       [&] {
                         VeskSetting::HistoryBounds out;
                         return backend.historyBounds(out) == 0 ? std::size_t{1} : std::size_t{0};
                       })},
  };
  std::printf("%-40s %8s %10s %10s\n", "query", "entries", "median ms", "slowest ms");
  for (const auto& result : results) {
    std::printf("%-40s %8zu %10.1f %10.1f\n", result.what, result.timing.entries,
                result.timing.median, result.timing.slowest);
  }
  return 0;
}
