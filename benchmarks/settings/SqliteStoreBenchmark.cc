// Throughput of the SQLite store: single-parameter reads and group listings from 1 to 8 threads
// at once (each thread on a connection of its own, so reads should scale), and durable writes.
// The database lives in a folder made with mkdtemp under TMPDIR, removed at the end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Setting.h"
#include "SqliteBackend.h"

namespace {

using VeskSetting::SqliteBackend;

// Setup puts parameter i in group i % 10, so each of the groups g0 to g9 holds 100 of them.
constexpr int kParams = 1000;

struct Fixture {
  std::string folder;
  std::shared_ptr<SqliteBackend> store;

  Fixture() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/vesk-bench-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy
    // of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    folder = buffer.data();
    if (SqliteBackend::open(folder + "/bench.db", store) != 0) std::abort();
    store->beginBatch();
    for (int i = 0; i < kParams; ++i) {
      store->modParam("/vesk/bench/g" + std::to_string(i % 10) + "/p" + std::to_string(i),
                      {{"value", "value of " + std::to_string(i)}});
    }
    store->commitBatch();
  }
  ~Fixture() {
    // Members are destroyed only after this body ends, so the store is let go here, before its
    // folder is deleted.
    store.reset();
    std::filesystem::remove_all(folder);
  }
};

Fixture& fixture() {
  // Built on the first call; threads that arrive meanwhile wait until the store is filled, and it
  // is destroyed at normal exit.
  static Fixture shared;
  return shared;
}

void ReadOneParameter(benchmark::State& state) {
  SqliteBackend& store = *fixture().store;
  int i = static_cast<int>(state.thread_index()) * 97;
  std::string value;
  for (auto _ : state) {
    // i runs past kParams without harm: 10 divides 1000, so i = 1003 gives g3/p3, a pair that
    // setup wrote.
    const std::string path =
        "/vesk/bench/g" + std::to_string(i % 10) + "/p" + std::to_string(i % kParams);
    if (store.getParamValue(path, value) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time makes items per second the throughput of all threads together.
BENCHMARK(ReadOneParameter)->ThreadRange(1, 8)->UseRealTime();

void ListOneGroup(benchmark::State& state) {
  SqliteBackend& store = *fixture().store;
  for (auto _ : state) {
    // Declared inside the loop, so building and freeing the lists is part of the measured time.
    std::list<std::string> names, values;
    if (store.getGroupParams("/vesk/bench/g3/", names, values) != 0) state.SkipWithError("failed");
    benchmark::DoNotOptimize(names);
  }
  // An item is one whole listing of 100 parameters, not one entry.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ListOneGroup)->ThreadRange(1, 8)->UseRealTime();

void WriteOneParameter(benchmark::State& state) {
  SqliteBackend& store = *fixture().store;
  int i = 0;
  for (auto _ : state) {
    // Every thread counts from 0, so four threads compete for the same paths p0 to p99; group w is
    // apart from the groups that the reads use.
    if (store.modParam("/vesk/bench/w/p" + std::to_string(i++ % 100), {{"value", "x"}}) != 0) {
      state.SkipWithError("write failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WriteOneParameter)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
