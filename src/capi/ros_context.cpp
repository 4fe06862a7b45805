// C functions of contexts, nodes and the subscriber wait.
#include <algorithm>
#include <chrono>
#include <limits>

#include "capi/context.hpp"
#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "capi/ros_pubsub.hpp"
#include "velmora/velmora.h"

using namespace vlm;
using namespace vlm::capi;

namespace {

// One pass over the subscribers: the index of the first with a pending or newly taken sample.
std::optional<int32_t> wait_pass(const uint64_t* subs, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    auto ref = lookup<SubscriberObject>(subs[i]);
    if (!ref) continue;
    std::lock_guard lock((*ref)->mu);
    SubscriberObject& s = (*ref)->value;
    if (s.pending) return static_cast<int32_t>(i);
    if (auto msg = s.subscriber.take()) {
      s.pending = std::move(msg->payload);
      return static_cast<int32_t>(i);
    }
  }
  return std::nullopt;
}

// A context with the options, the environment filling in what they leave open.
uint64_t init_context(std::string_view function, const ros::InitOptions& options) {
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
  return make_handle<Context>(std::nullopt, std::move(*dds));
}

}  // namespace

extern "C" {

uint64_t vlm_init(uint32_t domain_id) {
  return guard([&]() -> uint64_t {
    ros::InitOptions options;
    options.domain = domain_id >= 65536u ? 0u : domain_id;
    return init_context("vlm_init", options);
  });
}

uint64_t vlm_init_with(const char* options_json) {
  return guard([&]() -> uint64_t {
    ros::InitOptions options;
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
      HandleTable::instance().invalidate_children(context);
      return;
    }
    // Under the context's lock, so no child is created meanwhile (creators hold it too).
    std::lock_guard lock((*ref)->mu);
    HandleTable::instance().invalidate_children(context);
    (void)remove<Context>(context);
  });
}

int32_t vlm_node(uint64_t context, const char* name, const char* node_namespace) {
  return guard([&]() -> int32_t {
    auto n = text_arg(name);
    auto ns = text_arg(node_namespace);
    if (!n || !ns) {
      set_error("vlm_node: null argument");
      return kFailed;
    }
    auto ctx = lock_context(context, "vlm_node");
    if (!ctx) return kFailed;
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

int32_t vlm_wait(const uint64_t* subscribers, size_t count, int32_t timeout_ms) {
  return guard([&]() -> int32_t {
    if (!subscribers || count == 0) return -1;
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    size_t n = std::min<size_t>(count, std::numeric_limits<int32_t>::max());
    const auto& signal = ros::subscriber_signal();
    while (true) {
      uint64_t seen = signal->generation();
      if (auto i = wait_pass(subscribers, n)) return *i;
      auto now = clock::now();
      if (now >= deadline) return -1;
      // Sleep at most 1 ms; a sample arriving on any subscriber ends the sleep early.
      signal->wait_until(seen, std::min(now + std::chrono::milliseconds(1), deadline));
    }
  });
}

}  // extern "C"
