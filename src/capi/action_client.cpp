// C functions of action loading and the action client.
#include <chrono>
#include <cstring>
#include <mutex>

#include "types/loaders.hpp"
#include "capi/action_objects.hpp"
#include "capi/context.hpp"
#include "capi/error.hpp"
#include "capi/type_objects.hpp"
#include "velmora/velmora.h"

using namespace vlm;
using namespace vlm::capi;

extern "C" {

// Resolves the action reference under the search roots and writes eight new type handles into
// out_types, so the caller must supply room for eight. It returns 0 on success and -1 with the
// error text set on a null argument or a failed load, and in those cases nothing is written to
// out_types.
int32_t vlm_action_load(const char* reference, const char* const* roots, size_t root_count, uint64_t* out_types) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_action_load";
    auto ref = text_arg(reference);
    if (!ref) {
      set_error(fn, "null reference");
      return -1;
    }
    if (!out_types) {
      set_error(fn, "null out pointer");
      return -1;
    }
    auto types = workspace::load_action_ref(collect_paths(roots, root_count), *ref);
    if (!types) {
      set_error(fn, types.error().text());
      return -1;
    }
    // The handles are created in the order of types->types, so each slot of out_types matches the
    // same position in the loaded action's type list.
    for (size_t i = 0; i < 8; ++i) out_types[i] = new_type_handle(types->types[i]);
    return 0;
  });
}

// Creates the client as a child of the context through create_action_endpoint and returns 0 when a
// text is null, the action fails to load, the context lookup fails or the client cannot be
// created.
uint64_t vlm_action_client(uint64_t context, const char* name, const char* reference, const char* const* roots,
                           size_t root_count) {
  return guard([&] {
    return create_action_endpoint<VlmActionClient, action::ActionClient>("vlm_action_client", context, name,
                                                                         reference, roots, root_count);
  });
}

int32_t vlm_action_client_free(uint64_t client) {
  return guard([&] { return free_handle<VlmActionClient>(client, "vlm_action_client_free"); });
}

// Returns a new type handle for the goal type, or 0 when the client handle cannot be looked up;
// the result and feedback functions below work the same way.
uint64_t vlm_action_goal_type(uint64_t client) {
  return guard([&] {
    return endpoint_type<VlmActionClient>(client, "vlm_action_goal_type",
                                          [](auto& a) -> const DynamicType& { return a.client.goal_type(); });
  });
}

uint64_t vlm_action_result_type(uint64_t client) {
  return guard([&] {
    return endpoint_type<VlmActionClient>(client, "vlm_action_result_type",
                                          [](auto& a) -> const DynamicType& { return a.client.result_type(); });
  });
}

uint64_t vlm_action_feedback_type(uint64_t client) {
  return guard([&] {
    return endpoint_type<VlmActionClient>(client, "vlm_action_feedback_type",
                                          [](auto& a) -> const DynamicType& { return a.client.feedback_type(); });
  });
}

// Returns 1 when send_goal produced a response, writing its 16-byte id and the accepted flag (1 or
// 0). It returns 0 with both outputs untouched when no response came, and a negative code on
// failure.
int32_t vlm_action_send_goal(uint64_t client, uint64_t goal, int32_t timeout_ms, uint8_t* goal_id,
                             uint8_t* accepted) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_action_send_goal";
    if (!goal_id || !accepted) {
      set_error(fn, "null out pointer");
      return -1;
    }
    // pin resolves the client and the goal message handle together, and its error value is already
    // the code to return.
    auto p = pin<VlmActionClient>(client, {goal}, fn);
    if (!p) return p.error();
    auto& ac = p->entity().client;
    MessageObject& m = p->message();
    // The message is compared to the goal type by DDS name before anything is sent, so a message
    // of another type costs no network traffic.
    if (m.dds_name != ac.goal_name()) {
      set_error(fn, "message type does not match the action goal type");
      return kTypeMismatch;
    }
    auto r = ac.send_goal(m.type, m.memory, std::chrono::milliseconds(timeout_ms));
    if (!r) {
      set_error(fn, r.error().text);
      return r.error().code;
    }
    if (!*r) return 0;
    // goal_id must point to at least 16 writable bytes.
    std::memcpy(goal_id, (*r)->id.bytes.data(), 16);
    *accepted = (*r)->accepted ? 1 : 0;
    return 1;
  });
}

