// A second process for the DDS tests: for each type i given, takes messages from /ping{i} and
// publishes them back on /pong{i}, through the C interface. Runs until killed (or 60 s).
//   ros_echo_peer ROOT TYPE...
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "velmora/velmora.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ros_echo_peer ROOT TYPE...\n");
    return 2;
  }
  const char* roots[] = {argv[1]};
  uint64_t ctx = vlm_init(0);
  if (!ctx || vlm_node(ctx, "echo", "/peer") != 0) {
    std::fprintf(stderr, "init: %s\n", vlm_last_error());
    return 1;
  }
  std::vector<uint64_t> subs, pubs, msgs;
  for (int i = 2; i < argc; ++i) {
    uint64_t type = vlm_type_resolve(argv[i], roots, 1);
    std::string n = std::to_string(i - 2);
    uint64_t sub = vlm_subscriber(ctx, ("/ping" + n).c_str(), type, nullptr);
    uint64_t pub = vlm_publisher(ctx, ("/pong" + n).c_str(), type, nullptr);
    uint64_t msg = vlm_msg_alloc(type);
    if (!type || !sub || !pub || !msg) {
      std::fprintf(stderr, "setup %s: %s\n", argv[i], vlm_last_error());
      return 1;
    }
    subs.push_back(sub);
    pubs.push_back(pub);
    msgs.push_back(msg);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    int32_t i = vlm_wait(subs.data(), subs.size(), 100);
    if (i < 0) continue;
    if (vlm_take(subs[i], msgs[i]) == 1) vlm_publish(pubs[i], msgs[i]);
  }
  vlm_shutdown(ctx);
  return 0;
}
