// C functions of contexts and nodes.
#include "capi/context.hpp"
#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "velmora/velmora.h"

using namespace vlm;
using namespace vlm::capi;

namespace {

// A context with the options, the environment filling in what they leave open.
uint64_t init_context(std::string_view function, const ros::InitOptions& options) {
  // The process environment fills in only what the options leave open; if the merge fails, the
  // error is recorded and handle 0 is returned, which every caller treats as failure.
  auto settings = ros::discovery_settings(options, ros::EnvValues::from_process());
  if (!settings) {
    set_error(function, settings.error());
    return 0;
  }
  auto dds = ros::Dds::create(*settings);
  if (!dds) {
    set_error(function, dds.error());
    return 0;
  }
  // The context is registered with no parent handle (std::nullopt) and takes ownership of the DDS
  // side that was just created.
  return make_handle<Context>(std::nullopt, std::move(*dds));
}

}  // namespace

extern "C" {

uint64_t vlm_init(uint32_t domain_id) {
  return guard([&]() -> uint64_t {
    ros::InitOptions options;
    // A domain ID of 65536 or more falls back to domain 0 instead of failing. For example, 70000
    // becomes 0 and 42 stays 42.
    options.domain = domain_id >= 65536u ? 0u : domain_id;
    return init_context("vlm_init", options);
  });
}

uint64_t vlm_init_with(const char* options_json) {
  return guard([&]() -> uint64_t {
    ros::InitOptions options;
    // A null options_json is allowed. Default-constructed options are then used, and the
    // environment alone decides the settings.
    if (options_json) {
      auto text = text_arg(options_json);
      if (!text) {
        set_error("vlm_init_with", "options_json is not valid UTF-8");
        return 0;
      }
      auto parsed = ros::parse_init_options(*text);
      if (!parsed) {
        set_error("vlm_init_with", parsed.error());
        return 0;
      }
      options = std::move(*parsed);
    }
    return init_context("vlm_init_with", options);
  });
}

void vlm_shutdown(uint64_t context) {
  guard([&] {
    auto ref = lookup<Context>(context);
    if (!ref) {
      // An unknown or already removed context still has its children invalidated, so no child
      // handle registered under it is left usable.
      HandleTable::instance().invalidate_children(context);
      return;
    }
    // Under the context's lock, so no child is created meanwhile (creators hold it too).
    std::lock_guard lock((*ref)->mu);
    // Children are invalidated before the context itself is removed, and both happen while the
    // lock is held.
    HandleTable::instance().invalidate_children(context);
    (void)remove<Context>(context);
  });
}

int32_t vlm_node(uint64_t context, const char* name, const char* node_namespace) {
  return guard([&]() -> int32_t {
    auto n = text_arg(name);
    auto ns = text_arg(node_namespace);
    // Both names are checked before the context is locked, so a bad argument never takes the lock.
    if (!n || !ns) {
      set_error("vlm_node: null argument");
      return kFailed;
    }
    auto ctx = lock_context(context, "vlm_node");
    if (!ctx) return kFailed;
    // The discovery info is made when the first node is added. If creating it fails, the member
    // stays empty and the next vlm_node call tries again.
    if (!(*ctx)->discovery) {
      auto d = ros::DiscoveryInfo::create((*ctx)->dds);
      if (!d) {
        set_error("vlm_node", d.error());
        return kFailed;
      }
      (*ctx)->discovery = std::move(*d);
    }
    (*ctx)->discovery->add_node(*ns, *n);
    return kOk;
  });
}

}  // extern "C"
