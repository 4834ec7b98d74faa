// The benchmark program: opens one store of every kind, registers every benchmark for each, and
// runs them with Google Benchmark's command line (--benchmark_filter, --benchmark_format=json,
// --benchmark_min_time, ...).
//
// --sqlite_memstatus=0 turns off SQLite's memory statistics before SQLite starts, as a host may,
// to show what they cost: SQLite keeps them under one process-wide mutex that every allocation of
// every connection takes.

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchRegistry.h"
#include "BenchStores.h"
#include "Setting.h"

namespace {

// Removes every occurrence of flag from the command line; whether there was one.
bool takeFlag(int& argc, char** argv, const char* flag) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) != 0) argv[kept++] = argv[i];
  }
  const bool found = kept != argc;
  argc = kept;
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (takeFlag(argc, argv, "--sqlite_memstatus=0") &&
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK) {
    std::fprintf(stderr, "vesk_bench: SQLite has started already; its statistics stay on\n");
    return 1;
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::vector<std::unique_ptr<vesk_bench::BenchStore>> stores;
  for (const vesk_bench::StoreKind& kind : vesk_bench::storeKinds()) {
    auto store = std::make_unique<vesk_bench::BenchStore>();
    store->kind = &kind;
    store->folder = std::make_unique<vesk_bench::TempFolder>();
    std::string error = "no private folder for its files";
    if (!store->folder->path().empty()) store->backend = kind.open(store->folder->path(), error);
    if (!store->backend) {
      std::fprintf(stderr, "vesk_bench: cannot open the %s store: %s\n", kind.name.c_str(),
                   error.c_str());
      return 1;
    }
    vesk_bench::registerParameterBenchmarks(*store);
    vesk_bench::registerListingBenchmarks(*store);
    vesk_bench::registerThreadBenchmarks(*store);
    if (kind.registerLimits) kind.registerLimits(*store);
    stores.push_back(std::move(store));
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The store lets go of the last backend it was given before the stores' folders are removed.
  VeskSetting::Setting::useBackend(nullptr);
  return 0;
}
