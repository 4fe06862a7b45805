/*
 * Measures the transform buffer in three ways: appending in-order samples to a single edge, and
 * resolving frame_0 against frame_19 across a 19-edge chain, either at the latest time or at
 * stamps spread over the whole history. The insert benchmark rebuilds its buffer on every
 * iteration; the lookup benchmarks build the chain once before timing starts.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fixed_iterations.hpp"
#include "tf/buffer.hpp"

namespace {

using vlm::tf::Stamp;
using vlm::tf::TfBuffer;
using vlm::tf::Transform;

// One millisecond in stamp units.
constexpr Stamp kMs = 1'000'000;

// 100,000 samples in stamp order on one edge, into a fresh buffer each iteration.
void BM_TfInsertInOrder(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Transform t{{1, 2, 3}, {0, 0, 0.3826834323650898, 0.9238795325112867}};
  for (auto _ : state) {
    TfBuffer buf;
    for (int i = 0; i < n; ++i) buf.insert(i * kMs, "odom", "base_link", t);
    benchmark::DoNotOptimize(buf);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TfInsertInOrder)->Arg(100'000)->Unit(benchmark::kMillisecond)->Apply(fixed_iterations);

// A chain f0 -> f1 -> ... -> f19 with `samples` samples per edge, 10 ms apart.
struct Chain {
  static constexpr int kFrames = 20;
  TfBuffer buf;
  Stamp last = 0;
  explicit Chain(int samples) {
    std::vector<std::string> names;
    for (int f = 0; f < kFrames; ++f) names.push_back("frame_" + std::to_string(f));
    for (int s = 0; s < samples; ++s) {
      for (int f = 0; f + 1 < kFrames; ++f) {
        const double a = 0.001 * (s + f);
        buf.insert(s * 10 * kMs, names[f], names[f + 1], Transform{{1, a, 0}, {0, 0, a, 1}});
      }
    }
    // Stamp of the newest sample; 9990 ms for 1000 samples.
    last = (samples - 1) * 10 * kMs;
  }
};

void BM_TfLookupLatestChain(benchmark::State& state) {
  Chain chain(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(chain.buf.lookup_latest("frame_0", "frame_19"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TfLookupLatestChain)->Arg(1000)->Apply(fixed_iterations);

// Timed lookups spread over the whole history, almost all between two samples.
void BM_TfLookupTimedChain(benchmark::State& state) {
  Chain chain(static_cast<int>(state.range(0)));
  Stamp t = 0;
  // The extra 3 units keep almost every lookup time off a 10 ms sample boundary.
  const Stamp step = 7 * kMs + 3;
  for (auto _ : state) {
    auto r = chain.buf.lookup("frame_19", "frame_0", t);
    if (!r) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(r);
    t += step;
    // Wraps back into the history. Example: with last at 9990 ms, a t of 9995 ms + 3 becomes 5 ms
    // + 3.
    if (t > chain.last) t -= chain.last;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TfLookupTimedChain)->Arg(1000)->Apply(fixed_iterations);

}  // namespace
