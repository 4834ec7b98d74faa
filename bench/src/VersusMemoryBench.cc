// read-vs-memory and params-listing-vs-memory: a store's read of a parameter, and its listing of
// the 1,000-parameter group, against the same call on the in-memory store, each store filled with
// the same contents and read at the same paths. They tell how near a durable store comes to the
// memory store's speed; each side calls its store's backend directly (Setting adds the same to
// both), and releases what it is handed within the step.

#include <list>
#include <string>

#include "BenchContents.h"
#include "BenchRegistry.h"
#include "PairRunner.h"

namespace vesk_bench {
namespace {

constexpr std::size_t kChunk = 32;
constexpr std::size_t kListedEntries = 1000;

bool bothPrepared(benchmark::State& state, BenchStore& memory, BenchStore& store) {
  return prepared(state, memory) && prepared(state, store);
}

void readPair(benchmark::State& state, BenchStore& memory, BenchStore& store) {
  if (!bothPrepared(state, memory, store)) return;
  state.SetLabel("the memory store's getParamValue of the same paths");
  const auto& keys = contents().readKeys;
  std::size_t nextX = 0;
  std::size_t nextY = 0;
  runPair(
      state, kChunk, [&] { return readFromStore(state, *store.backend, nextKey(keys, nextX)); },
      [&] { return readFromStore(state, *memory.backend, nextKey(keys, nextY)); });
}

bool listFrom(benchmark::State& state, VeskSetting::SettingBackend& backend,
              const std::string& path) {
  std::list<std::string> names;
  std::list<std::string> values;
  const VeskSetting::Status code = backend.getGroupParams(path, names, values);
  const bool ok = code == 0 && names.size() == kListedEntries;
  while (!names.empty() || !values.empty()) {  // released in step, as ListingBench.cc does
    if (!names.empty()) names.pop_front();
    if (!values.empty()) values.pop_front();
  }
  return succeeded(state, ok, "getGroupParams failed");
}

void listingPair(benchmark::State& state, BenchStore& memory, BenchStore& store) {
  if (!bothPrepared(state, memory, store)) return;
  state.counters["entries"] = static_cast<double>(kListedEntries);
  state.SetLabel("the memory store's getGroupParams of the same group");
  const std::string path = paramsGroupPath(kListedEntries);
  runPair(
      state, 1, [&] { return listFrom(state, *store.backend, path); },
      [&] { return listFrom(state, *memory.backend, path); });
}

}  // namespace

void registerVersusMemory(BenchStore& memory, BenchStore& store) {
  benchmark::RegisterBenchmark(benchName("read-vs-memory", store).c_str(), readPair,
                               std::ref(memory), std::ref(store));
  benchmark::RegisterBenchmark(
      (benchName("params-listing-vs-memory", store) + "/" + std::to_string(kListedEntries)).c_str(),
      listingPair, std::ref(memory), std::ref(store));
}

}  // namespace vesk_bench
