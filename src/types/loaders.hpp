// Loading dynamic types by type reference under search roots, or from explicit definition files.
#pragma once

#include <array>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "types/dynamic.hpp"
#include "types/search.hpp"

namespace vlm::workspace {

// An action's identity and its eight message types: goal, result, feedback, send-goal request,
// send-goal response, get-result request, get-result response, feedback message.
struct ActionTypes {
  MsgId id;
  std::array<DynamicType, 8> types;

  const DynamicType& goal() const { return types[0]; }
  const DynamicType& result() const { return types[1]; }
  const DynamicType& feedback() const { return types[2]; }
  const DynamicType& send_goal_request() const { return types[3]; }
  const DynamicType& send_goal_response() const { return types[4]; }
  const DynamicType& get_result_request() const { return types[5]; }
  const DynamicType& get_result_response() const { return types[6]; }
  const DynamicType& feedback_message() const { return types[7]; }
};

using ServiceTypes = std::pair<DynamicType, DynamicType>;  // request, response

// By reference under roots; failures carry the ResolveRefError text (a DynError's text when a
// requested message is missing from the program, e.g. a msg reference naming a service file).
std::expected<DynamicType, ResolveRefError> load_message_ref(std::span<const fs::path> roots, std::string_view reference);
std::expected<ServiceTypes, ResolveRefError> load_service_ref(std::span<const fs::path> roots, std::string_view reference);
std::expected<ActionTypes, ResolveRefError> load_action_ref(std::span<const fs::path> roots, std::string_view reference);

// From explicit files: the file plus further files holding every non-built-in message referred to.
std::expected<DynamicType, LoadError> load_message(const fs::path& path, std::span<const fs::path> includes);
std::expected<ServiceTypes, LoadError> load_service(const fs::path& path, std::span<const fs::path> includes);

}  // namespace vlm::workspace
