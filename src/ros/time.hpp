// Time: signed 64-bit nanoseconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <utility>

namespace vlm::ros {

struct Time {
  int64_t nanoseconds = 0;

  // The system clock; 0 before the epoch, saturated at 2^63 - 1.
  static Time now_system();
  // (seconds rounded toward minus infinity and clamped to 32 bits, nanoseconds 0 .. 999,999,999).
  std::pair<int32_t, uint32_t> to_msg() const;
};

}  // namespace vlm::ros
