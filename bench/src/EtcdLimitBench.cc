// params-listing-range for the etcd store: the configurator's listing of the group of 1,000
// parameters against one bare range request of the same 1,000 entries, names and values, through
// the store's own client (its connections, its JSON and base64), so that the ratio shows what
// the store adds to the one read that a listing has to make.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchContents.h"
#include "BenchRegistry.h"
#include "ConfiguratorListings.h"
#include "EtcdClient.h"
#include "EtcdLayout.h"
#include "EtcdLocation.h"
#include "EtcdRequests.h"
#include "PairRunner.h"
#include "SystemConfiguratorImpl.h"

namespace vesk_bench {
namespace {

constexpr std::size_t kRangeEntries = 1000;

// One range of the entries under prefix, with their values; whether it answered entries keys.
bool bareRange(VeskSetting::etcd::Client& client, const VeskSetting::etcd::Range& range,
               std::size_t entries) {
  VeskSetting::etcd::Json answer;
  if (!client.call(VeskSetting::etcd::kRangePath, range.toJson(), answer).ok()) return false;
  std::vector<VeskSetting::etcd::KeyValue> found;
  return VeskSetting::etcd::readKeyValues(answer, found) && found.size() == entries;
}

void rangePair(benchmark::State& state, BenchStore& store) {
  if (!prepared(state, store)) return;
  state.counters["entries"] = static_cast<double>(kRangeEntries);
  state.SetLabel("one bare range read of the same keys");
  VeskSetting::EtcdOptions options;
  const char* location = std::getenv("VESK_BENCH_ETCD");
  if (!succeeded(
          state,
          location != nullptr && VeskSetting::etcd::optionsFromLocation(location, options).ok(),
          "VESK_BENCH_ETCD names no cluster")) {
    return;
  }
  VeskSetting::etcd::Client client(options);
  const VeskSetting::etcd::Lineage lineage(paramsGroupPath(kRangeEntries));
  VeskSetting::etcd::Range range;
  range.key = VeskSetting::etcd::parameterPrefix(lineage.id(lineage.depth()));
  range.end = VeskSetting::etcd::prefixEnd(range.key);
  const std::string group = paramsGroup(kRangeEntries);
  Veskcommon::SystemConfiguratorImpl configurator;
  runPair(
      state, 1,
      [&] {
        return succeeded(state, listParams(configurator, group, kRangeEntries),
                         "getAllSysParam failed");
      },
      [&] {
        return succeeded(state, bareRange(client, range, kRangeEntries), "the range read failed");
      });
}

}  // namespace

void registerEtcdLimits(BenchStore& store) {
  benchmark::RegisterBenchmark(benchName("params-listing-range", store).c_str(), rangePair,
                               std::ref(store));
}

}  // namespace vesk_bench
