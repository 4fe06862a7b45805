// C functions of the action server.
#include <cstring>
#include <mutex>

#include "types/loaders.hpp"
#include "capi/action_objects.hpp"
#include "capi/context.hpp"
#include "capi/error.hpp"
#include "capi/type_objects.hpp"
#include "ros/qos.hpp"
#include "velmora/velmora.h"

using namespace vlm;
using namespace vlm::capi;

extern "C" {

// Creates the server as a child of the context through create_action_endpoint. It returns 0 when a
// text is null, the action fails to load, the context lookup fails or the server cannot be
// created.
uint64_t vlm_action_server(uint64_t context, const char* name, const char* reference, const char* const* roots,
                           size_t root_count) {
  return guard([&] {
    return create_action_endpoint<VlmActionServer, action::ActionServer>("vlm_action_server", context, name,
                                                                         reference, roots, root_count);
  });
}

int32_t vlm_action_server_free(uint64_t server) {
  return guard([&] { return free_handle<VlmActionServer>(server, "vlm_action_server_free"); });
}

// Returns a new type handle for the goal type, or 0 when the server handle cannot be looked up;
// the result and feedback functions below work the same way.
uint64_t vlm_action_server_goal_type(uint64_t server) {
  return guard([&] {
    return endpoint_type<VlmActionServer>(server, "vlm_action_server_goal_type",
                                          [](auto& a) -> const DynamicType& { return a.server.goal_type(); });
  });
}

uint64_t vlm_action_server_result_type(uint64_t server) {
  return guard([&] {
    return endpoint_type<VlmActionServer>(server, "vlm_action_server_result_type",
                                          [](auto& a) -> const DynamicType& { return a.server.result_type(); });
  });
}

uint64_t vlm_action_server_feedback_type(uint64_t server) {
  return guard([&] {
    return endpoint_type<VlmActionServer>(server, "vlm_action_server_feedback_type",
                                          [](auto& a) -> const DynamicType& { return a.server.feedback_type(); });
  });
}

// Returns 1 when take_goal delivered a goal, decoding it into the goal message and writing its
// 16-byte id into goal_id. It returns 0 when no goal was taken and a negative code on failure.
int32_t vlm_action_server_take_goal(uint64_t server, uint64_t goal, uint8_t* goal_id) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_action_server_take_goal";
    if (!goal_id) {
      set_error(fn, "null out pointer");
      return -1;
    }
    auto p = pin<VlmActionServer>(server, {goal}, fn);
    if (!p) return p.error();
    auto& as = p->entity().server;
    MessageObject& m = p->message();
    // The message is compared by DDS name, so a result or feedback message passed by mistake fails
    // here before anything is taken.
    if (m.dds_name != as.goal_name()) {
      set_error(fn, "message type does not match the action goal type");
      return kTypeMismatch;
    }
    auto r = as.take_goal(m.type, m.memory);
    if (!r) {
      set_error(fn, r.error().text);
      return r.error().code;
    }
    if (!*r) return 0;
    std::memcpy(goal_id, (*r)->bytes.data(), 16);
    return 1;
  });
}

// Runs one spin of the server under the handle's mutex and returns 0 whenever the handle is found;
// spin itself reports no failure to this function.
int32_t vlm_action_server_spin(uint64_t server) {
  return guard([&]() -> int32_t {
    auto s = lookup_or_report<VlmActionServer>(server, "vlm_action_server_spin");
    if (!s) return -1;
    std::lock_guard lock(s->mu);
    s->value.server.spin();
    return 0;
  });
}

// Returns the polled server events as JSON text from return_text, or null when the handle cannot
// be looked up.
char* vlm_action_server_events(uint64_t server) {
  return guard([&]() -> char* {
    auto s = lookup_or_report<VlmActionServer>(server, "vlm_action_server_events");
    if (!s) return nullptr;
    std::lock_guard lock(s->mu);
    return return_text(ros::events_json(s->value.server.poll_events()));
  });
}

// Returns 1 when a cancel has been requested for the goal, 0 when not, and -1 both for a bad
// handle and for an error result from the server's cancel_requested.
int32_t vlm_action_server_cancel_requested(uint64_t server, const uint8_t* goal_id) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_action_server_cancel_requested";
    if (!goal_id) {
      set_error(fn, "null goal id");
      return -1;
    }
    auto s = lookup_or_report<VlmActionServer>(server, fn);
    if (!s) return -1;
    std::lock_guard lock(s->mu);
    auto r = s->value.server.cancel_requested(action::GoalId::from(goal_id));
    if (!r) return -1;
    return *r ? 1 : 0;
  });
}

// Publishes the feedback message for one goal after checking its type against the feedback type.
// It returns 0 on success and the pin, mismatch or publish code otherwise.
int32_t vlm_action_server_publish_feedback(uint64_t server, const uint8_t* goal_id, uint64_t feedback) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_action_server_publish_feedback";
    if (!goal_id) {
      set_error(fn, "null goal id");
      return -1;
    }
    auto p = pin<VlmActionServer>(server, {feedback}, fn);
    if (!p) return p.error();
    auto& as = p->entity().server;
    MessageObject& m = p->message();
    if (m.dds_name != as.feedback_name()) {
      set_error(fn, "message type does not match the feedback type");
      return kTypeMismatch;
    }
    auto r = as.publish_feedback(action::GoalId::from(goal_id), m.type, m.memory);
    if (!r) {
      set_error(fn, r.error().text);
      return r.error().code;
    }
    return 0;
  });
}

// Ends a goal with the given status and the result message, after checking the result type.
int32_t vlm_action_server_finish(uint64_t server, const uint8_t* goal_id, int32_t status, uint64_t result) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_action_server_finish";
    if (!goal_id) {
      set_error(fn, "null goal id");
      return -1;
    }
    auto p = pin<VlmActionServer>(server, {result}, fn);
    if (!p) return p.error();
    auto& as = p->entity().server;
    MessageObject& m = p->message();
    if (m.dds_name != as.result_name()) {
      set_error(fn, "message type does not match the action result type");
      return kTypeMismatch;
    }
    // Only the low 8 bits of status are sent, so 4 stays 4, 260 becomes 4 and -1 becomes 255.
    auto r = as.finish(action::GoalId::from(goal_id), static_cast<uint8_t>(status & 0xff), m.type,
                       m.memory);
    if (!r) {
      set_error(fn, r.error().text);
      return r.error().code;
    }
    return 0;
  });
}

}  // extern "C"
