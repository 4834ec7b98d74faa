// The benchmark program: opens one store of every kind, registers every benchmark for each, and
// runs them with Google Benchmark's command line (--benchmark_filter, --benchmark_format=json,
// --benchmark_min_time, ...).
//
// SQLite is configured for many readers (SqliteBackend::configureSqliteForManyReaders), as a host
// that reads on many threads does. --sqlite_memstatus=1 starts SQLite with its memory statistics
// on instead, as a host that wants them does, to show what they cost: SQLite keeps them under one
// process-wide mutex that every allocation of every connection takes.
//
// --removal_size=N gives remove's group N parameters instead of kDefaultRemovalSize.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchRegistry.h"
#include "BenchStores.h"
#include "Setting.h"
#include "SqliteBackend.h"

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

// Removes every "--name=VALUE" from the command line and sets number to the last VALUE, a positive
// decimal number; false when a VALUE is not one.
bool takeNumber(int& argc, char** argv, const char* name, std::size_t& number) {
  const std::size_t length = std::strlen(name);
  bool valid = true;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, length) != 0 || argv[i][length] != '=') {
      argv[kept++] = argv[i];
      continue;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(argv[i] + length + 1, &end, 10);
    valid = valid && *end == '\0' && value > 0;
    if (valid) number = static_cast<std::size_t>(value);
  }
  argc = kept;
  return valid;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (takeFlag(argc, argv, "--sqlite_memstatus=1")) {
    if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1) != SQLITE_OK ||
        sqlite3_initialize() != SQLITE_OK) {
      std::fprintf(stderr, "vesk_bench: SQLite cannot be started with its statistics on\n");
      return 1;
    }
  } else if (VeskSetting::SqliteBackend::configureSqliteForManyReaders() != VeskSetting::kStoreOk) {
    std::fprintf(stderr, "vesk_bench: SQLite cannot be configured for many readers\n");
    return 1;
  }
  if (!takeNumber(argc, argv, "--removal_size", vesk_bench::removalSize())) {
    std::fprintf(stderr, "vesk_bench: --removal_size takes a positive number of parameters\n");
    return 1;
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::vector<std::unique_ptr<vesk_bench::BenchStore>> stores;
  for (const vesk_bench::StoreKind& kind : vesk_bench::storeKinds()) {
    auto store = std::make_unique<vesk_bench::BenchStore>();
    store->kind = &kind;
    store->folder = std::make_unique<vesk_test::TempFolder>("vesk-bench");
    std::string error;
    store->backend = kind.open(store->folder->path(), error);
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

  for (const auto& store : stores) {
    if (store->kind->name != "memory" && stores.front()->kind->name == "memory") {
      vesk_bench::registerVersusMemory(*stores.front(), *store);
    }
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The store lets go of the last backend it was given before the stores' folders are removed.
  VeskSetting::Setting::useBackend(nullptr);
  return 0;
}
