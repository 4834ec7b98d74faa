// read and write: one parameter through the configurator against the store call it makes; each
// write gives a new value. write-unchanged: the same with the value the parameter holds.
//
// Both sides cycle through the same keys of the same store. Each read hands its caller a fresh
// copy of the value, which the caller releases within the step: a CORBA string for the
// configurator, a std::string for the store call.

#include <map>
#include <string>
#include <vector>

#include "BenchContents.h"
#include "BenchRegistry.h"
#include "PairRunner.h"
#include "Setting.h"
#include "SystemConfiguratorImpl.h"

namespace vesk_bench {
namespace {

// Steps per side and round: enough that timing a round costs nothing next to it.
constexpr std::size_t kChunk = 32;

// One write of value to key through the configurator; whether it succeeded.
bool writeThroughConfigurator(benchmark::State& state,
                              Veskcommon::SystemConfiguratorImpl& configurator, const ParamKey& key,
                              const std::string& value) {
  const int code = configurator.modifySysParam(key.group.c_str(), key.name.c_str(), value.c_str());
  return succeeded(state, code == 0, "modifySysParam failed");
}

// One write of attributes to key through Setting's call, which the configurator makes; whether it
// succeeded.
bool writeThroughSetting(benchmark::State& state, const ParamKey& key,
                         const std::map<std::string, std::string>& attributes) {
  const int code = VeskSetting::Setting::instance()->modParam(key.path, attributes);
  return succeeded(state, code == 0, "modParam failed");
}

// Runs the pair of x, a step through the configurator, against y, a step through Setting's call,
// each side taking keys in turn from its own cursor. x(configurator, key) and y(key) answer
// whether the step succeeded.
template <typename X, typename Y>
void runOnKeys(benchmark::State& state, const std::vector<ParamKey>& keys, X&& x, Y&& y) {
  Veskcommon::SystemConfiguratorImpl configurator;
  std::size_t nextX = 0;
  std::size_t nextY = 0;
  runPair(
      state, kChunk, [&] { return x(configurator, nextKey(keys, nextX)); },
      [&] { return y(nextKey(keys, nextY)); });
}

void readPair(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.SetLabel("bare Setting::getParamValue, ready path");
  runOnKeys(
      state, contents().readKeys,
      [&](Veskcommon::SystemConfiguratorImpl& configurator, const ParamKey& key) {
        char* value = nullptr;
        const int code = configurator.getSysParam(key.group.c_str(), key.name.c_str(), value);
        benchmark::DoNotOptimize(value);
        CORBA::string_free(value);
        return succeeded(state, code == 0, "getSysParam failed");
      },
      [&](const ParamKey& key) {
        std::string value;
        const int code = VeskSetting::Setting::instance()->getParamValue(key.path, value);
        benchmark::DoNotOptimize(value.data());
        return succeeded(state, code == 0, "getParamValue failed");
      });
}

// Each write gives a value that the parameter does not hold, so that both sides change it.
void writePair(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.SetLabel("bare Setting::modParam, ready path and map, a new value each time");
  std::string text;
  std::map<std::string, std::string> attributes = {{"value", std::string()}};
  runOnKeys(
      state, contents().writeKeys,
      [&](Veskcommon::SystemConfiguratorImpl& configurator, const ParamKey& key) {
        nextFreshValue(text);
        return writeThroughConfigurator(state, configurator, key, text);
      },
      [&](const ParamKey& key) {
        nextFreshValue(attributes.begin()->second);
        return writeThroughSetting(state, key, attributes);
      });
}

// write-unchanged: each write gives the value that the parameter holds already, which the store
// finds and skips (it commits and tells nothing).
void writeUnchangedPair(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.SetLabel("bare Setting::modParam, ready path and map, the value held");
  const auto& keys = contents().writeKeys;
  const std::string& held = contents().writtenValue;
  const std::map<std::string, std::string> attributes = {{"value", held}};
  if (!writeToEveryKey(state, *store.backend, keys, attributes)) return;
  runOnKeys(
      state, keys,
      [&](Veskcommon::SystemConfiguratorImpl& configurator, const ParamKey& key) {
        return writeThroughConfigurator(state, configurator, key, held);
      },
      [&](const ParamKey& key) { return writeThroughSetting(state, key, attributes); });
}

}  // namespace

void registerParameterBenchmarks(BenchStore& store) {
  benchmark::RegisterBenchmark(benchName("read", store).c_str(), readPair, std::ref(store));
  benchmark::RegisterBenchmark(benchName("write", store).c_str(), writePair, std::ref(store));
  benchmark::RegisterBenchmark(benchName("write-unchanged", store).c_str(), writeUnchangedPair,
                               std::ref(store));
}

}  // namespace vesk_bench
