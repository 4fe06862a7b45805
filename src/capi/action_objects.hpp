// Payloads of action-client and action-server handles, and the helpers their C functions share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "action/client.hpp"
#include "action/server.hpp"
#include "capi/handles.hpp"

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

// The search roots of a path array: null array or count 0 is empty; null or non-UTF-8 entries skipped.
std::vector<std::filesystem::path> action_roots(const char* const* roots, size_t count);

// A new type handle (no parent) holding a copy of the type.
uint64_t new_type_handle(const DynamicType& type);

}  // namespace vlm::capi
