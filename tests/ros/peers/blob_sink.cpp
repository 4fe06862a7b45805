// A Velmora best-effort subscriber (sensor_data preset) of large samples on /blobs, type from a
// .msg file holding "uint8[] data" (the first four bytes a little-endian sample index). Counts the
// distinct indices below COUNT it receives and prints "received N" when it has index COUNT - 1, two
// seconds after the last new sample, or after SECONDS.
//   ros_blob_sink MSG_FILE COUNT SECONDS
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "velmora/velmora.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int count = std::atoi(argv[2]);
  const int seconds = std::atoi(argv[3]);
  if (count <= 0 || seconds <= 0) return 2;
  uint64_t type = vlm_type_load(argv[1], nullptr, 0);
  uint64_t ctx = vlm_init(0);
  VlmQos qos = vlm_qos_preset("sensor_data");
  uint64_t sub = ctx && type ? vlm_subscriber(ctx, "/blobs", type, &qos) : 0;
  uint64_t msg = type ? vlm_msg_alloc(type) : 0;
  if (!sub || !msg) {
    std::fprintf(stderr, "setup: %s\n", vlm_last_error());
    return 1;
  }
  struct Seq {
    const uint8_t* data;
    size_t size;
    size_t capacity;
  };
  std::vector<bool> seen(static_cast<size_t>(count));
  int received = 0;
  bool last = false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto end = limit;
  while (!last && std::chrono::steady_clock::now() < end) {
    if (vlm_wait(&sub, 1, 100) != 0) continue;
    while (vlm_take(sub, msg) == 1) {
      Seq s;
      std::memcpy(&s, vlm_msg_data(msg), sizeof s);
      if (s.size < 4) continue;
      uint32_t idx = s.data[0] | s.data[1] << 8 | s.data[2] << 16 | static_cast<uint32_t>(s.data[3]) << 24;
      if (idx < static_cast<uint32_t>(count) && !seen[idx]) {
        seen[idx] = true;
        ++received;
        end = std::min(limit, std::chrono::steady_clock::now() + std::chrono::seconds(2));
        last = idx == static_cast<uint32_t>(count) - 1;
      }
    }
  }
  std::printf("received %d\n", received);
  std::fflush(stdout);
  vlm_shutdown(ctx);
  return 0;
}
