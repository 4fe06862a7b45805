// Random contents for message memory of a dynamic type, reproducible from a seed.
#pragma once

#include <cstdint>
#include <random>
#include <span>

#include "types/dynamic.hpp"

namespace vlm::test {

struct FillOptions {
  // A bool gets a random value below this: 2 gives 0 or 1, 3 also gives 2 (non-zero, written as 1).
  uint32_t bool_values = 2;
  // Texts are picked from these; a null entry leaves a null text record.
  std::span<const char* const> texts;
  // Only values JSON carries exactly: placeholders of empty messages 0 (what ROS 2 sends), NaNs the
  // one quiet NaN, sequences and texts within their bounds.
  bool json_exact = false;
};

// Fills every field: primitives, texts from the options, sequences of 0 to a few dozen elements,
// nested messages down to a few levels. Sequence buffers are plain allocations that fini releases.
class Filler {
 public:
  Filler(const DynamicType& t, uint32_t seed, FillOptions options) : t_(t), rng_(seed), options_(options) {}

  // Fills the message `id` at `mem`; `depth` limits sequences in nested messages.
  void message(const MsgId& id, uint8_t* mem, int depth);

 private:
  void element(const FieldLayout& fl, uint8_t* at, int depth);

  const DynamicType& t_;
  std::mt19937 rng_;
  FillOptions options_;
};

}  // namespace vlm::test
