/*
 * Decides when an outgoing RTPS datagram may leave. has_fragment_of walks the datagram's
 * submessages looking for a DATA_FRAG whose writer id is registered, and only such datagrams
 * advance the shared bucket deadline. add, remove and slot share writers_ and ready_ under one
 * mutex.
 */
#include "ros/fragment_pacer.hpp"

#include <algorithm>
#include <cstring>

namespace vlm::ros {

namespace {

constexpr size_t kHeader = 20;  // "RTPS", version, vendor, GUID prefix
constexpr uint8_t kDataFrag = 0x16;
constexpr size_t kWriterIdAt = 8;  // extra flags, octets to inline QoS, reader id

std::chrono::nanoseconds cost(size_t bytes) {
  // Integer nanoseconds at kBytesPerMs: 65536 bytes cost exactly 1 ms, and 1500 bytes cost 22888
  // ns.
  return std::chrono::nanoseconds(bytes * 1'000'000 / FragmentPacer::kBytesPerMs);
}

}  // namespace

bool has_fragment_of(std::span<const uint8_t> m, std::span<const EntityId> writers) {
  if (writers.empty() || m.size() < kHeader || std::memcmp(m.data(), "RTPS", 4) != 0) return false;
  for (size_t at = kHeader; at + 4 <= m.size();) {
    uint8_t id = m[at];
    bool little = (m[at + 1] & 1) != 0;
    // Flag bit 0 of the submessage header gives the byte order of the 16-bit length that follows.
    size_t length = little ? m[at + 2] | (m[at + 3] << 8) : (m[at + 2] << 8) | m[at + 3];
    size_t body = at + 4;
    // The writer id is read only when all four of its bytes lie inside the message.
    if (id == kDataFrag && body + kWriterIdAt + 4 <= m.size()) {
      const uint8_t* w = m.data() + body + kWriterIdAt;
      if (std::any_of(writers.begin(), writers.end(),
                      [w](const EntityId& e) { return std::memcmp(e.data(), w, 4) == 0; }))
        return true;
    }
    if (length == 0) break;  // the last submessage runs to the end of the message
    at = body + length;
  }
  return false;
}

void FragmentPacer::add(const EntityId& writer) {
  std::lock_guard lock(mu_);
  writers_.push_back(writer);
}

void FragmentPacer::remove(const EntityId& writer) {
  std::lock_guard lock(mu_);
  auto it = std::find(writers_.begin(), writers_.end(), writer);
  if (it != writers_.end()) writers_.erase(it);
}

FragmentPacer::Clock::time_point FragmentPacer::slot(std::span<const uint8_t> message, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!has_fragment_of(message, writers_)) return now;
  // Clamping to now minus one burst caps the saved credit. On a full bucket, a 64 KiB datagram
  // sets ready_ to now and leaves at once, while a second one sent right after waits 1 ms.
  ready_ = std::max(ready_, now - cost(kBurstBytes)) + cost(message.size());
  return std::max(ready_, now);
}

}  // namespace vlm::ros
