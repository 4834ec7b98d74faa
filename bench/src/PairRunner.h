// runPair: one pair measured side by side inside one benchmark. Every round runs `chunk` steps of
// one side and then `chunk` steps of the other, the side that goes first changing from round to
// round, and times each side apart; so whatever the machine does meanwhile (other processes, the
// state of the caches and of the heap) falls on both sides alike, and their ratio holds on a
// noisy machine.
//
// A side is a callable that makes one step and answers whether it succeeded; a side that fails
// calls state.SkipWithError itself. The benchmark reports two counters: x_ns and y_ns, the mean
// time in nanoseconds of one step of the measured side (x) and of the side it is measured
// against (y). Google Benchmark's own time per iteration covers both sides and means nothing.

#ifndef VESK_BENCH_PAIR_RUNNER_H_
#define VESK_BENCH_PAIR_RUNNER_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>

namespace vesk_bench {

// Ends the benchmark with why when ok is false; answers ok.
inline bool succeeded(benchmark::State& state, bool ok, const char* why) {
  if (!ok) state.SkipWithError(why);
  return ok;
}

template <typename X, typename Y>
void runPair(benchmark::State& state, std::size_t chunk, X&& x, Y&& y) {
  using Clock = std::chrono::steady_clock;
  Clock::duration spentX{};
  Clock::duration spentY{};
  auto runSide = [chunk](auto& step, Clock::duration& spent) {
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < chunk; ++i) {
      if (!step()) return false;
    }
    spent += Clock::now() - start;
    return true;
  };
  bool xFirst = true;
  for (auto _ : state) {
    const bool ran = xFirst ? runSide(x, spentX) && runSide(y, spentY)
                            : runSide(y, spentY) && runSide(x, spentX);
    if (!ran) return;
    xFirst = !xFirst;
  }
  const double steps = static_cast<double>(state.iterations()) * static_cast<double>(chunk);
  using Nanoseconds = std::chrono::duration<double, std::nano>;
  state.counters["x_ns"] = Nanoseconds(spentX).count() / steps;
  state.counters["y_ns"] = Nanoseconds(spentY).count() / steps;
}

}  // namespace vesk_bench

#endif  // VESK_BENCH_PAIR_RUNNER_H_
