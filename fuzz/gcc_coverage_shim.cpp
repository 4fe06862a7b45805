// libFuzzer with GCC: GCC's -fsanitize-coverage=trace-pc callbacks feed libFuzzer's 8-bit counters,
// hashed by call site and the previous site (an edge approximation). trace-cmp callbacks go to
// libFuzzer directly; GCC's float comparisons are ignored.
#include <cstddef>
#include <cstdint>
extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t*, uint8_t*);
namespace {
constexpr size_t kN = 1 << 16;
uint8_t counters[kN];
thread_local uintptr_t prev;
__attribute__((constructor)) void init() { __sanitizer_cov_8bit_counters_init(counters, counters + kN); }
}
extern "C" void __sanitizer_cov_trace_pc() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uintptr_t h = (pc ^ (pc >> 13)) * 0x9E3779B97F4A7C15ull >> 48;
  counters[(h ^ prev) & (kN - 1)]++;
  prev = h >> 1;
}
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
