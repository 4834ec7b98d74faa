// read-threads: read throughput through one configurator instance shared by 1, 2, 4 and 8
// threads. Each thread starts at its own place in the read keys; the reads of all threads together
// are the items, so items per second of wall time is the throughput.

#include <string>

#include "BenchContents.h"
#include "BenchRegistry.h"
#include "SystemConfiguratorImpl.h"

namespace vesk_bench {
namespace {

constexpr int kThreadCounts[] = {1, 2, 4, 8};

Veskcommon::SystemConfiguratorImpl& sharedConfigurator() {
  static Veskcommon::SystemConfiguratorImpl shared;
  return shared;
}

void readInThreads(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  const auto& keys = contents().readKeys;
  Veskcommon::SystemConfiguratorImpl& configurator = sharedConfigurator();
  std::size_t next = (static_cast<std::size_t>(state.thread_index()) * 131) % kKeys;
  for (auto _ : state) {
    const ParamKey& key = nextKey(keys, next);
    char* value = nullptr;
    const int code = configurator.getSysParam(key.group.c_str(), key.name.c_str(), value);
    benchmark::DoNotOptimize(value);
    CORBA::string_free(value);
    if (code != 0) {
      state.SkipWithError("getSysParam failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

void registerThreadBenchmarks(BenchStore& store) {
  auto* family = benchmark::RegisterBenchmark(benchName("read-threads", store).c_str(),
                                              readInThreads, std::ref(store));
  family->UseRealTime();
  for (const int threads : kThreadCounts) family->Threads(threads);
}

}  // namespace vesk_bench
