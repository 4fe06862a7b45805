/*
 * Implements ActionClient. create builds three raw service clients and a feedback subscriber from
 * the action's name and types, then stores the envelope types that later calls decode against.
 * send_goal wraps the encoded goal with a fresh identifier. get_result and poll_feedback decode an
 * envelope and move its payload into the caller's message through unwrap_nested. cancel_goal uses
 * the fixed-layout protocol messages. A missing answer comes back as an empty optional, and encode
 * or decode failures become ActionError values.
 */
#include "action/client.hpp"

#include <cstring>

#include "action/payload.hpp"
#include "ros/type_hashes.hpp"

namespace vlm::action {

namespace {

// Turns a caller's timeout into the wait given to RawClient::call: anything under one millisecond,
// negative values included, becomes zero, so -5ms and 0ms both give 0ns while 1000ms gives
// 1,000,000,000ns.
std::chrono::nanoseconds non_negative(std::chrono::milliseconds t) {
  return t.count() < 1 ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(t);
}

ActionError missing_field(std::string_view type, std::string_view field) {
  return {-1, "type " + std::string(type) + " has no field " + std::string(field)};
}

}  // namespace

std::expected<ActionClient, std::string> ActionClient::create(const ros::Dds& dds, std::string_view action_name,
                                                              const workspace::ActionTypes& types) {
  auto names = ActionNames::make(action_name);
  ros::announce_action(*dds.participant, types);
  ActionClient c;
  // Each step returns at its first failure; the partly built client is then destroyed, and its
  // optionals release the endpoints already created.
  auto sg = ros::RawClient::create(dds, names.send_goal,
                                   dds_type_name(types.send_goal_request()), dds_type_name(types.send_goal_response()));
  if (!sg) return std::unexpected("send_goal client: " + sg.error());
  c.send_goal_.emplace(std::move(*sg));
  auto gr = ros::RawClient::create(dds, names.get_result,
                                   dds_type_name(types.get_result_request()), dds_type_name(types.get_result_response()));
  if (!gr) return std::unexpected("get_result client: " + gr.error());
  c.get_result_.emplace(std::move(*gr));
  // The cancel service uses fixed type names rather than names from types, matching the
  // hand-written CancelGoalRequest and CancelGoalResponse encoders.
  auto cg = ros::RawClient::create(dds, names.cancel_goal, kCancelGoalRequestType,
                                   kCancelGoalResponseType);
  if (!cg) return std::unexpected("cancel_goal client: " + cg.error());
  c.cancel_goal_.emplace(std::move(*cg));
  auto fb = ros::RawDdsSubscriber::with_policies(dds.participant, names.feedback,
                                                 dds_type_name(types.feedback_message()),
                                                 ros::QosProfile::default_preset().policies());
  if (!fb) return std::unexpected("feedback subscriber: " + fb.error());
  c.feedback_sub_.emplace(std::move(*fb));
  c.set_payload_types(types);
  c.get_result_response_ = types.get_result_response();
  c.feedback_message_ = types.feedback_message();
  return c;
}

ActionResult<std::optional<ActionClient::SentGoal>> ActionClient::send_goal(const DynamicType& goal_type,
                                                                            const void* goal,
                                                                            std::chrono::milliseconds timeout) {
  GoalId id = GoalId::generate();
  auto encoded = goal_type.encode(goal);
  if (!encoded) return std::unexpected(ActionError{-6, "encode failed: " + encoded.error().text()});
  // The identifier is spliced in after the goal encoding's four-byte header, so the request holds
  // the identifier first and the goal fields after.
  auto request = send_goal_request(id, *encoded);
  auto reply = send_goal_->call(request, non_negative(timeout));
  // No reply within the timeout is not an error: the result is an empty optional and the new
  // identifier is not returned.
  if (!reply) return std::optional<SentGoal>{};
  const auto& bytes = **reply;
  // The byte after the four-byte header is read as the accepted flag; a reply of four bytes or
  // fewer counts as rejected rather than as a decode error.
  bool accepted = bytes.size() >= 5 && bytes[4] != 0;
  return std::optional<SentGoal>(SentGoal{id, accepted});
}

ActionResult<std::optional<int8_t>> ActionClient::get_result(const GoalId& id, const DynamicType& result_type,
                                                             void* result, std::chrono::milliseconds timeout) {
  // Offsets are looked up before sending, so an envelope type without these fields fails with code
  // -1 and no request goes out.
  auto status_at = get_result_response_.field_offset("status");
  auto result_at = get_result_response_.field_offset("result");
  if (!status_at || !result_at) return std::unexpected(missing_field(get_result_response_.root().text(), "status/result"));
  auto reply = get_result_->call(get_result_request(id), non_negative(timeout));
  if (!reply) return std::optional<int8_t>{};
  // unwrap_nested_response: decode the whole response, then move its result out.
  auto response = Instance::decoded(get_result_response_, **reply);
  if (!response) return std::unexpected(ActionError{-7, "decode failed: " + response.error().text()});
  int8_t status;
  std::memcpy(&status, response->at(*status_at), 1);
  // result_ is the payload type taken from the action; unwrap_nested moves the result field into
  // the caller's message and zeroes it, so the envelope's destructor finalises nothing the caller
  // now owns.
  if (auto moved = unwrap_nested(result_, response->at(*result_at), result_type, result); !moved)
    return std::unexpected(ActionError{-7, "decode failed: " + moved.error().text()});
  return std::optional<int8_t>(status);
}

ActionResult<std::optional<GoalId>> ActionClient::poll_feedback(const DynamicType& feedback_type, void* feedback) {
  auto id_at = feedback_message_.field_offset("goal_id");
  auto fb_at = feedback_message_.field_offset("feedback");
  if (!id_at || !fb_at) return std::unexpected(missing_field(feedback_message_.root().text(), "goal_id/feedback"));
  // take consumes the sample, so one that then fails to decode is gone and the next poll moves on.
  auto sample = feedback_sub_->take();
  if (!sample) return std::optional<GoalId>{};
  auto msg = Instance::decoded(feedback_message_, *sample->payload);
  if (!msg) return std::unexpected(ActionError{-7, "decode failed: " + msg.error().text()});
  GoalId id = GoalId::from(msg->at(*id_at));
  if (auto moved = unwrap_nested(feedback_, msg->at(*fb_at), feedback_type, feedback); !moved)
    return std::unexpected(ActionError{-7, "decode failed: " + moved.error().text()});
  return std::optional<GoalId>(id);
}

ActionResult<std::optional<int8_t>> ActionClient::cancel_goal(const GoalId& id, std::chrono::milliseconds timeout) {
  CancelGoalRequest request{GoalInfoMsg::make(id, now_ns())};
  auto reply = cancel_goal_->call(request.to_cdr(), non_negative(timeout));
  if (!reply) return std::optional<int8_t>{};
  auto response = CancelGoalResponse::from_cdr(**reply);
  // This error carries no detail from the decoder, unlike the other decode failures.
  if (!response) return std::unexpected(ActionError{-7, "decode failed"});
  return std::optional<int8_t>(response->return_code);
}

bool ActionClient::server_ready() {
  // Poll all three so each keeps its matched counts current.
  bool a = send_goal_->server_is_ready();
  bool b = get_result_->server_is_ready();
  bool c = cancel_goal_->server_is_ready();
  return a && b && c;
}

}  // namespace vlm::action
