// The stores that the benchmarks run against. Each kind of store is one entry of storeKinds(),
// with a name that goes into every benchmark name ("memory", ...), a way to open a fresh, empty
// store, its listing sizes, and the benchmarks that set that store against its own limit. Adding
// a store is adding an entry; nothing else in the program or in bench/compare names the stores.
//
// An opened store lives as long as the BenchStore that holds it; stores kept in files keep them
// in a private folder that is removed with the BenchStore.
//
// The etcd store is there when the build has the etcd backend and VESK_BENCH_ETCD names a cluster
// ("etcd://HOST:PORT[,...]", with the backend's other VESK_ETCD_* variables). The benchmark fills
// that cluster and leaves its contents there, so it refuses a cluster that holds settings
// already: give it an empty one (bench/run-etcd-bench.sh starts one).

#ifndef VESK_BENCH_BENCH_STORES_H_
#define VESK_BENCH_BENCH_STORES_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SettingBackend.h"
#include "TempFolder.h"

namespace vesk_bench {

struct BenchStore;

struct StoreKind {
  std::string name;  // one word, lower case: it is the STORE field of the benchmark names
  // Opens a fresh, empty store whose files (if any) go into folder; null on failure, with the
  // reason in error.
  std::function<std::shared_ptr<VeskSetting::SettingBackend>(const std::string& folder,
                                                             std::string& error)>
      open;
  // The sizes of the listing groups, ascending (defaultListingSizes() for most stores).
  std::vector<std::size_t> listingSizes;
  // Writes per batch when the store is filled; 0: the whole contents in one.
  std::size_t fillBatchSize;
  // Registers the benchmarks that set this store against its own limit, on store's contents.
  std::function<void(BenchStore& store)> registerLimits;
};

// One opened store. It is filled with the benchmark contents the first time it is prepared, so a
// run that measures only some stores fills only those.
struct BenchStore {
  const StoreKind* kind = nullptr;                // one of storeKinds()
  std::unique_ptr<vesk_test::TempFolder> folder;  // for the store's files, if it keeps any
  std::shared_ptr<VeskSetting::SettingBackend> backend;
  std::once_flag filled;
  int fillCode = 0;
  std::string fillError;  // when the fill failed: its store code and the store's reason
};

// Every kind of store this build has, and that the environment names.
const std::vector<StoreKind>& storeKinds();

// Fills store on first use and installs its backend behind Setting::instance(): kStoreOk, or the
// store code of the fill's failure (on every later call too, with store.fillError set). Only while
// no store call is in flight, so a benchmark calls it from its first thread before its measured
// loop.
int prepare(BenchStore& store);

}  // namespace vesk_bench

#endif  // VESK_BENCH_BENCH_STORES_H_
