// VLM_BENCH_ITERATIONS=N in the environment fixes a benchmark at N iterations, for counting
// instructions: under callgrind with N and then 2N iterations, the difference over N is the cost of
// one iteration (scripts/bench.sh --instructions).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

inline void fixed_iterations(benchmark::internal::Benchmark* b) {
  if (const char* n = std::getenv("VLM_BENCH_ITERATIONS")) b->Iterations(std::atoll(n));
}
