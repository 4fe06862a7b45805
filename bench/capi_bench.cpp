// Handle table: uncontended lookup and release of one handle.
#include <benchmark/benchmark.h>

#include "capi/handles.hpp"

namespace {

// Supplies the static kKind that make_handle, lookup and remove are instantiated with; the locking
// benchmark reaches value as (*ref)->value.value beside the mutex mu.
struct Counter {
  static constexpr vlm::capi::Kind kKind = vlm::capi::Kind::type;
  int value = 0;
};

// The one handle is made before the loop and removed after it, so the timing holds only lookup and
// the end of ref's scope; DoNotOptimize keeps the lookup from being dropped.
void BM_LookupRelease(benchmark::State& state) {
  uint64_t h = vlm::capi::make_handle<Counter>(std::nullopt);
  for (auto _ : state) {
    auto ref = vlm::capi::lookup<Counter>(h);
    benchmark::DoNotOptimize(ref);
  }
  (void)vlm::capi::remove<Counter>(h);
}
BENCHMARK(BM_LookupRelease);

void BM_LookupLockRelease(benchmark::State& state) {
  uint64_t h = vlm::capi::make_handle<Counter>(std::nullopt);
  for (auto _ : state) {
    auto ref = vlm::capi::lookup<Counter>(h);
    std::lock_guard lock((*ref)->mu);
    benchmark::DoNotOptimize((*ref)->value.value += 1);
  }
  (void)vlm::capi::remove<Counter>(h);
}
BENCHMARK(BM_LookupLockRelease);

// Each iteration makes and removes its own handle, so this times insertion and removal together.
void BM_InsertRemove(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t h = vlm::capi::make_handle<Counter>(std::nullopt);
    benchmark::DoNotOptimize(vlm::capi::remove<Counter>(h));
  }
}
BENCHMARK(BM_InsertRemove);

}  // namespace
