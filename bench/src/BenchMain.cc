// The benchmark program: opens one store of every kind, registers every benchmark for each, and
// runs them with Google Benchmark's command line (--benchmark_filter, --benchmark_format=json,
// --benchmark_min_time, ...).

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchRegistry.h"
#include "BenchStores.h"
#include "Setting.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::vector<std::unique_ptr<vesk_bench::BenchStore>> stores;
  for (const vesk_bench::StoreKind& kind : vesk_bench::storeKinds()) {
    auto store = std::make_unique<vesk_bench::BenchStore>();
    store->name = kind.name;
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
