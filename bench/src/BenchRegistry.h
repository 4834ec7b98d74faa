// The benchmark families and how they are named.
//
// A pair is one benchmark named PAIR/STORE (Google Benchmark appends arguments such as /1000):
// PAIR says what is compared ("read", "write", "params-listing", "groups-listing", "read-limit",
// "write-limit"), STORE is the store's name. It runs both sides in alternation (PairRunner.h) and
// reports x_ns, the measured side (the configurator's call; for a -limit pair, the store's), and
// y_ns, the side it is measured against (the store call; for a -limit pair, the bare code), whose
// label says what it is. Listing pairs report their group's size as the counter "entries".
// read-threads/STORE runs at several thread counts and reports reads as items. remove/STORE
// sets one delGroup of a whole group against a bare removal of the same entries, and reports the
// time of one removal on each side; remove-param/STORE does so for delParam of one parameter.
// bench/compare prints them all.

#ifndef VESK_BENCH_BENCH_REGISTRY_H_
#define VESK_BENCH_BENCH_REGISTRY_H_

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "BenchContents.h"
#include "BenchStores.h"
#include "PairRunner.h"

namespace vesk_bench {

inline std::string benchName(const char* pair, const BenchStore& store) {
  return std::string(pair) + "/" + store.kind->name;
}

// Prepares store from the benchmark's first thread; false (and the benchmark skipped with the
// reason) when it could not be filled.
inline bool prepared(benchmark::State& state, BenchStore& store) {
  if (state.thread_index() != 0) return true;
  if (prepare(store) == 0) return true;
  const std::string why =
      "the store could not be filled with the benchmark contents (" + store.fillError + ")";
  state.SkipWithError(why.c_str());
  return false;
}

// One read of key from the store itself, its value handed out and released as the store's caller
// would; whether it succeeded.
inline bool readFromStore(benchmark::State& state, VeskSetting::SettingBackend& store,
                          const ParamKey& key) {
  std::string value;
  const VeskSetting::Status code = store.getParamValue(key.path, value);
  benchmark::DoNotOptimize(value.data());
  return succeeded(state, code == 0, "getParamValue failed");
}

// read and write: the configurator against Setting's call, for one store.
void registerParameterBenchmarks(BenchStore& store);

// params-listing and groups-listing at every listing size, for one store.
void registerListingBenchmarks(BenchStore& store);

// read-threads: read throughput through one shared configurator at 1, 2, 4 and 8 threads.
void registerThreadBenchmarks(BenchStore& store);

// read-vs-memory and params-listing-vs-memory/1000: store's read and listing against the same
// call on memory, the in-memory store (VersusMemoryBench.cc).
void registerVersusMemory(BenchStore& memory, BenchStore& store);

// read-limit for the in-memory store: its getParamValue against a bare hash map; remove against
// a bare hash map's erase.
void registerMemoryLimits(BenchStore& store);

// read-limit and write-limit for the SQLite store: its getParamValue and modParam against one
// bare prepared statement each, on the store's own file; remove against bare DELETE statements.
void registerSqliteLimits(BenchStore& store);

// params-listing-range for the etcd store: the configurator's listing of the 1,000-parameter
// group against one bare range read of the same entries through the store's client.
void registerEtcdLimits(BenchStore& store);

// The size of remove's group unless --removal_size=N says otherwise: small enough that filling
// the group before every removal keeps a run of every benchmark short.
constexpr std::size_t kDefaultRemovalSize = 10000;

// The number of parameters remove's group holds; set before any benchmark is registered.
std::size_t& removalSize();

// remove's group, and the paths of its parameters ("/vesk/bench/remove/param-000042"), whose
// values are all removalValue() (24 bytes).
const std::string& removalGroupPath();
const std::vector<std::string>& removalPaths();
const std::string& removalValue();

// Writes remove's group into backend, in one batch where it has batches: kStoreOk, or the code of
// the write or commit that failed.
VeskSetting::Status writeRemovalGroup(VeskSetting::SettingBackend& backend);

// The side that a store's removal is measured against.
struct BareRemoval {
  std::string label;  // what it is; the group's size is appended
  // Makes what the next removal removes, outside the timing; false with the reason in why.
  std::function<bool(std::string& why)> prepare;
  // Removes it: the timed part; false with the reason in why.
  std::function<bool(std::string& why)> remove;
};

// remove/STORE: one delGroup of remove's group against bare (RemovalBench.cc).
void registerRemovalPair(BenchStore& store, BareRemoval bare);

// Writes the parameters at paths, each with the value removalValue(), into backend, in one batch
// where it has batches: kStoreOk, or the code of the write or commit that failed.
VeskSetting::Status writeParams(VeskSetting::SettingBackend& backend,
                                const std::vector<std::string>& paths);

// The side that a store's delParam is measured against.
struct BareParamRemoval {
  std::string label;  // what it is
  // Makes the parameters at paths, of remove's group, for the removals that follow, outside the
  // timing; false with the reason in why.
  std::function<bool(const std::vector<std::string>& paths, std::string& why)> prepare;
  // Removes the parameter at path: the timed part; false with the reason in why.
  std::function<bool(const std::string& path, std::string& why)> remove;
};

// remove-param/STORE: delParam of one parameter of remove's group against bare
// (ParamRemovalBench.cc).
void registerParamRemovalPair(BenchStore& store, BareParamRemoval bare);

}  // namespace vesk_bench

#endif  // VESK_BENCH_BENCH_REGISTRY_H_
