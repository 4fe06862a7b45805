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

// Holds a copy of the context's Dds and a shared reference to its cache. The graph calls can then
// use them after the context lock is released, and the cache stays alive even if the context is
// shut down during the wait.
struct GraphSource {
  vlm::ros::Dds dds;
  std::shared_ptr<vlm::ros::DiscoveryCache> cache;
};

// The context's DDS side and its discovery cache (made on first use). The context's lock is held only
// for this, so waits run without it and vlm_shutdown and creators are not held up for the time-out.
std::optional<GraphSource> graph_source(uint64_t context, std::string_view fn) {
  auto ctx = lock_context(context, fn);
  if (!ctx) return std::nullopt;
  // If creating the cache fails, graph_cache stays empty, the error is recorded, and a later call
  // tries again.
  if (!(*ctx)->graph_cache) {
    auto made = vlm::ros::DiscoveryCache::create((*ctx)->dds);
    if (!made) {
      set_error(fn, made.error());
      return std::nullopt;
    }
    (*ctx)->graph_cache = std::move(*made);
  }
  // Returning here ends the lock held through ctx, so the copies are taken while the lock is still
  // held.
  return GraphSource{(*ctx)->dds, (*ctx)->graph_cache};
}

// A zero or negative time-out means no wait at all. For example, -5 becomes 0 ms and 250 stays 250
// ms.
std::chrono::milliseconds wait_time(int32_t timeout_ms) { return std::chrono::milliseconds(timeout_ms < 1 ? 0 : timeout_ms); }

}  // namespace

extern "C" {

char* vlm_graph_json(uint64_t context, int32_t timeout_ms) {
  return guard([&]() -> char* {
    auto src = graph_source(context, "vlm_graph_json");
    if (!src) return nullptr;
    auto graph = vlm::ros::Graph::discover_with_nodes(src->dds, *src->cache,
                                                      wait_time(timeout_ms));
    return return_text(graph.to_json());
  });
}

char* vlm_graph_endpoints_json(uint64_t context, const char* topic, int32_t timeout_ms) {
  return guard([&]() -> char* {
    constexpr std::string_view fn = "vlm_graph_endpoints_json";
    auto t = text_arg(topic);
    // An empty topic is rejected along with a null one, because the next step reads its first
    // character.
    if (!t || t->empty()) {
      set_error(fn, "null or empty topic");
      return nullptr;
    }
    // The string starts with one '/' only when the topic lacks it. For example, "chatter" becomes
    // "/chatter", while "/chatter" is left unchanged.
    std::string name(t->front() == '/' ? 0 : 1, '/');
    name.append(*t);
    // The topic is checked and normalised before the context is looked up, so a bad topic never
    // takes the context lock.
    auto src = graph_source(context, fn);
    if (!src) return nullptr;
    auto endpoints = vlm::ros::discover_topic_endpoints(src->dds, *src->cache, name,
                                                        wait_time(timeout_ms));
    return return_text(vlm::ros::endpoints_json(name, endpoints));
  });
}

char* vlm_graph_node_endpoints_json(uint64_t context, int32_t timeout_ms) {
  return guard([&]() -> char* {
    auto src = graph_source(context, "vlm_graph_node_endpoints_json");
    if (!src) return nullptr;
    auto endpoints = vlm::ros::discover_node_endpoints(src->dds, *src->cache, wait_time(timeout_ms));
    return return_text(vlm::ros::node_endpoints_json(endpoints));
  });
}

}  // extern "C"
