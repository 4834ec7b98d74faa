// params-listing and groups-listing: a group's listing through the configurator against the store
// listing it makes, at every listing size of the store. Each side's result (the configurator's
// sequence, the store's lists) is released within the step, as its caller would.
//
// params-subtree and groups-subtree: the configurator's listing of a group whose sub-groups hold
// a deep subtree against the same listing of a group with the same direct entries and nothing
// below them. A store whose listing reads only the group's direct entries has a ratio of 1.
//
// snapshot-listing: a group's parameter listing in a snapshot of its own (beginSnapshot,
// getGroupParams, endSnapshot, as a reader that wants one consistent state makes it) against the
// bare getGroupParams of the same group, on the group whose names and values are not UTF-8.

#include <list>
#include <memory>
#include <string>

#include "BenchContents.h"
#include "BenchRegistry.h"
#include "ConfiguratorListings.h"
#include "PairRunner.h"
#include "Setting.h"
#include "SystemConfiguratorImpl.h"

namespace vesk_bench {
namespace {

// Steps per side and round: several for the small groups, one where a step is long already.
std::size_t chunkFor(std::size_t entries) { return entries < 100 ? 16 : 1; }

// Release the store's lists entry by entry, front to back (two lists in step), as the
// configurator consumes them. Once a listing outgrows the caches, what the allocator's next round
// of allocations costs depends on the order its memory was released in: releasing one whole list
// and then the other makes the next listing's allocations walk cold memory, which at 100,000
// entries more than triples the bare call's cost. Both sides of a pair release in the same order.
void releaseInStep(std::list<std::string>& list) {
  while (!list.empty()) list.pop_front();
}
void releaseInStep(std::list<std::string>& first, std::list<std::string>& second) {
  while (!first.empty() || !second.empty()) {
    if (!first.empty()) first.pop_front();
    if (!second.empty()) second.pop_front();
  }
}

void paramsPair(benchmark::State& state, BenchStore& store, std::size_t entries) {
  if (!prepared(state, store)) return;
  state.counters["entries"] = static_cast<double>(entries);
  state.SetLabel("bare Setting::getGroupParams, ready path");
  const std::string group = paramsGroup(entries);
  const std::string path = paramsGroupPath(entries);
  Veskcommon::SystemConfiguratorImpl configurator;
  runPair(
      state, chunkFor(entries),
      [&] {
        return succeeded(state, listParams(configurator, group, entries), "getAllSysParam failed");
      },
      [&] {
        std::list<std::string> names;
        std::list<std::string> values;
        const int code = VeskSetting::Setting::instance()->getGroupParams(path, names, values);
        const bool ok = code == 0 && names.size() == entries;
        releaseInStep(names, values);
        return succeeded(state, ok, "getGroupParams failed");
      });
}

void groupsPair(benchmark::State& state, BenchStore& store, std::size_t entries) {
  if (!prepared(state, store)) return;
  state.counters["entries"] = static_cast<double>(entries);
  state.SetLabel("bare Setting::getGroupSubGroups, ready path");
  const std::string group = subGroupsGroup(entries);
  const std::string path = subGroupsGroupPath(entries);
  Veskcommon::SystemConfiguratorImpl configurator;
  runPair(
      state, chunkFor(entries),
      [&] {
        return succeeded(state, listGroups(configurator, group, entries),
                         "getSysParamGroups failed");
      },
      [&] {
        std::list<std::string> subGroups;
        const int code = VeskSetting::Setting::instance()->getGroupSubGroups(path, subGroups);
        const bool ok = code == 0 && subGroups.size() == entries;
        releaseInStep(subGroups);
        return succeeded(state, ok, "getGroupSubGroups failed");
      });
}

void subtreePair(benchmark::State& state, BenchStore& store, bool params) {
  if (!prepared(state, store)) return;
  state.counters["below"] = static_cast<double>(kSubtreeParamsBelow);
  state.SetLabel("the same listing, same direct entries, nothing below them");
  const std::string deep = subtreeGroup(true);
  const std::string shallow = subtreeGroup(false);
  const auto list = params ? listParams : listGroups;
  Veskcommon::SystemConfiguratorImpl configurator;
  runPair(
      state, chunkFor(kSubtreeEntries),
      [&] { return succeeded(state, list(configurator, deep, kSubtreeEntries), "listing failed"); },
      [&] {
        return succeeded(state, list(configurator, shallow, kSubtreeEntries), "listing failed");
      });
}

bool listBytes(const std::string& path) {
  std::list<std::string> names;
  std::list<std::string> values;
  const int code = VeskSetting::Setting::instance()->getGroupParams(path, names, values);
  const bool ok = code == 0 && names.size() == kBytesEntries;
  releaseInStep(names, values);
  return ok;
}

void snapshotPair(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.counters["entries"] = static_cast<double>(kBytesEntries);
  state.SetLabel("bare Setting::getGroupParams of the same group, no snapshot");
  const std::string path = bytesGroupPath();
  runPair(
      state, chunkFor(kBytesEntries),
      [&] {
        const int begun = VeskSetting::Setting::beginSnapshot();
        if (!succeeded(state, begun == 0, "beginSnapshot failed")) return false;
        const bool listed = listBytes(path);
        VeskSetting::Setting::endSnapshot();
        return succeeded(state, listed, "getGroupParams in the snapshot failed");
      },
      [&] { return succeeded(state, listBytes(path), "getGroupParams failed"); });
}

}  // namespace

void registerListingBenchmarks(BenchStore& store) {
  for (const std::size_t entries : store.kind->listingSizes) {
    const std::string size = "/" + std::to_string(entries);
    benchmark::RegisterBenchmark((benchName("params-listing", store) + size).c_str(), paramsPair,
                                 std::ref(store), entries);
    benchmark::RegisterBenchmark((benchName("groups-listing", store) + size).c_str(), groupsPair,
                                 std::ref(store), entries);
  }
  benchmark::RegisterBenchmark(benchName("params-subtree", store).c_str(), subtreePair,
                               std::ref(store), true);
  benchmark::RegisterBenchmark(benchName("groups-subtree", store).c_str(), subtreePair,
                               std::ref(store), false);
  benchmark::RegisterBenchmark(
      (benchName("snapshot-listing", store) + "/" + std::to_string(kBytesEntries)).c_str(),
      snapshotPair, std::ref(store));
}

}  // namespace vesk_bench
