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
    auto ctx = lookup_or_report<Context>(context, "vlm_graph_json");
    if (!ctx) return nullptr;
    std::lock_guard lock(ctx->mu);
    auto graph = vlm::ros::Graph::discover_with_nodes(ctx->value.dds,
                                                      std::chrono::milliseconds(timeout_ms < 1 ? 0 : timeout_ms));
    if (!graph) {
      set_error("vlm_graph_json", graph.error());
      return nullptr;
    }
    return return_text(graph->to_json());
  });
}

char* vlm_graph_endpoints_json(uint64_t context, int32_t timeout_ms) {
  return guard([&]() -> char* {
    auto ctx = lookup_or_report<Context>(context, "vlm_graph_endpoints_json");
    if (!ctx) return nullptr;
    std::lock_guard lock(ctx->mu);
    auto endpoints = vlm::ros::discover_endpoints(ctx->value.dds,
                                                  std::chrono::milliseconds(timeout_ms < 1 ? 0 : timeout_ms));
    if (!endpoints) {
      set_error("vlm_graph_endpoints_json", endpoints.error());
      return nullptr;
    }
    return return_text(vlm::ros::endpoints_json(*endpoints));
  });
}

}  // extern "C"
