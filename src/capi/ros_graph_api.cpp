// C function of graph introspection.
#include <chrono>
#include <mutex>

#include "capi/context.hpp"
#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "ros/graph.hpp"
#include "ros/graph_endpoints.hpp"
#include "velmora/velmora.h"

using namespace vlm::capi;

namespace {

// The context's DDS and its discovery cache (made on first use). The context's lock is held only
// for this: the waits run without it, so vlm_shutdown and creators are not held up for a time-out.
bool graph_inputs(uint64_t context, std::string_view fn, vlm::ros::Dds& dds,
                  std::shared_ptr<vlm::ros::DiscoveryCache>& cache) {
  auto ctx = lock_context(context, fn);
  if (!ctx) return false;
  if (!(*ctx)->graph_cache) {
    auto made = vlm::ros::DiscoveryCache::create((*ctx)->dds);
    if (!made) {
      set_error(fn, made.error());
      return false;
    }
    (*ctx)->graph_cache = std::move(*made);
  }
  dds = (*ctx)->dds;
  cache = (*ctx)->graph_cache;
  return true;
}

std::chrono::milliseconds wait_time(int32_t timeout_ms) { return std::chrono::milliseconds(timeout_ms < 1 ? 0 : timeout_ms); }

}  // namespace

extern "C" {

char* vlm_graph_json(uint64_t context, int32_t timeout_ms) {
  return guard([&]() -> char* {
    vlm::ros::Dds dds;
    std::shared_ptr<vlm::ros::DiscoveryCache> cache;
    if (!graph_inputs(context, "vlm_graph_json", dds, cache)) return nullptr;
    auto graph = vlm::ros::Graph::discover_with_nodes(dds, *cache, wait_time(timeout_ms));
    return return_text(graph.to_json());
  });
}

char* vlm_graph_endpoints_json(uint64_t context, const char* topic, int32_t timeout_ms) {
  return guard([&]() -> char* {
    constexpr std::string_view fn = "vlm_graph_endpoints_json";
    auto t = text_arg(topic);
    if (!t || t->empty()) {
      set_error(fn, "null or empty topic");
      return nullptr;
    }
    std::string name(t->front() == '/' ? 0 : 1, '/');
    name.append(*t);
    vlm::ros::Dds dds;
    std::shared_ptr<vlm::ros::DiscoveryCache> cache;
    if (!graph_inputs(context, fn, dds, cache)) return nullptr;
    auto endpoints = vlm::ros::discover_topic_endpoints(dds, *cache, name, wait_time(timeout_ms));
    return return_text(vlm::ros::endpoints_json(name, endpoints));
  });
}

}  // extern "C"
