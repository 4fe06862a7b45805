// Pacing of the fragments of large best-effort samples. A best-effort writer that sends all
// fragments of a large sample at once overflows a receiver's socket buffer (208 KiB by default)
// and the whole sample is lost; nothing repairs it. Datagrams that carry a fragment of a paced
// writer pass a token bucket: a burst of kBurstBytes leaves at once (a sample that fits in it is
// never delayed), the rest at kBytesPerMs. Every other datagram passes untouched.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace vlm::ros {

using EntityId = std::array<uint8_t, 4>;

// True when the RTPS message holds a DATA_FRAG submessage from one of `writers`.
bool has_fragment_of(std::span<const uint8_t> message, std::span<const EntityId> writers);

class FragmentPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kBytesPerMs = 64 << 10;
  static constexpr size_t kBurstBytes = 64 << 10;

  void add(const EntityId& writer);
  void remove(const EntityId& writer);

  // When the datagram may leave: now for anything but a paced fragment, else its slot in the
  // bucket (taken by this call).
  Clock::time_point slot(std::span<const uint8_t> message, Clock::time_point now);

 private:
  std::mutex mu_;
  std::vector<EntityId> writers_;
  Clock::time_point ready_{};  // when the bucket is empty again: now - burst when it is full
};

}  // namespace vlm::ros
