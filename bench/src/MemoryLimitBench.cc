// read-limit for the in-memory store: its getParamValue against what it cannot beat, a bare
// std::unordered_map<std::string, std::string> that holds the same parameters as the store,
// looking up the same paths and copying the value into a fresh std::string, as the store hands it
// out.

#include <string>
#include <unordered_map>

#include "BenchContents.h"
#include "BenchRegistry.h"

namespace vesk_bench {
namespace {

void readFromStore(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  const auto& keys = contents().readKeys;
  VeskSetting::SettingBackend& backend = *store.backend;
  std::size_t next = 0;
  for (auto _ : state) {
    const ParamKey& key = keys[next];
    next = (next + 1) % kKeys;
    std::string value;
    const int code = backend.getParamValue(key.path, value);
    benchmark::DoNotOptimize(value.data());
    if (code != 0) {
      state.SkipWithError("getParamValue failed");
      break;
    }
  }
}

void readFromMap(benchmark::State& state) {
  state.SetLabel("bare std::unordered_map lookup and copy of the value");
  const auto& keys = contents().readKeys;
  std::unordered_map<std::string, std::string> map;
  forEachParameter([&map](const std::string& path, const std::string& value) {
    map[path] = value;
    return 0;
  });
  std::size_t next = 0;
  for (auto _ : state) {
    const ParamKey& key = keys[next];
    next = (next + 1) % kKeys;
    std::string value;
    const auto found = map.find(key.path);
    if (found == map.end()) {
      state.SkipWithError("a key is missing");
      break;
    }
    value = found->second;
    benchmark::DoNotOptimize(value.data());
  }
}

}  // namespace

void registerMemoryLimits(BenchStore& store) {
  benchmark::RegisterBenchmark(benchName("read-limit", store, "store").c_str(), readFromStore,
                               std::ref(store));
  benchmark::RegisterBenchmark(benchName("read-limit", store, "bare").c_str(), readFromMap);
}

}  // namespace vesk_bench
