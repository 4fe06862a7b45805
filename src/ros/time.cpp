/*
 * Reads the system clock as signed nanoseconds and splits a nanosecond count into the message pair
 * of 32-bit seconds and non-negative nanoseconds.
 */
#include "ros/time.hpp"

#include <chrono>
#include <limits>

namespace vlm::ros {

Time Time::now_system() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return Time{ns < 0 ? 0 : static_cast<int64_t>(ns)};
}

std::pair<int32_t, uint32_t> Time::to_msg() const {
  int64_t sec = nanoseconds / 1000000000;
  int64_t rem = nanoseconds % 1000000000;
  // Division truncates toward zero, so -1 ns gives sec 0 and rem -1; borrowing one second turns
  // that into (-1, 999999999).
  if (rem < 0) {
    rem += 1000000000;
    sec -= 1;
  }
  if (sec > std::numeric_limits<int32_t>::max()) sec = std::numeric_limits<int32_t>::max();
  if (sec < std::numeric_limits<int32_t>::min()) sec = std::numeric_limits<int32_t>::min();
  return {static_cast<int32_t>(sec), static_cast<uint32_t>(rem)};
}

}  // namespace vlm::ros
