// action list, send_goal.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "common.hpp"
#include "convert.hpp"

namespace vcli {
namespace {

// One instance is shared by the list and send_goal subcommands; each callback reads only its own
// fields.
struct ActionOpts {
  bool show_types = false;
  std::string name;
  std::string type;
  std::string values;
  bool feedback = false;
  // In seconds; it bounds the wait for the server and for the goal's acceptance, not for the
  // result.
  double timeout = 5.0;
};

void action_list(const ActionOpts& o) {
  auto g = graph();
  for (const auto& a : g["actions"].GetArray()) {
    const std::string name = a["name"].GetString();
    if (!o.show_types) {
      std::printf("%s\n", name.c_str());
      continue;
    }
    // The action type is the send_goal request type without its suffix.
    std::string type;
    // Every service is checked for each action; for example a send_goal request type
    // example_interfaces/action/Fibonacci_SendGoal_Request gives
    // example_interfaces/action/Fibonacci. With no match the brackets stay empty, and with several
    // the last wins.
    for (const auto& s : g["services"].GetArray()) {
      const std::string req = s["request_type"].GetString();
      if (std::string(s["name"].GetString()) == name + "/_action/send_goal" && req.ends_with("_SendGoal_Request"))
        type = req.substr(0, req.size() - std::string("_SendGoal_Request").size());
    }
    std::printf("%s [%s]\n", name.c_str(), type.c_str());
  }
}

const char* status_name(int8_t status) {
  static const char* const names[] = {"UNKNOWN", "ACCEPTED", "EXECUTING", "CANCELING", "SUCCEEDED", "CANCELED",
                                      "ABORTED"};
  // Codes 0 to 6 index the table; any other value, negative ones included, prints UNKNOWN.
  return status >= 0 && status <= 6 ? names[status] : "UNKNOWN";
}

// A message as block YAML (ros2 prints it after an indented first line).
std::string message_yaml(uint64_t msg, const std::string& what) {
  // A null text means the library could not render the message.
  LibText json(vlm_msg_to_json(msg));
  if (!json.p) fail_lib("cannot show the " + what);
  return to_ros_yaml(parse_json(json.str(), what));
}

// Frees the client on every return path of action_send_goal.
struct ActionClient {
  uint64_t h = 0;
  ~ActionClient() {
    if (h) vlm_action_client_free(h);
  }
};

void action_send_goal(const ActionOpts& o) {
  const std::string name = absolute_name(o.name);
  // Checked before any library object is created.
  if (o.timeout <= 0) fail("--timeout must be above 0");
  const std::string json = values_json(o.values);
  ActionClient client{vlm_action_client(context(), name.c_str(), o.type.c_str(), type_root_ptrs().data(),
                                        type_root_ptrs().size())};
  if (!client.h) fail_lib("cannot create an action client of " + name);
  Type goal_type(vlm_action_goal_type(client.h)), result_type(vlm_action_result_type(client.h)),
      feedback_type(vlm_action_feedback_type(client.h));
  // All three types must resolve before any message is allocated.
  if (!goal_type.h || !result_type.h || !feedback_type.h) fail_lib("cannot read the types of " + o.type);
  Msg goal(goal_type.h), result(result_type.h), feedback(feedback_type.h);
  if (vlm_msg_from_json(goal.h, json.c_str()) != 0) fail_lib("invalid values for " + o.type);

  using Clock = std::chrono::steady_clock;
  // For example --timeout 2.5 gives 2500 ms; this one deadline covers both the server wait and the
  // goal's send.
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.timeout * 1000));
  std::printf("Waiting for an action server to become available...\n");
  std::fflush(stdout);
  // Polls every 50 ms; Ctrl-C returns quietly, while the deadline passing fails.
  while (vlm_action_server_ready(client.h) != 1) {
    if (interrupted()) return;
    if (Clock::now() >= deadline) fail("action server '" + name + "' not available");
    sleep_for(std::chrono::milliseconds(50));
  }
  sleep_for(std::chrono::milliseconds(200));  // the reply readers' side of the match
  std::printf("Sending goal:\n     %s\n", message_yaml(goal.h, "goal").c_str());
  std::fflush(stdout);
  uint8_t id[16] = {};
  uint8_t accepted = 0;
  // What is left of the deadline, with a floor of 100 ms so the goal is still sent when the server
  // wait used up the time; for example 30 ms left becomes 100.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const int32_t rc = vlm_action_send_goal(client.h, goal.h, static_cast<int32_t>(std::max<int64_t>(left, 100)), id,
                                          &accepted);
  // 0 means no reply within the time; values other than 0 and 1 are library errors.
  if (rc == 0) fail("no answer to the goal from '" + name + "'");
  if (rc != 1) fail_lib("sending the goal to " + name);
  if (!accepted) {
    std::printf("Goal was rejected.\n");
    std::fflush(stdout);
    fail("goal rejected by '" + name + "'");
  }
  std::string hex;
  // The 16-byte goal id is printed as 32 lowercase hex digits.
  for (uint8_t b : id) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  std::printf("Goal accepted with ID: %s\n\n", hex.c_str());
  std::fflush(stdout);

  // Result requests in short slices, taking feedback of this goal in between.
  int8_t status = 0;
  // Runs until a result, an error or Ctrl-C. With feedback on, each result wait is only 100 ms so
  // feedback prints promptly; without it, 500 ms.
  while (!interrupted()) {
    if (o.feedback) {
      uint8_t fid[16];
      while (vlm_action_poll_feedback(client.h, feedback.h, fid) == 1)
        if (std::equal(fid, fid + 16, id)) {
          std::printf("Feedback:\n    %s\n", message_yaml(feedback.h, "feedback").c_str());
          std::fflush(stdout);
        }
    }
    const int32_t got = vlm_action_get_result(client.h, id, result.h, o.feedback ? 100 : 500, &status);
    // 0 means no result yet, so the loop asks again.
    if (got == 1) break;
    if (got < 0) fail_lib("waiting for the result of " + name);
  }
  // On Ctrl-C no result is printed.
  if (interrupted()) return;
  if (o.feedback) {  // feedback published just before the result
    uint8_t fid[16];
    while (vlm_action_poll_feedback(client.h, feedback.h, fid) == 1)
      if (std::equal(fid, fid + 16, id)) std::printf("Feedback:\n    %s\n", message_yaml(feedback.h, "feedback").c_str());
  }
  std::printf("Result:\n    %s\nGoal finished with status: %s\n", message_yaml(result.h, "result").c_str(),
              status_name(status));
}

}  // namespace

// The options object is captured by value in both callbacks, so it lives as long as the app holds
// them.
void add_action_verbs(CLI::App& app) {
  auto o = std::make_shared<ActionOpts>();
  auto* action = app.add_subcommand("action", "actions: list, send_goal");
  // Exactly one of list or send_goal must be given.
  action->require_subcommand(1);
  auto* list = action->add_subcommand("list", "list the actions of the graph");
  list->add_flag("-t,--show-types", o->show_types, "show each action's type");
  list->callback([o] { action_list(*o); });
  auto* send = action->add_subcommand("send_goal", "send a goal and wait for its result");
  send->add_option("name", o->name, "action name")->required();
  send->add_option("type", o->type, "action type, e.g. example_interfaces/action/Fibonacci")->required();
  send->add_option("values", o->values, "goal values, e.g. \"{order: 5}\"")->required();
  send->add_flag("-f,--feedback", o->feedback, "print the goal's feedback");
  // capture_default_str shows the 5.0 default in the help text.
  send->add_option("--timeout", o->timeout, "seconds to wait for the server and the goal's acceptance")
      ->capture_default_str();
  send->callback([o] { action_send_goal(*o); });
}

}  // namespace vcli
