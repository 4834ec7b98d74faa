// params-listing and groups-listing: a group's listing through the configurator against the store
// listing it makes, at every listing size. Each side's result (the configurator's sequence, the
// store's lists) is released within the measured loop, as its caller would.

#include <list>
#include <memory>
#include <string>

#include "BenchContents.h"
#include "BenchRegistry.h"
#include "Setting.h"
#include "SystemConfiguratorImpl.h"

namespace vesk_bench {
namespace {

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

void countEntries(benchmark::State& state, std::size_t entries) {
  state.counters["entries"] = static_cast<double>(entries);
}

void paramsThroughConfigurator(benchmark::State& state, BenchStore& store, std::size_t entries) {
  if (!prepared(state, store)) return;
  countEntries(state, entries);
  const std::string group = paramsGroup(entries);
  Veskcommon::SystemConfiguratorImpl configurator;
  for (auto _ : state) {
    Veskcommon::ParamList* params = nullptr;
    const int code = configurator.getAllSysParam(group.c_str(), params);
    const std::unique_ptr<Veskcommon::ParamList> owned(params);
    if (code != 0 || owned->length() != entries) {
      state.SkipWithError("getAllSysParam failed");
      break;
    }
  }
}

void paramsThroughStore(benchmark::State& state, BenchStore& store, std::size_t entries) {
  if (!prepared(state, store)) return;
  countEntries(state, entries);
  state.SetLabel("bare Setting::getGroupParams, ready path");
  const std::string path = paramsGroupPath(entries);
  for (auto _ : state) {
    std::list<std::string> names;
    std::list<std::string> values;
    const int code = VeskSetting::Setting::instance()->getGroupParams(path, names, values);
    if (code != 0 || names.size() != entries) {
      state.SkipWithError("getGroupParams failed");
      break;
    }
    releaseInStep(names, values);
  }
}

void groupsThroughConfigurator(benchmark::State& state, BenchStore& store, std::size_t entries) {
  if (!prepared(state, store)) return;
  countEntries(state, entries);
  const std::string group = subGroupsGroup(entries);
  Veskcommon::SystemConfiguratorImpl configurator;
  for (auto _ : state) {
    Veskcommon::StringSeq* names = nullptr;
    const int code = configurator.getSysParamGroups(group.c_str(), names);
    const std::unique_ptr<Veskcommon::StringSeq> owned(names);
    if (code != 0 || owned->length() != entries) {
      state.SkipWithError("getSysParamGroups failed");
      break;
    }
  }
}

void groupsThroughStore(benchmark::State& state, BenchStore& store, std::size_t entries) {
  if (!prepared(state, store)) return;
  countEntries(state, entries);
  state.SetLabel("bare Setting::getGroupSubGroups, ready path");
  const std::string path = subGroupsGroupPath(entries);
  for (auto _ : state) {
    std::list<std::string> subGroups;
    const int code = VeskSetting::Setting::instance()->getGroupSubGroups(path, subGroups);
    if (code != 0 || subGroups.size() != entries) {
      state.SkipWithError("getGroupSubGroups failed");
      break;
    }
    releaseInStep(subGroups);
  }
}

}  // namespace

void registerListingBenchmarks(BenchStore& store) {
  for (const std::size_t entries : kListingSizes) {
    const std::string size = "/" + std::to_string(entries);
    benchmark::RegisterBenchmark(
        (benchName("params-listing", store, "configurator") + size).c_str(),
        paramsThroughConfigurator, std::ref(store), entries);
    benchmark::RegisterBenchmark((benchName("params-listing", store, "store") + size).c_str(),
                                 paramsThroughStore, std::ref(store), entries);
    benchmark::RegisterBenchmark(
        (benchName("groups-listing", store, "configurator") + size).c_str(),
        groupsThroughConfigurator, std::ref(store), entries);
    benchmark::RegisterBenchmark((benchName("groups-listing", store, "store") + size).c_str(),
                                 groupsThroughStore, std::ref(store), entries);
  }
}

}  // namespace vesk_bench
