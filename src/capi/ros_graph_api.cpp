// C function of graph introspection.
#include <chrono>
#include <mutex>

#include "capi/context.hpp"
#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "ros/graph.hpp"
#include "velmora/velmora.h"

using namespace vlm::capi;

extern "C" {

char* vlm_graph_json(uint64_t context, int32_t timeout_ms) {
  return guard([&]() -> char* {
    constexpr std::string_view fn = "vlm_graph_json";
    vlm::ros::Dds dds;
    std::shared_ptr<vlm::ros::DiscoveryCache> cache;
    {
      // The lock only to find or make the cache: the wait runs without it, so vlm_shutdown and
      // creators are not held up for the time-out.
      auto ctx = lock_context(context, fn);
      if (!ctx) return nullptr;
      if (!(*ctx)->graph_cache) {
        auto made = vlm::ros::DiscoveryCache::create((*ctx)->dds);
        if (!made) {
          set_error(fn, made.error());
          return nullptr;
        }
        (*ctx)->graph_cache = std::move(*made);
      }
      dds = (*ctx)->dds;
      cache = (*ctx)->graph_cache;
    }
    auto graph = vlm::ros::Graph::discover_with_nodes(dds, *cache,
                                                      std::chrono::milliseconds(timeout_ms < 1 ? 0 : timeout_ms));
    return return_text(graph.to_json());
  });
}

}  // extern "C"
