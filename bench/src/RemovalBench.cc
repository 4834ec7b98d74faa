// remove/STORE: one delGroup of a group of removalSize() parameters against the least that the
// store's kind of storage does for the same removal (its BareRemoval, registered with the store's
// limits). The group is written afresh before every removal, outside the timing, into a store that
// holds the benchmark contents besides, so the removal finds its entries among 200,000 others.
//
// Each step removes the whole group once, so the sides alternate step by step, the side that goes
// first changing every step, as PairRunner.h does with its rounds. x_ns is the time of the
// delGroup call, y_ns that of the bare removal.

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BenchRegistry.h"
#include "Setting.h"

namespace vesk_bench {
namespace {

using Clock = std::chrono::steady_clock;

std::string storeFailure(const char* what, const VeskSetting::Status& status) {
  return std::string(what) + ": store code " + std::to_string(status.code()) + ": " + status.text();
}

void removalPair(benchmark::State& state, BenchStore& store, const BareRemoval& bare) {
  if (!prepared(state, store)) return;
  state.SetLabel(bare.label + "; a group of " + std::to_string(removalSize()) + " parameters");
  VeskSetting::SettingBackend& backend = *store.backend;
  Clock::duration spentX{};
  Clock::duration spentY{};
  std::string why;
  const auto storeSide = [&] {
    const VeskSetting::Status written = writeRemovalGroup(backend);
    if (written != VeskSetting::kStoreOk) {
      why = storeFailure("the group to remove could not be written", written);
      return false;
    }
    const Clock::time_point start = Clock::now();
    const VeskSetting::Status removed = backend.delGroup(removalGroupPath());
    spentX += Clock::now() - start;
    if (removed != VeskSetting::kStoreOk) why = storeFailure("delGroup failed", removed);
    return removed == VeskSetting::kStoreOk;
  };
  const auto bareSide = [&] {
    if (!bare.prepare(why)) return false;
    const Clock::time_point start = Clock::now();
    const bool removed = bare.remove(why);
    spentY += Clock::now() - start;
    return removed;
  };
  bool storeFirst = true;
  for (auto _ : state) {
    const bool ran = storeFirst ? storeSide() && bareSide() : bareSide() && storeSide();
    if (!ran) {
      state.SkipWithError(why.c_str());
      return;
    }
    storeFirst = !storeFirst;
  }
  using Nanoseconds = std::chrono::duration<double, std::nano>;
  const auto steps = static_cast<double>(state.iterations());
  state.counters["x_ns"] = Nanoseconds(spentX).count() / steps;
  state.counters["y_ns"] = Nanoseconds(spentY).count() / steps;
}

}  // namespace

std::size_t& removalSize() {
  static std::size_t size = kDefaultRemovalSize;
  return size;
}

const std::string& removalGroupPath() {
  static const std::string path = "/vesk/bench/remove/";
  return path;
}

const std::vector<std::string>& removalPaths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> made;
    made.reserve(removalSize());
    char name[32];
    for (std::size_t i = 0; i < removalSize(); ++i) {
      std::snprintf(name, sizeof name, "param-%06zu", i);
      made.push_back(removalGroupPath() + name);
    }
    return made;
  }();
  return paths;
}

const std::string& removalValue() {
  static const std::string value = "removed-value-abcdefghij";  // 24 bytes, as the contents'
  return value;
}

VeskSetting::Status writeRemovalGroup(VeskSetting::SettingBackend& backend) {
  const bool batched = backend.beginBatch() == VeskSetting::kStoreOk;
  const std::map<std::string, std::string> attributes = {{"value", removalValue()}};
  VeskSetting::Status code;
  for (const std::string& path : removalPaths()) {
    code = backend.modParam(path, attributes);
    if (code != VeskSetting::kStoreOk) break;
  }
  if (!batched) return code;
  if (code != VeskSetting::kStoreOk) {
    backend.abortBatch();
    return code;
  }
  return backend.commitBatch();
}

void registerRemovalPair(BenchStore& store, BareRemoval bare) {
  benchmark::RegisterBenchmark(benchName("remove", store).c_str(),
                               [&store, bare = std::move(bare)](benchmark::State& state) {
                                 removalPair(state, store, bare);
                               });
}

}  // namespace vesk_bench
