// read and write: one parameter through the configurator against the store call it makes.
//
// Both sides cycle through the same keys of the same store. Each read hands its caller a fresh
// copy of the value, which the caller releases within the measured loop: a CORBA string for the
// configurator, a std::string for the store call.

#include <map>
#include <string>

#include "BenchContents.h"
#include "BenchRegistry.h"
#include "Setting.h"
#include "SystemConfiguratorImpl.h"

namespace vesk_bench {
namespace {

void readThroughConfigurator(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  const auto& keys = contents().readKeys;
  Veskcommon::SystemConfiguratorImpl configurator;
  std::size_t next = 0;
  for (auto _ : state) {
    const ParamKey& key = keys[next];
    next = (next + 1) % kKeys;
    char* value = nullptr;
    const int code = configurator.getSysParam(key.group.c_str(), key.name.c_str(), value);
    benchmark::DoNotOptimize(value);
    CORBA::string_free(value);
    if (code != 0) {
      state.SkipWithError("getSysParam failed");
      break;
    }
  }
}

void readThroughStore(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.SetLabel("bare Setting::getParamValue, ready path");
  const auto& keys = contents().readKeys;
  std::size_t next = 0;
  for (auto _ : state) {
    const ParamKey& key = keys[next];
    next = (next + 1) % kKeys;
    std::string value;
    const int code = VeskSetting::Setting::instance()->getParamValue(key.path, value);
    benchmark::DoNotOptimize(value.data());
    if (code != 0) {
      state.SkipWithError("getParamValue failed");
      break;
    }
  }
}

void writeThroughConfigurator(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  const auto& keys = contents().writeKeys;
  const char* value = contents().writtenValue.c_str();
  Veskcommon::SystemConfiguratorImpl configurator;
  std::size_t next = 0;
  for (auto _ : state) {
    const ParamKey& key = keys[next];
    next = (next + 1) % kKeys;
    if (configurator.modifySysParam(key.group.c_str(), key.name.c_str(), value) != 0) {
      state.SkipWithError("modifySysParam failed");
      break;
    }
  }
}

void writeThroughStore(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.SetLabel("bare Setting::modParam, ready path and map");
  const auto& keys = contents().writeKeys;
  const std::map<std::string, std::string> attributes = {{"value", contents().writtenValue}};
  std::size_t next = 0;
  for (auto _ : state) {
    const ParamKey& key = keys[next];
    next = (next + 1) % kKeys;
    if (VeskSetting::Setting::instance()->modParam(key.path, attributes) != 0) {
      state.SkipWithError("modParam failed");
      break;
    }
  }
}

}  // namespace

void registerParameterBenchmarks(BenchStore& store) {
  benchmark::RegisterBenchmark(benchName("read", store, "configurator").c_str(),
                               readThroughConfigurator, std::ref(store));
  benchmark::RegisterBenchmark(benchName("read", store, "store").c_str(), readThroughStore,
                               std::ref(store));
  benchmark::RegisterBenchmark(benchName("write", store, "configurator").c_str(),
                               writeThroughConfigurator, std::ref(store));
  benchmark::RegisterBenchmark(benchName("write", store, "store").c_str(), writeThroughStore,
                               std::ref(store));
}

}  // namespace vesk_bench
