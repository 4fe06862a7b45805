// What both ends of a ROS 2 action agree on: endpoint names and types, goal identifiers, and the
// wire codecs of the action_msgs bookkeeping messages (goal info, status, status array, cancel).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/cdr.hpp"

namespace vlm::action {

// The five endpoint names of an action (trailing slashes of the action name removed).
struct ActionNames {
  std::string send_goal;    // service
  std::string get_result;   // service
  std::string cancel_goal;  // service
  std::string feedback;     // topic
  std::string status;       // topic

  static ActionNames make(std::string_view action_name);
};

// Fixed DDS type names of the cancel service and the status topic.
inline constexpr std::string_view kCancelGoalRequestType = "action_msgs::srv::dds_::CancelGoal_Request_";
inline constexpr std::string_view kCancelGoalResponseType = "action_msgs::srv::dds_::CancelGoal_Response_";
inline constexpr std::string_view kGoalStatusArrayType = "action_msgs::msg::dds_::GoalStatusArray_";

// Depths of the two action topics (both reliable; status is transient local).
inline constexpr int32_t kFeedbackDepth = 10;
inline constexpr int32_t kStatusDepth = 1;

// Goal status codes (action_msgs/GoalStatus).
enum GoalStatusCode : int8_t {
  kStatusUnknown = 0,
  kStatusAccepted = 1,
  kStatusExecuting = 2,
  kStatusCanceling = 3,
  kStatusSucceeded = 4,
  kStatusCanceled = 5,
  kStatusAborted = 6,
};

inline bool is_terminal(uint8_t status) {
  return status == kStatusSucceeded || status == kStatusCanceled || status == kStatusAborted;
}

// Cancel return codes (action_msgs/CancelGoal).
enum CancelReturnCode : int8_t {
  kCancelNone = 0,
  kCancelRejected = 1,
  kCancelUnknownGoal = 2,
  kCancelGoalTerminated = 3,
};

// 16 bytes: nanoseconds since the epoch, then a process-wide counter (both little-endian u64).
struct GoalId {
  std::array<uint8_t, 16> bytes{};

  static GoalId generate();
  static GoalId from(const uint8_t* p) {
    GoalId id;
    for (size_t i = 0; i < 16; ++i) id.bytes[i] = p[i];
    return id;
  }
  bool is_zero() const {
    for (uint8_t b : bytes)
      if (b != 0) return false;
    return true;
  }
  friend bool operator==(const GoalId&, const GoalId&) = default;
};

// Nanoseconds since the Unix epoch, saturated to [0, 2^63 - 1].
int64_t now_ns();

struct GoalInfoMsg {
  GoalId goal_id;
  int32_t sec = 0;
  uint32_t nanosec = 0;

  // Seconds are floor(ns / 1e9) saturated to int32; nanoseconds the non-negative remainder.
  static GoalInfoMsg make(const GoalId& id, int64_t stamp_ns);
  friend bool operator==(const GoalInfoMsg&, const GoalInfoMsg&) = default;
};

struct GoalStatusMsg {
  GoalInfoMsg goal_info;
  int8_t status = 0;

  static GoalStatusMsg make(const GoalId& id, int64_t stamp_ns, int8_t status);
  friend bool operator==(const GoalStatusMsg&, const GoalStatusMsg&) = default;
};

struct GoalStatusArrayMsg {
  std::vector<GoalStatusMsg> status_list;

  std::vector<uint8_t> to_cdr(bool big_endian = false) const;
  static cdr::Result<GoalStatusArrayMsg> from_cdr(std::span<const uint8_t> bytes);
};

struct CancelGoalRequest {
  GoalInfoMsg goal_info;

  std::vector<uint8_t> to_cdr(bool big_endian = false) const;
  static cdr::Result<CancelGoalRequest> from_cdr(std::span<const uint8_t> bytes);
};

struct CancelGoalResponse {
  int8_t return_code = 0;
  std::vector<GoalInfoMsg> goals_canceling;

  std::vector<uint8_t> to_cdr(bool big_endian = false) const;
  // Needs at least 12 bytes; a count larger than the bytes that follow it fails.
  static cdr::Result<CancelGoalResponse> from_cdr(std::span<const uint8_t> bytes);
};

// SendGoal request: the goal's own encoding with the 16 identifier bytes put between its header
// and its payload (every goal field keeps its alignment, since 16 is a multiple of 8).
std::vector<uint8_t> send_goal_request(const GoalId& id, std::span<const uint8_t> goal_cdr);

// GetResult request: 00 01 00 00 and the 16 identifier bytes.
std::vector<uint8_t> get_result_request(const GoalId& id);

}  // namespace vlm::action
