// remove-param/STORE: delParam of one parameter against the least that the store's kind of
// storage does to remove the same parameter (its BareParamRemoval, registered with the store's
// limits). Each round writes kChunk parameters of remove's group for each side, outside the
// timing (the store's in one batch where it has batches), then each side removes its own one by
// one, the side that goes first changing from round to round, as PairRunner.h does. x_ns and
// y_ns are the mean times of one removal.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchRegistry.h"
#include "Setting.h"

namespace vesk_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 8;

void paramRemovalPair(benchmark::State& state, BenchStore& store, const BareParamRemoval& bare) {
  if (!prepared(state, store)) return;
  state.SetLabel(bare.label);
  VeskSetting::SettingBackend& backend = *store.backend;
  const std::vector<std::string>& all = removalPaths();
  std::vector<std::string> xPaths(kChunk);
  std::vector<std::string> yPaths(kChunk);
  std::size_t next = 0;
  Clock::duration spentX{};
  Clock::duration spentY{};
  std::string why;
  const auto storeSide = [&] {
    const Clock::time_point start = Clock::now();
    for (const std::string& path : xPaths) {
      const VeskSetting::Status code = backend.delParam(path);
      if (code != VeskSetting::kStoreOk) {
        why = "delParam failed: store code " + std::to_string(code.code()) + ": " + code.text();
        return false;
      }
    }
    spentX += Clock::now() - start;
    return true;
  };
  const auto bareSide = [&] {
    const Clock::time_point start = Clock::now();
    for (const std::string& path : yPaths) {
      if (!bare.remove(path, why)) return false;
    }
    spentY += Clock::now() - start;
    return true;
  };
  bool storeFirst = true;
  for (auto _ : state) {
    if (next + 2 * kChunk > all.size()) next = 0;
    for (std::size_t i = 0; i < kChunk; ++i) {
      xPaths[i] = all[next + i];
      yPaths[i] = all[next + kChunk + i];
    }
    next += 2 * kChunk;
    const VeskSetting::Status written = writeParams(backend, xPaths);
    if (written != VeskSetting::kStoreOk) {
      why = "the parameters to remove could not be written: store code " +
            std::to_string(written.code());
    }
    const bool ran = written == VeskSetting::kStoreOk && bare.prepare(yPaths, why) &&
                     (storeFirst ? storeSide() && bareSide() : bareSide() && storeSide());
    if (!ran) {
      state.SkipWithError(why.c_str());
      return;
    }
    storeFirst = !storeFirst;
  }
  using Nanoseconds = std::chrono::duration<double, std::nano>;
  const double steps = static_cast<double>(state.iterations()) * static_cast<double>(kChunk);
  state.counters["x_ns"] = Nanoseconds(spentX).count() / steps;
  state.counters["y_ns"] = Nanoseconds(spentY).count() / steps;
}

}  // namespace

VeskSetting::Status writeParams(VeskSetting::SettingBackend& backend,
                                const std::vector<std::string>& paths) {
  std::unique_ptr<VeskSetting::SettingBackend::Batch> batch;
  const bool batched = backend.beginBatch(batch) == VeskSetting::kStoreOk;
  const std::map<std::string, std::string> attributes = {{"value", removalValue()}};
  VeskSetting::Status code;
  for (const std::string& path : paths) {
    code = batched ? batch->modParam(path, attributes) : backend.modParam(path, attributes);
    if (code != VeskSetting::kStoreOk) break;
  }
  if (!batched) return code;
  if (code != VeskSetting::kStoreOk) return code;  // the batch, destroyed uncommitted, is discarded
  return batch->commit();
}

void registerParamRemovalPair(BenchStore& store, BareParamRemoval bare) {
  benchmark::RegisterBenchmark(benchName("remove-param", store).c_str(),
                               [&store, bare = std::move(bare)](benchmark::State& state) {
                                 paramRemovalPair(state, store, bare);
                               });
}

}  // namespace vesk_bench
