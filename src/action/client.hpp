// The client side of a ROS 2 action: one request per call on the action's services, feedback from
// the feedback topic. No per-goal state is kept; identifiers, results and feedback live in the
// caller's messages.
//
//   auto c = ActionClient::create(dds, "/fibonacci", types);
//   auto sent = c->send_goal(goal_type, goal_mem, 1000ms);      // {id, accepted} or nullopt
//   auto status = c->get_result(sent->id, result_type, result_mem, 5000ms);
//
// Not locked: use one object from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "action/payload.hpp"
#include "action/protocol.hpp"
#include "ros/client.hpp"
#include "ros/dds.hpp"
#include "ros/raw.hpp"
#include "types/dynamic.hpp"
#include "types/loaders.hpp"

namespace vlm::action {

// A failed action call: the C status code (-1, -6 or -7) and the text after the function's name.
struct ActionError {
  int32_t code = -1;
  std::string text;
};

template <class T>
using ActionResult = std::expected<T, ActionError>;

class ActionClient : public PayloadTypes {
 public:
  // The three service clients, then the feedback subscriber. Errors name the endpoint and the step.
  static std::expected<ActionClient, std::string> create(const ros::Dds& dds, std::string_view action_name,
                                                         const workspace::ActionTypes& types);

  struct SentGoal {
    GoalId id;
    bool accepted = false;
  };
  // Encodes the goal (a message of `goal_type`), sends it under a new identifier and waits for the
  // answer. nullopt: no answer in time (the identifier is lost).
  ActionResult<std::optional<SentGoal>> send_goal(const DynamicType& goal_type, const void* goal,
                                                  std::chrono::milliseconds timeout);

  // Asks for a goal's result and waits. On an answer the result moves into `result` (a message of
  // `result_type`, finalised first) and the status is returned; nothing is touched on failure.
  ActionResult<std::optional<int8_t>> get_result(const GoalId& id, const DynamicType& result_type, void* result,
                                                 std::chrono::milliseconds timeout);

  // Takes the next feedback of any goal into `feedback` and returns its goal identifier; nullopt
  // when none is waiting. A sample that fails to decode is consumed.
  ActionResult<std::optional<GoalId>> poll_feedback(const DynamicType& feedback_type, void* feedback);

  // Requests cancellation (stamped now) and returns the server's return code; nullopt without an
  // answer in time.
  ActionResult<std::optional<int8_t>> cancel_goal(const GoalId& id, std::chrono::milliseconds timeout);

  // True when all three services have a matched server.
  bool server_ready();

  // The feedback reader: what poll_feedback takes.
  ros::WaitSource wait_source() const { return feedback_sub_->wait_source(); }


 private:
  ActionClient() = default;

  std::optional<ros::RawClient> send_goal_;
  std::optional<ros::RawClient> get_result_;
  std::optional<ros::RawClient> cancel_goal_;
  std::optional<ros::RawDdsSubscriber> feedback_sub_;
  DynamicType get_result_response_, feedback_message_;
};

}  // namespace vlm::action
