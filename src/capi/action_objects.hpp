// Payloads of action-client and action-server handles, and the helpers their C functions share.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "action/client.hpp"
#include "action/server.hpp"
#include "capi/context.hpp"
#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "capi/type_objects.hpp"
#include "capi/wait.hpp"
#include "types/loaders.hpp"

namespace vlm::capi {

struct VlmActionClient {
  static constexpr Kind kKind = Kind::action_client;
  explicit VlmActionClient(action::ActionClient c) : client(std::move(c)) {}
  action::ActionClient client;
};

struct VlmActionServer {
  static constexpr Kind kKind = Kind::action_server;
  explicit VlmActionServer(action::ActionServer s) : server(std::move(s)) {}
  action::ActionServer server;
};

// A client is ready with feedback to take, a server with a goal, cancel or result request to serve.
[[maybe_unused]] inline const bool action_waits_registered =
    register_wait_kind<VlmActionClient, [](const VlmActionClient& c, auto& out) {
      out.push_back(c.client.wait_source());
    }>() &&
    register_wait_kind<VlmActionServer, [](const VlmActionServer& s, auto& out) {
      for (auto& source : s.server.wait_sources()) out.push_back(std::move(source));
    }>();

// The body of vlm_action_client and vlm_action_server: checks the texts, resolves the action under
// the roots, and creates the endpoint (`Endpoint::create`) as a child of the context.
template <class Payload, class Endpoint>
uint64_t create_action_endpoint(std::string_view function, uint64_t context, const char* name,
                                const char* reference, const char* const* roots, size_t root_count) {
  auto action_name = text_arg(name);
  auto ref = text_arg(reference);
  if (!action_name || !ref) {
    set_error(function, "null argument");
    return 0;
  }
  auto types = workspace::load_action_ref(collect_paths(roots, root_count), *ref);
  if (!types) {
    set_error(function, types.error().text());
    return 0;
  }
  auto ctx = lock_context(context, function);
  if (!ctx) return 0;
  auto endpoint = Endpoint::create((*ctx)->dds, *action_name, *types);
  if (!endpoint) {
    set_error(function, endpoint.error());
    return 0;
  }
  return make_handle<Payload>(context, std::move(*endpoint));
}

// A new type handle with a copy of one of an endpoint's types (`pick(endpoint)`).
template <class Payload, class Pick>
uint64_t endpoint_type(uint64_t handle, std::string_view function, Pick pick) {
  auto ref = lookup_or_report<Payload>(handle, function);
  if (!ref) return 0;
  std::lock_guard lock(ref->mu);
  return new_type_handle(pick(ref->value));
}

}  // namespace vlm::capi
