// The benchmark families and how they are named.
//
// Every benchmark is named PAIR/STORE/SIDE: PAIR says what is compared ("read", "write",
// "params-listing", "groups-listing", "read-limit", "write-limit", "read-threads"), STORE is the
// store's name, SIDE is "configurator" for the configurator's call, "store" for the store call it
// stands on, and "bare" for the limit a store is set against. Google Benchmark appends the
// arguments (/1000, /threads:4, ...). The side that a pair is measured against carries a label
// that says what it is; bench/compare prints it. Listing benchmarks report their group's size as
// the counter "entries"; thread benchmarks report reads as items.

#ifndef VESK_BENCH_BENCH_REGISTRY_H_
#define VESK_BENCH_BENCH_REGISTRY_H_

#include <benchmark/benchmark.h>

#include <string>

#include "BenchStores.h"

namespace vesk_bench {

inline std::string benchName(const char* pair, const BenchStore& store, const char* side) {
  return std::string(pair) + "/" + store.name + "/" + side;
}

// Prepares store from the benchmark's first thread; false (and the benchmark skipped with the
// reason) when it could not be filled.
inline bool prepared(benchmark::State& state, BenchStore& store) {
  if (state.thread_index() != 0) return true;
  if (prepare(store) == 0) return true;
  state.SkipWithError("the store could not be filled with the benchmark contents");
  return false;
}

// read and write: the configurator against Setting's call, for one store.
void registerParameterBenchmarks(BenchStore& store);

// params-listing and groups-listing at every listing size, for one store.
void registerListingBenchmarks(BenchStore& store);

// read-threads: read throughput through one shared configurator at 1, 2, 4 and 8 threads.
void registerThreadBenchmarks(BenchStore& store);

// read-limit for the in-memory store: its getParamValue against a bare hash map.
void registerMemoryLimits(BenchStore& store);

// read-limit and write-limit for the SQLite store: its getParamValue and modParam against one
// bare prepared statement each, on the store's own file.
void registerSqliteLimits(BenchStore& store);

}  // namespace vesk_bench

#endif  // VESK_BENCH_BENCH_REGISTRY_H_
