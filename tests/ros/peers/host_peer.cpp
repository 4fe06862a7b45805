// A process on a simulated host for the multi-host tests: joins with the given init options,
// announces NODE, publishes its node name on /chatter every 100 ms and reports, one line each, every
// node it sees in the graph ("node /x") and every other sender it receives from ("data x"). Stops
// after RUN_MS, or as soon as every EXPECT line has been printed.
//   ros_host_peer ROOT OPTIONS_JSON|- NODE RUN_MS [EXPECT...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "velmora/velmora.h"

namespace {

struct Text {  // the string record at offset 0 of velmora_demo/msg/Greeting
  char* data;
  size_t size;
  size_t capacity;
};

std::set<std::string> printed;

void report(const std::string& line) {
  if (!printed.insert(line).second) return;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The node names of vlm_graph_json's "nodes" list.
std::vector<std::string> nodes_of(const std::string& graph) {
  std::vector<std::string> out;
  size_t at = graph.find("\"nodes\":[");
  if (at == std::string::npos) return out;
  at += 9;
  while (at < graph.size() && graph[at] == '"') {
    size_t end = graph.find('"', at + 1);
    if (end == std::string::npos) break;
    out.push_back(graph.substr(at + 1, end - at - 1));
    at = end + 1;
    if (at < graph.size() && graph[at] == ',') ++at;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: ros_host_peer ROOT OPTIONS_JSON|- NODE RUN_MS [EXPECT...]\n");
    return 2;
  }
  const char* roots[] = {argv[1]};
  const std::string options = argv[2];
  const std::string node = argv[3];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[4]));
  const std::vector<std::string> expect(argv + 5, argv + argc);

  uint64_t ctx = vlm_init_with(options == "-" ? nullptr : options.c_str());
  uint64_t type = vlm_type_resolve("velmora_demo/msg/Greeting", roots, 1);
  if (!ctx || !type || vlm_node(ctx, node.c_str(), "/") != 0) {
    std::fprintf(stderr, "init: %s\n", vlm_last_error());
    return 1;
  }
  uint64_t pub = vlm_publisher(ctx, "/chatter", type, nullptr);
  uint64_t sub = vlm_subscriber(ctx, "/chatter", type, nullptr);
  uint64_t out = vlm_msg_alloc(type), in = vlm_msg_alloc(type);
  if (!pub || !sub || !out || !in || vlm_str_assign(out, 0, node.data(), node.size()) != 0) {
    std::fprintf(stderr, "setup: %s\n", vlm_last_error());
    return 1;
  }
  auto done = [&] {
    for (const auto& e : expect)
      if (!printed.contains(e)) return false;
    return !expect.empty();
  };
  while (std::chrono::steady_clock::now() < end && !done()) {
    vlm_publish(pub, out);
    while (vlm_take(sub, in) == 1) {
      const auto* t = static_cast<const Text*>(vlm_msg_data(in));
      std::string from(t->data ? t->data : "", t->size);
      if (from != node) report("data " + from);
    }
    if (char* g = vlm_graph_json(ctx, 100)) {
      for (const auto& n : nodes_of(g)) report("node " + n);
      vlm_string_free(g);
    }
  }
  vlm_msg_free(in);
  vlm_msg_free(out);
  vlm_shutdown(ctx);
  vlm_type_free(type);
  return 0;
}
