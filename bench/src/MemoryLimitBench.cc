// read-limit for the in-memory store: its getParamValue against what it cannot beat, a bare
// std::unordered_map<std::string, std::string> that holds the same parameters as the store,
// looking up the same paths and copying the value into a fresh std::string, as the store hands it
// out. write-limit: its modParam of a value against the same map (a copy of it, made on first
// use) assigning it to the same paths, each write of either side a value new to its parameter.
// remove for the in-memory store: against the same bare map (a copy of it, made on first use)
// erasing remove's paths one by one, as a caller that knows every path would.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "BenchContents.h"
#include "BenchRegistry.h"
#include "PairRunner.h"

namespace vesk_bench {
namespace {

constexpr std::size_t kChunk = 32;

// Every parameter of the contents, path to value; built once.
const std::unordered_map<std::string, std::string>& bareMap() {
  static const auto* map = [] {
    auto* made = new std::unordered_map<std::string, std::string>;
    forEachParameter(defaultListingSizes(),
                     [made](const std::string& path, const std::string& value) {
                       (*made)[path] = value;
                       return 0;
                     });
    return made;
  }();
  return *map;
}

void readLimitPair(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.SetLabel("bare std::unordered_map lookup and copy of the value");
  const auto& keys = contents().readKeys;
  const auto& map = bareMap();
  VeskSetting::SettingBackend& backend = *store.backend;
  std::size_t nextX = 0;
  std::size_t nextY = 0;
  runPair(
      state, kChunk, [&] { return readFromStore(state, backend, nextKey(keys, nextX)); },
      [&] {
        const ParamKey& key = nextKey(keys, nextY);
        std::string value;
        const auto found = map.find(key.path);
        if (!succeeded(state, found != map.end(), "a key is missing")) return false;
        value = found->second;
        benchmark::DoNotOptimize(value.data());
        return true;
      });
}

void writeLimitPair(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.SetLabel("bare std::unordered_map assignment of the value, a new value each time");
  static auto* const map = new std::unordered_map<std::string, std::string>(bareMap());
  const auto& keys = contents().writeKeys;
  std::string value;
  std::map<std::string, std::string> attributes = {{"value", std::string()}};
  VeskSetting::SettingBackend& backend = *store.backend;
  std::size_t nextX = 0;
  std::size_t nextY = 0;
  runPair(
      state, kChunk,
      [&] {
        nextFreshValue(attributes.begin()->second);
        return writeToStore(state, backend, nextKey(keys, nextX), attributes);
      },
      [&] {
        std::string& slot = (*map)[nextKey(keys, nextY).path];
        nextFreshValue(value);
        slot = value;
        benchmark::DoNotOptimize(slot.data());
        return true;
      });
}

BareRemoval bareMapRemoval() {
  using Map = std::unordered_map<std::string, std::string>;
  auto map = std::make_shared<std::unique_ptr<Map>>();
  return {"bare std::unordered_map erase of the same paths",
          [map](std::string&) {
            if (!*map) *map = std::make_unique<Map>(bareMap());
            for (const std::string& path : removalPaths()) (**map)[path] = removalValue();
            return true;
          },
          [map](std::string& why) {
            for (const std::string& path : removalPaths()) {
              if ((*map)->erase(path) != 1) {
                why = "the bare map misses " + path;
                return false;
              }
            }
            return true;
          }};
}

BareParamRemoval bareMapParamRemoval() {
  using Map = std::unordered_map<std::string, std::string>;
  auto map = std::make_shared<std::unique_ptr<Map>>();
  return {"bare std::unordered_map erase of the path",
          [map](const std::vector<std::string>& paths, std::string&) {
            if (!*map) *map = std::make_unique<Map>(bareMap());
            for (const std::string& path : paths) (**map)[path] = removalValue();
            return true;
          },
          [map](const std::string& path, std::string& why) {
            if ((*map)->erase(path) == 1) return true;
            why = "the bare map misses " + path;
            return false;
          }};
}

}  // namespace

void registerMemoryLimits(BenchStore& store) {
  benchmark::RegisterBenchmark(benchName("read-limit", store).c_str(), readLimitPair,
                               std::ref(store));
  benchmark::RegisterBenchmark(benchName("write-limit", store).c_str(), writeLimitPair,
                               std::ref(store));
  registerRemovalPair(store, bareMapRemoval());
  registerParamRemovalPair(store, bareMapParamRemoval());
}

}  // namespace vesk_bench
