/*
 * Implements the action server declared alongside it. create opens three services and two
 * publishers, and take_goal and spin pull requests from those services. finish, serve_cancel and
 * expire change the goal table, and each of them (take_goal too) calls publish_status to
 * rebroadcast the whole table. Goals live in a vector searched linearly by identifier, and result
 * requests for unfinished goals wait in waiting_ until finish answers them or the cap drops the
 * oldest. Payloads are built with Instance over the DynamicType layouts that create stores. Error
 * codes are -1 for a missing field or unknown goal, -6 for encode and -7 for decode.
 */
#include "action/server.hpp"

#include <algorithm>
#include <cstring>

#include "action/payload.hpp"
#include "ros/type_hashes.hpp"

namespace vlm::action {

namespace {

// Error -1 for a layout that lacks a field the protocol needs; the text carries the type's root
// name and the field name or names.
ActionError missing_field(const DynamicType& type, std::string_view field) {
  return {-1, "type " + type.root().text() + " has no field " + std::string(field)};
}

// Maps an inject_nested failure to -6 when re-encoding failed and -7 when decoding failed, the
// same codes the inline errors use.
ActionError inject_error(const InjectError& e) {
  if (e.encode) return {-6, "action payload re-encode failed: " + e.error.text()};
  return {-7, "action payload decode failed: " + e.error.text()};
}

}  // namespace

std::expected<ActionServer, std::string> ActionServer::create(const ros::Dds& dds, std::string_view action_name,
                                                              const workspace::ActionTypes& types) {
  auto names = ActionNames::make(action_name);
  ros::announce_action(*dds.participant, types);
  ActionServer s;
  // Endpoints are created in turn and the first failure returns at once, destroying the partly
  // built server together with the endpoints it already holds.
  auto sg = ros::RawService::create(dds, names.send_goal,
                                    dds_type_name(types.send_goal_request()), dds_type_name(types.send_goal_response()));
  if (!sg) return std::unexpected("send_goal service: " + sg.error());
  s.send_goal_.emplace(std::move(*sg));
  auto gr = ros::RawService::create(dds, names.get_result,
                                    dds_type_name(types.get_result_request()), dds_type_name(types.get_result_response()));
  if (!gr) return std::unexpected("get_result service: " + gr.error());
  s.get_result_.emplace(std::move(*gr));
  auto cg = ros::RawService::create(dds, names.cancel_goal, kCancelGoalRequestType,
                                    kCancelGoalResponseType);
  if (!cg) return std::unexpected("cancel_goal service: " + cg.error());
  s.cancel_goal_.emplace(std::move(*cg));
  // Feedback uses the default profile; status uses the latched profile so a late subscriber still
  // receives the last published table.
  auto fb = ros::RawDdsPublisher::with_policies(dds.participant, names.feedback, dds_type_name(types.feedback_message()),
                                                ros::QosProfile::default_preset().policies());
  if (!fb) return std::unexpected("feedback publisher: " + fb.error());
  s.feedback_pub_.emplace(std::move(*fb));
  auto st = ros::RawDdsPublisher::with_policies(dds.participant, names.status, kGoalStatusArrayType,
                                                ros::QosProfile::latched().policies());
  if (!st) return std::unexpected("status publisher: " + st.error());
  s.status_pub_.emplace(std::move(*st));
  // The layouts are copied into the server so later calls can look up field offsets without the
  // ActionTypes object.
  s.set_payload_types(types);
  s.feedback_message_name_ = dds_type_name(types.feedback_message());
  s.send_goal_request_ = types.send_goal_request();
  s.send_goal_response_ = types.send_goal_response();
  s.get_result_response_ = types.get_result_response();
  s.feedback_message_ = types.feedback_message();
  return s;
}

GoalEntry* ActionServer::find(const GoalId& id) {
  for (auto& g : goals_)
    if (g.id == id) return &g;
  return nullptr;
}

ActionResult<std::optional<GoalId>> ActionServer::take_goal(const DynamicType& goal_type, void* goal) {
  // Offsets are resolved by name on every call; a layout lacking them fails before any request is
  // taken, so no request is consumed.
  auto id_at = send_goal_request_.field_offset("goal_id");
  auto goal_at = send_goal_request_.field_offset("goal");
  auto accepted_at = send_goal_response_.field_offset("accepted");
  if (!id_at || !goal_at) return std::unexpected(missing_field(send_goal_request_, "goal_id/goal"));
  if (!accepted_at) return std::unexpected(missing_field(send_goal_response_, "accepted"));

  // Expired goals are removed first, so the status published for a new goal no longer lists them.
  expire();
  auto request = send_goal_->take_request();
  if (!request) return std::optional<GoalId>{};
  // Until the reply is sent, a failure leaves the request unanswered.
  auto drop = [&] { send_goal_->drop_request(request->token); };

  auto decoded = Instance::decoded(send_goal_request_, *request->payload);
  if (!decoded) {
    drop();
    return std::unexpected(ActionError{-7, "decode failed: " + decoded.error().text()});
  }
  // The identifier is the raw 16 bytes at the goal_id offset of the decoded request.
  GoalId id = GoalId::from(decoded->at(*id_at));

  auto response = Instance::zeroed(send_goal_response_);
  if (!response) {
    drop();
    return std::unexpected(ActionError{-6, "encode failed: " + response.error().text()});
  }
  *response->at(*accepted_at) = 1;
  auto reply = send_goal_response_.encode(response->get());
  if (!reply) {
    drop();
    return std::unexpected(ActionError{-6, "encode failed: " + reply.error().text()});
  }

  // The goal reaches the caller's memory only after the reply has encoded, and the reply is sent
  // only after this succeeds, so an accepted goal has always been handed over.
  if (auto moved = unwrap_nested(goal_, decoded->at(*goal_at), goal_type, goal); !moved) {
    drop();
    return std::unexpected(ActionError{-7, "decode failed: " + moved.error().text()});
  }
  send_goal_->send_reply(request->token, *reply);
  // A new goal starts as executing (the GoalState default), never as accepted.
  goals_.push_back({id, GoalState{}});
  publish_status();
  return std::optional<GoalId>(id);
}

void ActionServer::serve_cancel() {
  // Drains every queued cancel request; each gets an answer, and one that fails to decode is
  // answered with kCancelRejected and no goals.
  while (auto request = cancel_goal_->take_request()) {
    CancelGoalResponse response{kCancelRejected, {}};
    auto decoded = CancelGoalRequest::from_cdr(*request->payload);
    if (decoded) {
      int64_t now = now_ns();
      const GoalId& wanted = decoded->goal_info.goal_id;
      // An all-zero identifier matches every goal and the request's stamp is not consulted.
      // Terminal goals are skipped, so cancelling only finished goals yields rejected, while a
      // goal already canceling is listed again.
      bool all = wanted.is_zero();
      for (auto& g : goals_) {
        if (is_terminal(g.state.status) || !(all || g.id == wanted)) continue;
        g.state.cancel_requested = true;
        g.state.status = kStatusCanceling;
        response.goals_canceling.push_back(GoalInfoMsg::make(g.id, now));
      }
      // kCancelNone only when at least one goal moved to canceling; an identifier not in the table
      // leaves kCancelRejected.
      if (!response.goals_canceling.empty()) response.return_code = kCancelNone;
    }
    cancel_goal_->send_reply(request->token, response.to_cdr());
    // Status is republished after any decoded request while goals exist, even if nothing changed.
    if (decoded && !goals_.empty()) publish_status();
  }
}

void ActionServer::expire() {
  const auto now = std::chrono::steady_clock::now();
  const auto before = goals_.size();
  // Only goals stamped by finish can expire, once result_timeout_ has passed; with the default 15
  // minutes, a goal finished at t goes at the first expire at or after t + 15 min.
  std::erase_if(goals_, [&](const GoalEntry& g) { return g.state.ended && now - *g.state.ended >= result_timeout_; });
  if (goals_.size() != before) publish_status();
}

void ActionServer::spin() {
  expire();
  serve_cancel();
  while (auto request = get_result_->take_request()) {
    const auto& bytes = *request->payload;
    // A GetResult request is a 4-byte encapsulation header followed by the 16 identifier bytes, so
    // anything under 20 bytes is dropped unanswered.
    if (bytes.size() < 20) {
      get_result_->drop_request(request->token);
      continue;
    }
    GoalId id = GoalId::from(bytes.data() + 4);
    GoalEntry* g = find(id);
    // A finished goal gets its stored response, a goal not in the table gets the shared unknown
    // answer, and a running goal is parked.
    if (g && g->state.result) {
      get_result_->send_reply(request->token, *g->state.result);
    } else if (!g) {
      // Never accepted or already forgotten: status unknown with a default result.
      if (!unknown_result_) {
        // Built on first need from the response type's defaults; if any step fails the cache stays
        // empty, the request is dropped and the next unknown request tries again.
        auto response = Instance::zeroed(get_result_response_);
        if (response && get_result_response_.init_default(response->get())) {
          if (auto encoded = get_result_response_.encode(response->get())) unknown_result_ = std::move(*encoded);
        }
      }
      if (unknown_result_)
        get_result_->send_reply(request->token, *unknown_result_);
      else
        get_result_->drop_request(request->token);
    } else {
      // Parked in arrival order; past max_waiting_ (never below 1) the oldest is dropped
      // unanswered and counted, so with 4096 the 4097th request drops the first.
      waiting_.push_back({id, request->token});
      if (waiting_.size() > max_waiting_) {
        get_result_->drop_request(waiting_.front().token);
        waiting_.erase(waiting_.begin());
        if (dropped_results_ < INT32_MAX) ++dropped_results_;
      }
    }
  }
}

std::vector<ros::QosEvent> ActionServer::poll_events() {
  // Sums the server's own dropped results (reset here) and the three services' events into one
  // request_dropped event, in 64 bits clamped to INT32_MAX; an empty list when the sum is zero.
  int64_t total = dropped_results_;
  dropped_results_ = 0;
  for (auto* s : {&*send_goal_, &*get_result_, &*cancel_goal_})
    for (const auto& e : s->poll_events()) total += e.count;
  if (total == 0) return {};
  ros::QosEvent e;
  e.kind = ros::QosEvent::Kind::request_dropped;
  e.count = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  return {e};
}

std::optional<bool> ActionServer::cancel_requested(const GoalId& id) {
  // Pending cancels are served first so a request that has just arrived shows in the flag.
  serve_cancel();
  GoalEntry* g = find(id);
  if (!g) return std::nullopt;
  return g->state.cancel_requested;
}

ActionResult<void> ActionServer::publish_feedback(const GoalId& id, const DynamicType& feedback_type,
                                                  const void* feedback) {
  auto id_at = feedback_message_.field_offset("goal_id");
  auto fb_at = feedback_message_.field_offset("feedback");
  if (!id_at || !fb_at) return std::unexpected(missing_field(feedback_message_, "goal_id/feedback"));
  auto msg = Instance::zeroed(feedback_message_);
  if (!msg) return std::unexpected(ActionError{-6, "encode failed: " + msg.error().text()});
  // The identifier is copied bytewise into the goal_id field of the zeroed envelope.
  std::memcpy(msg->at(*id_at), id.bytes.data(), id.bytes.size());
  // inject_nested: a deep copy of the caller's feedback into the envelope.
  if (auto r = inject_nested(feedback_type, feedback, feedback_, msg->at(*fb_at)); !r)
    return std::unexpected(inject_error(r.error()));
  auto bytes = feedback_message_.encode(msg->get());
  if (!bytes) return std::unexpected(ActionError{-6, "encode failed: " + bytes.error().text()});
  feedback_pub_->publish(ros::RawMsg(feedback_message_name_, std::move(*bytes)));
  return {};
}

ActionResult<void> ActionServer::finish(const GoalId& id, uint8_t status, const DynamicType& result_type,
                                        const void* result) {
  // Any goal still in the table can be finished, also one already finished; its result, status and
  // end time are then replaced and the expiry clock restarts.
  GoalEntry* g = find(id);
  if (!g) return std::unexpected(ActionError{-1, "unknown goal id"});
  auto status_at = get_result_response_.field_offset("status");
  auto result_at = get_result_response_.field_offset("result");
  if (!status_at || !result_at) return std::unexpected(missing_field(get_result_response_, "status/result"));
  auto response = Instance::zeroed(get_result_response_);
  if (!response) return std::unexpected(ActionError{-6, "encode failed: " + response.error().text()});
  *response->at(*status_at) = status;
  if (auto r = inject_nested(result_type, result, result_, response->at(*result_at)); !r)
    return std::unexpected(inject_error(r.error()));
  auto bytes = get_result_response_.encode(response->get());
  if (!bytes) return std::unexpected(ActionError{-6, "encode failed: " + bytes.error().text()});

  // The table changes only after the response has encoded, so a failure leaves the goal as it was.
  g->state.status = status;
  g->state.result = std::move(*bytes);
  g->state.ended = std::chrono::steady_clock::now();
  // Waiting requests for this goal are answered; the others are kept in their original order.
  std::vector<WaitingResult> still;
  for (const auto& w : waiting_) {
    if (w.id == id)
      get_result_->send_reply(w.token, *g->state.result);
    else
      still.push_back(w);
  }
  waiting_ = std::move(still);
  publish_status();
  return {};
}

void ActionServer::publish_status() {
  int64_t now = now_ns();
  GoalStatusArrayMsg arr;
  arr.status_list.reserve(goals_.size());
  for (const auto& g : goals_) {
    // Values outside 0..6, which finish accepts, are shown as unknown; every entry shares one
    // stamp.
    int8_t shown = g.state.status >= 7 ? int8_t{kStatusUnknown} : static_cast<int8_t>(g.state.status);
    arr.status_list.push_back(GoalStatusMsg::make(g.id, now, shown));
  }
  status_pub_->publish(ros::RawMsg(std::string(kGoalStatusArrayType), arr.to_cdr()));
}

}  // namespace vlm::action
