// C function of graph introspection.
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "capi/context.hpp"
#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "ros/graph.hpp"
#include "velmora/velmora.h"

using namespace vlm::capi;

namespace {

// The context's DDS objects and its discovery cache (made on first use). The lock is held only to
// find or make the cache: the caller's wait runs without it, so vlm_shutdown and creators are not
// held up for the time-out.
std::optional<std::pair<vlm::ros::Dds, std::shared_ptr<vlm::ros::DiscoveryCache>>> graph_cache(uint64_t context,
                                                                                             std::string_view fn) {
  auto ctx = lock_context(context, fn);
  if (!ctx) return std::nullopt;
  if (!(*ctx)->graph_cache) {
    auto made = vlm::ros::DiscoveryCache::create((*ctx)->dds);
    if (!made) {
      set_error(fn, made.error());
      return std::nullopt;
    }
    (*ctx)->graph_cache = std::move(*made);
  }
  return std::pair{(*ctx)->dds, (*ctx)->graph_cache};
}

}  // namespace

extern "C" {

char* vlm_graph_json(uint64_t context, int32_t timeout_ms) {
  return guard([&]() -> char* {
    auto held = graph_cache(context, "vlm_graph_json");
    if (!held) return nullptr;
    auto graph = vlm::ros::Graph::discover_with_nodes(held->first, *held->second,
                                                      std::chrono::milliseconds(timeout_ms < 1 ? 0 : timeout_ms));
    return return_text(graph.to_json());
  });
}

char* vlm_graph_endpoints_json(uint64_t context, int32_t timeout_ms) {
  return guard([&]() -> char* {
    auto held = graph_cache(context, "vlm_graph_endpoints_json");
    if (!held) return nullptr;
    auto endpoints = vlm::ros::discover_endpoints(held->first, *held->second,
                                                  std::chrono::milliseconds(timeout_ms < 1 ? 0 : timeout_ms));
    return return_text(vlm::ros::endpoints_json(endpoints));
  });
}

}  // extern "C"
