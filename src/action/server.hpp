// The server side of a ROS 2 action, driven by the caller: goals are pulled one at a time (and
// accepted), cancel and result requests are answered when the caller spins, and the whole goal
// table is published on the status topic after every change. A goal is forgotten the result
// timeout after it ended (and leaves the status array); a result request for a goal not in the
// table is answered at once with status 0 (unknown), as rclcpp does.
//
//   auto s = ActionServer::create(dds, "/fibonacci", types);
//   if (auto id = s->take_goal(goal_type, goal_mem); id && *id) { ... s->finish(**id, 4, result_type, res); }
//   s->spin();
//
// Not locked: use one object from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "action/client.hpp"
#include "action/payload.hpp"
#include "action/protocol.hpp"
#include "ros/dds.hpp"
#include "ros/raw.hpp"
#include "ros/service.hpp"
#include "types/dynamic.hpp"

namespace vlm::action {

struct GoalState {
  std::optional<std::vector<uint8_t>> result;  // complete CDR of the GetResult_Response, once finished
  bool cancel_requested = false;
  uint8_t status = kStatusExecuting;
  std::optional<std::chrono::steady_clock::time_point> ended;  // when finish() stored the result
};

struct GoalEntry {
  GoalId id;
  GoalState state;
};

class ActionServer : public PayloadTypes {
 public:
  // rclcpp's default result timeout.
  static constexpr std::chrono::seconds kDefaultResultTimeout{15 * 60};
  // Result requests parked for unfinished goals; beyond it the oldest is dropped unanswered.
  static constexpr size_t kDefaultMaxWaitingResults = 4096;

  // The three services, then the feedback and status publishers. Errors name the endpoint and step.
  static std::expected<ActionServer, std::string> create(const ros::Dds& dds, std::string_view action_name,
                                                         const workspace::ActionTypes& types);

  // Takes one goal request, moves its goal into `goal` (a message of `goal_type`), accepts it,
  // records it as executing and publishes the status. nullopt when no request is waiting. A request
  // that fails (decode, encode of the answer) is consumed without an answer.
  ActionResult<std::optional<GoalId>> take_goal(const DynamicType& goal_type, void* goal);

  // Forgets the goals that ended a result timeout ago, answers every waiting cancel request, then
  // every waiting result request (or parks it until the goal is finished).
  void spin();

  // Answers the waiting cancel requests, then reports the goal's cancel flag; nullopt for an
  // identifier not in the table.
  std::optional<bool> cancel_requested(const GoalId& id);

  // Publishes a FeedbackMessage with a deep copy of `feedback` (a message of `feedback_type`).
  ActionResult<void> publish_feedback(const GoalId& id, const DynamicType& feedback_type, const void* feedback);

  // Stores the status (any value) and an encoded response holding a deep copy of `result`, answers
  // every waiting result request of the goal and publishes the status.
  ActionResult<void> finish(const GoalId& id, uint8_t status, const DynamicType& result_type, const void* result);

  // The goal, cancel and result request readers: anything for take_goal or spin.
  std::vector<ros::WaitSource> wait_sources() const {
    return {send_goal_->endpoints().wait_source(), cancel_goal_->endpoints().wait_source(),
            get_result_->endpoints().wait_source()};
  }

  const std::vector<GoalEntry>& goals() const { return goals_; }
  size_t waiting_results() const { return waiting_.size(); }

  void set_result_timeout(std::chrono::nanoseconds t) { result_timeout_ = t; }
  void set_max_waiting_results(size_t n) { max_waiting_ = n < 1 ? 1 : n; }
  // request_dropped with the result and other requests dropped unanswered since the last call.
  std::vector<ros::QosEvent> poll_events();


 private:
  struct WaitingResult {
    GoalId id;
    uint64_t token = 0;
  };

  ActionServer() = default;
  GoalEntry* find(const GoalId& id);
  void expire();
  void serve_cancel();
  void publish_status();

  std::optional<ros::RawService> send_goal_;
  std::optional<ros::RawService> get_result_;
  std::optional<ros::RawService> cancel_goal_;
  std::optional<ros::RawDdsPublisher> feedback_pub_;
  std::optional<ros::RawDdsPublisher> status_pub_;
  DynamicType send_goal_request_, send_goal_response_, get_result_response_, feedback_message_;
  std::string feedback_message_name_;
  std::optional<std::vector<uint8_t>> unknown_result_;  // the answer for an unknown goal, made once
  std::vector<GoalEntry> goals_;
  std::vector<WaitingResult> waiting_;  // oldest first
  std::chrono::nanoseconds result_timeout_ = kDefaultResultTimeout;
  size_t max_waiting_ = kDefaultMaxWaitingResults;
  int32_t dropped_results_ = 0;
};

}  // namespace vlm::action