// On 1 the result is decoded into the result message's memory and status holds the goal's final
// status. On 0, get_result gave no result and status is left as it was.
int32_t vlm_action_get_result(uint64_t client, const uint8_t* goal_id, uint64_t result, int32_t timeout_ms,
                              int8_t* status) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_action_get_result";
    if (!goal_id || !status) {
      set_error(fn, "null pointer");
      return -1;
    }
    auto p = pin<VlmActionClient>(client, {result}, fn);
    if (!p) return p.error();
    auto& ac = p->entity().client;
    MessageObject& m = p->message();
    if (m.dds_name != ac.result_name()) {
      set_error(fn, "message type does not match the action result type");
      return kTypeMismatch;
    }
    auto r = ac.get_result(action::GoalId::from(goal_id), m.type, m.memory,
                           std::chrono::milliseconds(timeout_ms));
    if (!r) {
      set_error(fn, r.error().text);
      return r.error().code;
    }
    if (!*r) return 0;
    *status = **r;
    return 1;
  });
}

// Takes at most one pending feedback into the feedback message; this call has no timeout.
int32_t vlm_action_poll_feedback(uint64_t client, uint64_t feedback, uint8_t* goal_id) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_action_poll_feedback";
    auto p = pin<VlmActionClient>(client, {feedback}, fn);
    if (!p) return p.error();
    auto& ac = p->entity().client;
    MessageObject& m = p->message();
    if (m.dds_name != ac.feedback_name()) {
      set_error(fn, "message type does not match the action feedback type");
      return kTypeMismatch;
    }
    auto r = ac.poll_feedback(m.type, m.memory);
    if (!r) {
      set_error(fn, r.error().text);
      return r.error().code;
    }
    if (!*r) return 0;
    // goal_id is optional here: when it is null the feedback is still taken, but its goal id is
    // not reported.
    if (goal_id) std::memcpy(goal_id, (*r)->bytes.data(), 16);
    return 1;
  });
}

// Asks the server to cancel one goal and writes the server's return code. It returns 1 when an
// answer arrived, 0 when none did, and a negative code on failure.
int32_t vlm_action_cancel_goal(uint64_t client, const uint8_t* goal_id, int32_t timeout_ms, int8_t* return_code) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_action_cancel_goal";
    if (!goal_id || !return_code) {
      set_error(fn, "null pointer");
      return -1;
    }
    auto c = lookup_or_report<VlmActionClient>(client, fn);
    if (!c) return -1;
    // The handle's mutex is held for the whole call, including the wait of up to timeout_ms, so
    // other calls on the same client wait until the cancel returns.
    std::lock_guard lock(c->mu);
    auto r = c->value.client.cancel_goal(action::GoalId::from(goal_id), std::chrono::milliseconds(timeout_ms));
    if (!r) {
      set_error(fn, r.error().text);
      return r.error().code;
    }
    if (!*r) return 0;
    *return_code = **r;
    return 1;
  });
}

// Returns 1 or 0 from server_ready, or -1 when the handle cannot be looked up.
int32_t vlm_action_server_ready(uint64_t client) {
  return guard([&]() -> int32_t {
    auto c = lookup_or_report<VlmActionClient>(client, "vlm_action_server_ready");
    if (!c) return -1;
    std::lock_guard lock(c->mu);
    return c->value.client.server_ready() ? 1 : 0;
  });
}

}  // extern "C"
