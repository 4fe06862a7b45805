// Velmora's action client against Velmora's action server: two contexts in one process, and a
// server in a second process.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include "action/protocol.hpp"
#include "capi/action_objects.hpp"
#include "common/eventually.hpp"
#include "ros/dds.hpp"
#include "ros/raw.hpp"
#include "support/fib.hpp"
#include "velmora/velmora.h"

namespace {

using namespace std::chrono_literals;
using vlm::action::GoalStatusArrayMsg;
using fib::Id;

// Forwards to the shared helper with a ten-second default, so every wait in these tests has one
// bound unless a call passes its own.
template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = 10s) {
  return vlm::test::eventually(std::forward<F>(f), limit);
}

// A default-constructed id. The tests pass it to cancel to ask for every goal at once.
constexpr Id kAllGoals{};

// Reads the status topic of an action the way any ROS 2 node would (transient local, depth 1).
class StatusWatcher {
 public:
  // Opens its own participant on domain 0 instead of a context, so the status topic is read as a
  // separate ROS 2 node would read it. With latched QoS, the newest array published before this
  // reader joined is still delivered.
  explicit StatusWatcher(const char* action) {
    auto dds = vlm::ros::Dds::create(0);
    EXPECT_TRUE(dds) << dds.error();
    dds_ = std::move(*dds);
    // ROS 2 publishes an action's goal status arrays on the action name plus "/_action/status".
    auto sub = vlm::ros::RawDdsSubscriber::with_policies(dds_.participant, std::string(action) + "/_action/status",
                                                         vlm::action::kGoalStatusArrayType,
                                                         vlm::ros::QosProfile::latched().policies());
    EXPECT_TRUE(sub) << sub.error();
    sub_.emplace(std::move(*sub));
  }
  // Waits for a status array that satisfies pred; the latest one seen is kept in last().
  template <class P>
  bool wait_for(P pred) {
    // Every try drains all waiting samples, so last_ holds the newest array rather than the
    // oldest. A predicate that needs a later state keeps polling until it appears.
    return eventually([&] {
      while (auto m = sub_->take()) {
        auto arr = GoalStatusArrayMsg::from_cdr(*m.value().payload);
        EXPECT_TRUE(arr) << "undecodable status array";
        // An undecodable sample is reported but leaves the previous array in place.
        if (arr) last_ = std::move(*arr);
      }
      // Stays false until at least one array has arrived, so last() may only be called after a
      // wait_for that returned true.
      return last_ && pred(*last_);
    });
  }
  const GoalStatusArrayMsg& last() const { return *last_; }

 private:
  vlm::ros::Dds dds_;
  std::optional<vlm::ros::RawDdsSubscriber> sub_;
  std::optional<GoalStatusArrayMsg> last_;
};

// nullopt when the array does not list the id. UnknownGoalsAnsweredAtOnceAndEndedGoalsForgotten
// uses this to see a goal that the server has forgotten.
std::optional<int8_t> status_of(const GoalStatusArrayMsg& arr, const Id& id) {
  for (const auto& s : arr.status_list)
    if (s.goal_info.goal_id.bytes == id) return s.status;
  return std::nullopt;
}

std::string dds_name(uint64_t type) {
  // The C string is copied into a std::string and then released with vlm_string_free, so the
  // caller owns nothing.
  char* t = vlm_type_dds_name(type);
  std::string s = t ? t : "";
  vlm_string_free(t);
  return s;
}

// A client and the objects a test needs on its side.
struct ClientSide {
  // Each field is a handle from the C interface and stays zero until open sets it.
  uint64_t ctx = 0, client = 0, goal_type = 0, result_type = 0, feedback_type = 0, goal = 0, result = 0,
           feedback = 0;

  // The order matters: the three type handles come from the client, and each message is allocated
  // from its own type.
  void open(const char* action) {
    ctx = vlm_init(0);
    ASSERT_NE(ctx, 0u) << vlm_last_error();
    client = vlm_action_client(ctx, action, fib::kReference, fib::roots(), fib::kRootCount);
    ASSERT_NE(client, 0u) << vlm_last_error();
    goal_type = vlm_action_goal_type(client);
    result_type = vlm_action_result_type(client);
    feedback_type = vlm_action_feedback_type(client);
    goal = vlm_msg_alloc(goal_type);
    result = vlm_msg_alloc(result_type);
    feedback = vlm_msg_alloc(feedback_type);
    ASSERT_TRUE(goal && result && feedback) << vlm_last_error();
  }
  void close() {
    // Messages are freed before the types they were allocated from. The client is freed before
    // vlm_shutdown, which would otherwise leave its handle stale, as CreationFailuresAndShutdown
    // shows.
    for (uint64_t m : {goal, result, feedback}) vlm_msg_free(m);
    for (uint64_t t : {goal_type, result_type, feedback_type}) vlm_type_free(t);
    if (client) vlm_action_client_free(client);
    if (ctx) vlm_shutdown(ctx);
  }
  bool wait_ready() {
    // vlm_action_server_ready returns 1 once the client has matched the server; SetUp fails if
    // that does not happen within ten seconds.
    return eventually([&] { return vlm_action_server_ready(client) == 1; });
  }
};

struct ServerSide {
  uint64_t ctx = 0, server = 0, goal_type = 0, result_type = 0, feedback_type = 0, goal = 0, result = 0,
           feedback = 0;

  void open(const char* action) {
    ctx = vlm_init(0);
    ASSERT_NE(ctx, 0u) << vlm_last_error();
    // The server gets its goal, result and feedback types from its own getters, so both sides
    // resolve the action from the same reference and roots.
    server = vlm_action_server(ctx, action, fib::kReference, fib::roots(), fib::kRootCount);
    ASSERT_NE(server, 0u) << vlm_last_error();
    goal_type = vlm_action_server_goal_type(server);
    result_type = vlm_action_server_result_type(server);
    feedback_type = vlm_action_server_feedback_type(server);
    goal = vlm_msg_alloc(goal_type);
    result = vlm_msg_alloc(result_type);
    feedback = vlm_msg_alloc(feedback_type);
    ASSERT_TRUE(goal && result && feedback) << vlm_last_error();
  }
  void close() {
    for (uint64_t m : {goal, result, feedback}) vlm_msg_free(m);
    for (uint64_t t : {goal_type, result_type, feedback_type}) vlm_type_free(t);
    if (server) vlm_action_server_free(server);
    if (ctx) vlm_shutdown(ctx);
  }
  // Takes the next goal request (waiting for it).
  std::optional<Id> take() {
    Id id{};
    // Retries take_goal until it returns 1. On timeout the result is nullopt.
    if (!eventually([&] { return vlm_action_server_take_goal(server, goal, id.data()) == 1; })) return std::nullopt;
    return id;
  }
  // Writes fib::sequence(order) and the note into the server's result message, then hands it to
  // finish with the status. Returns the C call's code, which is 0 on success.
  int32_t finish(const Id& id, int32_t status, int32_t order, const std::string& note) {
    fib::set_ints(result, fib::kResultSeq, fib::sequence(order));
    fib::set_text(result, fib::kResultNote, note);
    return vlm_action_server_finish(server, id.data(), status, result);
  }
};

// Runs a blocking client call on another thread while this thread drives the server.
template <class F>
auto async(F&& f) {
  // launch::async forces a new thread. A deferred launch would run the blocking call only at
  // get(), after this thread had already waited on the server side, and the test would hang.
  return std::async(std::launch::async, std::forward<F>(f));
}

template <class T>
bool ready(std::future<T>& f) {
  // A zero-wait check of the future; it never blocks.
  return f.wait_for(0s) == std::future_status::ready;
}

struct ActionDds : ::testing::Test {
  static constexpr const char* kAction = "/fib";
  ServerSide s;
  ClientSide c;

  // The server opens first. wait_ready covers the client seeing the server, and
  // wait_for_client_readers covers the server seeing the client's readers, so discovery is
  // complete in both directions.
  void SetUp() override {
    s.open(kAction);
    c.open(kAction);
    ASSERT_TRUE(c.wait_ready());
    ASSERT_TRUE(fib::wait_for_client_readers(s.ctx, c.ctx, kAction));
  }
  void TearDown() override {
    // Closed in the reverse order of SetUp.
    c.close();
    s.close();
  }

  // Sends a goal from the client and takes it on the server; both sides must agree on the id.
  Id send(int32_t order, const std::string& label) {
    fib::set_goal(c.goal, order, label);
    Id sent{};
    // Starts at 9, so a call that never writes the flag fails the check against 1.
    uint8_t accepted = 9;
    auto call = async([&] { return vlm_action_send_goal(c.client, c.goal, 10000, sent.data(), &accepted); });
    // send_goal blocks for the acceptance answer, so it runs on the other thread while this one
    // takes the goal on the server.
    auto taken = s.take();
    EXPECT_EQ(call.get(), 1) << vlm_last_error();
    EXPECT_TRUE(taken);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(taken.value_or(Id{}), sent);
    EXPECT_EQ(fib::goal_order(s.goal), order);
    EXPECT_EQ(fib::goal_label(s.goal), label);
    return sent;
  }

  // Cancels from the client while the server answers; returns the return code.
  int8_t cancel(const Id& id) {
    // -9 is a sentinel, so a call that never writes the code is visible.
    int8_t code = -9;
    auto call = async([&] { return vlm_action_cancel_goal(c.client, id.data(), 10000, &code); });
    // The server answers cancel requests only when spun. The 2 ms sleep keeps the loop from
    // busy-spinning while the client waits.
    while (!ready(call)) {
      vlm_action_server_spin(s.server);
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(call.get(), 1);
    return code;
  }

  // Fetches a result, spinning the server until the call returns (or `before_answer` says stop).
  int32_t get_result(const Id& id, int8_t* status) {
    // Same pattern as cancel: the server's spin is what sends the stored or default result back to
    // the blocked client.
    auto call = async([&] { return vlm_action_get_result(c.client, id.data(), c.result, 10000, status); });
    while (!ready(call)) {
      vlm_action_server_spin(s.server);
      std::this_thread::sleep_for(2ms);
    }
    return call.get();
  }
};

TEST_F(ActionDds, TypesOfBothSides) {
  // The DDS names on both sides follow the pkg::action::dds_::Name_ form that ros_type_to_dds_type
  // builds.
  const std::string pkg = "velmora_test_actions::action::dds_::";
  EXPECT_EQ(dds_name(c.goal_type), pkg + "Fibonacci_Goal_");
  EXPECT_EQ(dds_name(c.result_type), pkg + "Fibonacci_Result_");
  EXPECT_EQ(dds_name(c.feedback_type), pkg + "Fibonacci_Feedback_");
  EXPECT_EQ(dds_name(s.goal_type), pkg + "Fibonacci_Goal_");
  EXPECT_EQ(dds_name(s.result_type), pkg + "Fibonacci_Result_");
  EXPECT_EQ(dds_name(s.feedback_type), pkg + "Fibonacci_Feedback_");
  // Getters give new handles each time.
  uint64_t again = vlm_action_goal_type(c.client);
  // A distinct handle each call, which the caller must free; it is freed right away.
  EXPECT_NE(again, c.goal_type);
  vlm_type_free(again);
}

TEST_F(ActionDds, GoalFeedbackResultLifecycle) {
  StatusWatcher status(kAction);
  Id a = send(10, "first");
  // Status 2 is EXECUTING in action_msgs/GoalStatus. The goal reaches it once taken, with no
  // further call from the test.
  ASSERT_TRUE(status.wait_for([&](auto& arr) { return status_of(arr, a) == 2; }));
  EXPECT_EQ(vlm_action_server_cancel_requested(s.server, a.data()), 0);

  // Feedback carries the goal id; the server keeps its message.
  fib::set_ints(s.feedback, fib::kFeedbackSeq, fib::sequence(4));
  Id fb_id{};
  // Publishing inside the retry loop covers a feedback subscription that has not matched yet; each
  // try sends again until one sample arrives.
  ASSERT_TRUE(eventually([&] {
    EXPECT_EQ(vlm_action_server_publish_feedback(s.server, a.data(), s.feedback), 0);
    return vlm_action_poll_feedback(c.client, c.feedback, fb_id.data()) == 1;
  }));
  EXPECT_EQ(fb_id, a);
  EXPECT_EQ(fib::ints(c.feedback, fib::kFeedbackSeq), fib::sequence(4));
  EXPECT_EQ(fib::ints(s.feedback, fib::kFeedbackSeq), fib::sequence(4));
  // A null id pointer still fills the message; feedback for an unknown id still goes out.
  Id stranger{};
  stranger[0] = 0x55;
  fib::set_ints(s.feedback, fib::kFeedbackSeq, fib::sequence(6));
  // Drains feedback left over from the loop above, so the next successful poll can only be the
  // sequence(6) sample.
  while (vlm_action_poll_feedback(c.client, c.feedback, nullptr) == 1) {
  }
  ASSERT_TRUE(eventually([&] {
    vlm_action_server_publish_feedback(s.server, stranger.data(), s.feedback);
    return vlm_action_poll_feedback(c.client, c.feedback, nullptr) == 1;
  }));
  EXPECT_EQ(fib::ints(c.feedback, fib::kFeedbackSeq), fib::sequence(6));

  // A result requested before the goal finishes is answered by finish; two waiting requests get the
  // same answer.
  int8_t st1 = -1;
  // Sent before finish, so the server must hold this request rather than answer it.
  auto early = async([&] { return vlm_action_get_result(c.client, a.data(), c.result, 10000, &st1); });
  // Spins the server for 300 ms and ignores the outcome; the lambda never returns true. This gives
  // the request time to arrive and be stored.
  eventually([&] {
    vlm_action_server_spin(s.server);
    return false;
  }, 300ms);
  ASSERT_FALSE(ready(early));
  // Status 4 is SUCCEEDED. The held request is answered by finish itself, with no further spin.
  ASSERT_EQ(s.finish(a, 4, 10, "done"), 0) << vlm_last_error();
  EXPECT_EQ(fib::ints(s.result, fib::kResultSeq), fib::sequence(10));  // the server keeps its message
  ASSERT_EQ(early.get(), 1) << vlm_last_error();
  EXPECT_EQ(st1, 4);
  EXPECT_EQ(fib::ints(c.result, fib::kResultSeq), fib::sequence(10));
  EXPECT_EQ(fib::text(c.result, fib::kResultNote), "done");
  ASSERT_TRUE(status.wait_for([&](auto& arr) { return status_of(arr, a) == 4; }));

  // Requested after finishing (again): answered by the next spin.
  vlm_msg_fini(c.result);
  int8_t st2 = -1;
  ASSERT_EQ(get_result(a, &st2), 1);
  EXPECT_EQ(st2, 4);
  EXPECT_EQ(fib::ints(c.result, fib::kResultSeq), fib::sequence(10));

  // Finishing again replaces the stored result.
  ASSERT_EQ(s.finish(a, 6, 3, "again"), 0);
  ASSERT_EQ(get_result(a, &st2), 1);
  EXPECT_EQ(st2, 6);
  EXPECT_EQ(fib::text(c.result, fib::kResultNote), "again");
}

// The server blocks in vlm_wait_any for each kind of request, the client for feedback; each stays
// ready until served.
TEST_F(ActionDds, WaitAnyWakesForRequestsAndFeedback) {
  const uint64_t both[] = {c.client, s.server};
  // With a zero timeout and nothing pending, the wait gives -1. vlm_wait takes only subscriber
  // handles, so it fails on these.
  EXPECT_EQ(vlm_wait_any(both, 2, 0), -1);
  EXPECT_EQ(vlm_wait(both, 2, 0), -1);  // not subscribers

  fib::set_goal(c.goal, 3, "waited");
  Id sent{};
  uint8_t accepted = 0;
  auto goal_call = async([&] { return vlm_action_send_goal(c.client, c.goal, 10000, sent.data(), &accepted); });
  // The wait returns the index of the handle that became ready: 1, the server, woken by the goal
  // request.
  ASSERT_EQ(vlm_wait_any(both, 2, 10000), 1);
  // Still ready: waiting does not consume the request, only take_goal does.
  EXPECT_EQ(vlm_wait_any(&s.server, 1, 0), 0);
  Id id{};
  ASSERT_EQ(vlm_action_server_take_goal(s.server, s.goal, id.data()), 1);
  ASSERT_EQ(goal_call.get(), 1);
  EXPECT_EQ(id, sent);

  // Serves cancel and result requests only when woken.
  auto serve_when_woken = [&](auto& call) {
    // Spins only when the wait reports the server ready, so each cancel or result request must
    // itself wake it. The 100 ms bound makes ready(call) be checked again.
    while (!ready(call))
      if (vlm_wait_any(&s.server, 1, 100) == 0) vlm_action_server_spin(s.server);
  };
  int8_t code = -9;
  auto cancel_call = async([&] { return vlm_action_cancel_goal(c.client, id.data(), 10000, &code); });
  serve_when_woken(cancel_call);
  EXPECT_EQ(cancel_call.get(), 1);
  // Code 0: the cancel was accepted.
  EXPECT_EQ(code, 0);
  // Status 5 is CANCELED.
  ASSERT_EQ(s.finish(id, 5, 3, "canceled"), 0);
  int8_t status = -1;
  auto result_call = async([&] { return vlm_action_get_result(c.client, id.data(), c.result, 10000, &status); });
  serve_when_woken(result_call);
  EXPECT_EQ(result_call.get(), 1);
  EXPECT_EQ(status, 5);

  fib::set_ints(s.feedback, fib::kFeedbackSeq, fib::sequence(2));
  ASSERT_EQ(vlm_action_server_publish_feedback(s.server, id.data(), s.feedback), 0);
  // The client is index 0 of its one-element set. After the poll takes the sample, a zero-timeout
  // wait gives -1 again.
  ASSERT_EQ(vlm_wait_any(&c.client, 1, 10000), 0);
  EXPECT_EQ(vlm_action_poll_feedback(c.client, c.feedback, nullptr), 1);
  EXPECT_EQ(vlm_wait_any(&c.client, 1, 0), -1);
}

TEST_F(ActionDds, TwoWaitingResultRequestsAnsweredByOneFinish) {
  Id a = send(5, "");
  // Two clients' worth of requests: the raw service keeps both tokens until finish.
  ClientSide other;
  other.open(kAction);
  ASSERT_TRUE(other.wait_ready());
  ASSERT_TRUE(fib::wait_for_client_readers(s.ctx, other.ctx, kAction));
  int8_t st1 = -1, st2 = -1;
  auto r1 = async([&] { return vlm_action_get_result(c.client, a.data(), c.result, 10000, &st1); });
  auto r2 = async([&] { return vlm_action_get_result(other.client, a.data(), other.result, 10000, &st2); });
  // 400 ms of spinning lets both requests arrive and be stored before finish answers them
  // together.
  eventually([&] {
    vlm_action_server_spin(s.server);
    return false;
  }, 400ms);
  ASSERT_EQ(s.finish(a, 4, 5, "both"), 0);
  EXPECT_EQ(r1.get(), 1);
  EXPECT_EQ(r2.get(), 1);
  EXPECT_EQ(st1, 4);
  EXPECT_EQ(st2, 4);
  EXPECT_EQ(fib::ints(c.result, fib::kResultSeq), fib::ints(other.result, fib::kResultSeq));
  EXPECT_EQ(fib::text(other.result, fib::kResultNote), "both");
  other.close();
}

// The server object behind a handle, for settings the C interface keeps at their defaults.
vlm::action::ActionServer& core_server(uint64_t handle) {
  // Looks the C handle up as a VlmActionServer and reaches the server object inside it.
  return vlm::capi::lookup<vlm::capi::VlmActionServer>(handle).value()->value.server;
}

// WaitingResultRequestsAreBounded adds up the counts from successive calls, relying on each call
// returning only events not returned before.
std::string take_events(uint64_t server) {
  char* text = vlm_action_server_events(server);
  std::string out = text ? text : "";
  vlm_string_free(text);
  return out;
}

TEST_F(ActionDds, UnknownGoalsAnsweredAtOnceAndEndedGoalsForgotten) {
  // A goal that never existed: status 0 at once, with a default result.
  Id never{};
  // An id the server has never seen. get_result answers at once with status 0, UNKNOWN, and an
  // empty note replaces "old".
  never.fill(0x5a);
  fib::set_text(c.result, fib::kResultNote, "old");
  int8_t st = 42;
  EXPECT_EQ(get_result(never, &st), 1) << vlm_last_error();
  EXPECT_EQ(st, 0);
  EXPECT_EQ(fib::text(c.result, fib::kResultNote), "");

  StatusWatcher watcher(kAction);
  // With a 300 ms result timeout, the ended goal is dropped soon after it finishes, so the wait
  // below stays short.
  core_server(s.server).set_result_timeout(300ms);
  Id a = send(3, "");
  ASSERT_EQ(s.finish(a, 4, 3, "done"), 0);
  ASSERT_TRUE(watcher.wait_for([&](const auto& arr) { return status_of(arr, a) == 4; }));
  EXPECT_EQ(get_result(a, &st), 1);
  EXPECT_EQ(st, 4);
  // A result timeout after it ended, the goal leaves the status array and its result is unknown.
  ASSERT_TRUE(watcher.wait_for([&](const auto& arr) {
    vlm_action_server_spin(s.server);
    return !status_of(arr, a);
  }));
  EXPECT_EQ(get_result(a, &st), 1);
  EXPECT_EQ(st, 0);
  // Finishing a forgotten goal fails the same way as finishing an unknown id.
  EXPECT_EQ(vlm_action_server_finish(s.server, a.data(), 4, s.result), -1);
}

TEST_F(ActionDds, WaitingResultRequestsAreBounded) {
  // At most two result requests may wait at once. Any further request is dropped and reported as a
  // request_dropped event.
  core_server(s.server).set_max_waiting_results(2);
  Id b = send(3, "");
  EXPECT_EQ(take_events(s.server), "[]");
  // Five requests for the unfinished goal; the client gives each up at once.
  int8_t st = 42;
  // A timeout of 0 returns 0 without an answer, but each request is still sent, so five reach the
  // server.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(vlm_action_get_result(c.client, b.data(), c.result, 0, &st), 0);
  int dropped = 0;
  EXPECT_TRUE(eventually([&] {
    vlm_action_server_spin(s.server);
    const std::string e = take_events(s.server);
    if (e != "[]") {
      EXPECT_EQ(e.rfind(R"([{"event":"request_dropped","count":)", 0), 0u) << e;
      // The count follows the fixed prefix. atoi stops at the closing brace.
      dropped += std::atoi(e.c_str() + std::strlen(R"([{"event":"request_dropped","count":)"));
    }
    // Five requests minus the limit of two gives 3 dropped. The counts may arrive split across
    // several event texts, hence the running sum.
    return dropped == 3;
  }));
  EXPECT_EQ(core_server(s.server).waiting_results(), 2u);
  // A null handle gives a null text and sets the error message.
  EXPECT_EQ(vlm_action_server_events(0), nullptr);
  EXPECT_STREQ(vlm_last_error(), "vlm_action_server_events: null handle");
}

TEST_F(ActionDds, CancelOneAllAndFinished) {
  StatusWatcher status(kAction);
  Id a = send(3, "a");
  Id b = send(4, "b");
  Id d = send(5, "d");
  ASSERT_EQ(s.finish(a, 4, 3, "ok"), 0);

  // A finished goal cannot be canceled; it keeps its status.
  EXPECT_EQ(cancel(a), 1);
  EXPECT_EQ(vlm_action_server_cancel_requested(s.server, a.data()), 0);
  // An unknown goal is rejected too.
  Id unknown{};
  unknown[3] = 7;
  // The unknown id is also rejected with code 1, the same code as a finished goal.
  EXPECT_EQ(cancel(unknown), 1);

  // One goal.
  EXPECT_EQ(cancel(b), 0);
  EXPECT_EQ(vlm_action_server_cancel_requested(s.server, b.data()), 1);
  EXPECT_EQ(vlm_action_server_cancel_requested(s.server, d.data()), 0);
  ASSERT_TRUE(status.wait_for([&](auto& arr) {
    return status_of(arr, a) == 4 && status_of(arr, b) == 3 && status_of(arr, d) == 2;
  }));

  // Every goal not terminal, the canceling one again.
  EXPECT_EQ(cancel(kAllGoals), 0);
  EXPECT_EQ(vlm_action_server_cancel_requested(s.server, d.data()), 1);
  ASSERT_TRUE(status.wait_for([&](auto& arr) {
    return status_of(arr, a) == 4 && status_of(arr, b) == 3 && status_of(arr, d) == 3;
  }));

  // A status of 7 is stored and returned with the result, but published as 0.
  ASSERT_EQ(s.finish(d, 7, 2, "odd"), 0);
  ASSERT_EQ(s.finish(b, 5, 1, "canceled"), 0);
  ASSERT_TRUE(status.wait_for([&](auto& arr) { return status_of(arr, d) == 0 && status_of(arr, b) == 5; }));
  int8_t st = -1;
  ASSERT_EQ(get_result(d, &st), 1);
  EXPECT_EQ(st, 7);
  // Every array carries one stamp for all goals, in acceptance order.
  const auto& arr = status.last();
  ASSERT_EQ(arr.status_list.size(), 3u);
  EXPECT_EQ(arr.status_list[0].goal_info.goal_id.bytes, a);
  EXPECT_EQ(arr.status_list[1].goal_info.goal_id.bytes, b);
  EXPECT_EQ(arr.status_list[2].goal_info.goal_id.bytes, d);
  for (const auto& g : arr.status_list) {
    EXPECT_EQ(g.goal_info.sec, arr.status_list[0].goal_info.sec);
    EXPECT_EQ(g.goal_info.nanosec, arr.status_list[0].goal_info.nanosec);
  }
  // The stamp is a real clock time, not zero and not a count from start.
  EXPECT_GT(arr.status_list[0].goal_info.sec, 1'600'000'000);

  // A stored 7 is not terminal: cancel-all still matches it. Once every goal is terminal, it is rejected.
  EXPECT_EQ(cancel(kAllGoals), 0);
  EXPECT_EQ(vlm_action_server_cancel_requested(s.server, d.data()), 1);
  // After this, a, b and d hold 4, 5 and 6, all terminal, so cancel-all has nothing to match and
  // returns 1.
  ASSERT_EQ(s.finish(d, 6, 2, "aborted"), 0);
  EXPECT_EQ(cancel(kAllGoals), 1);
}

TEST_F(ActionDds, NothingWaitingAndTimeouts) {
  // take_goal and poll_feedback with nothing waiting: 0, message untouched.
  fib::set_goal(s.goal, 77, "keep");
  Id id{};
  id.fill(0xee);
  // 0 with nothing waiting: the goal message and the id buffer keep their values (0xee).
  EXPECT_EQ(vlm_action_server_take_goal(s.server, s.goal, id.data()), 0);
  EXPECT_EQ(fib::goal_order(s.goal), 77);
  EXPECT_EQ(fib::goal_label(s.goal), "keep");
  EXPECT_EQ(id[0], 0xee);
  fib::set_ints(c.feedback, fib::kFeedbackSeq, {1, 2});
  // The poll also leaves the feedback message and the id buffer unchanged.
  EXPECT_EQ(vlm_action_poll_feedback(c.client, c.feedback, id.data()), 0);
  EXPECT_EQ(fib::ints(c.feedback, fib::kFeedbackSeq), (std::vector<int32_t>{1, 2}));

  // A time-out of 0 sends the goal and returns 0; the server may still accept it.
  uint8_t accepted = 9;
  Id sent{};
  // Returns 0 without waiting for an answer, so accepted keeps its 9.
  EXPECT_EQ(vlm_action_send_goal(c.client, c.goal, 0, sent.data(), &accepted), 0);
  EXPECT_EQ(accepted, 9);
  // The goal still reaches the server and is taken there.
  auto taken = s.take();
  ASSERT_TRUE(taken);

  // No answer for an unfinished goal: 0 after the time-out, no error text, result untouched.
  vlm_action_server_spin(s.server);
  int8_t st = 42;
  // No finish within 100 ms: the result is 0, the status is untouched, and no error text is set.
  EXPECT_EQ(vlm_action_get_result(c.client, taken->data(), c.result, 100, &st), 0);
  EXPECT_EQ(st, 42);
  int8_t code = 42;
  // A timeout of 0 leaves the code untouched, since no answer is waited for.
  EXPECT_EQ(vlm_action_cancel_goal(c.client, taken->data(), 0, &code), 0);
  EXPECT_EQ(code, 42);

  // Goal ids of back-to-back goals differ by one in their counter half.
  Id g1{}, g2{};
  auto call1 = async([&] { return vlm_action_send_goal(c.client, c.goal, 10000, g1.data(), &accepted); });
  ASSERT_TRUE(s.take());
  ASSERT_EQ(call1.get(), 1);
  auto call2 = async([&] { return vlm_action_send_goal(c.client, c.goal, 10000, g2.data(), &accepted); });
  ASSERT_TRUE(s.take());
  ASSERT_EQ(call2.get(), 1);
  uint64_t n1, n2;
  // Bytes 8 to 15 of each id are read as a native-endian integer; two goals sent back to back from
  // one client differ there by exactly one.
  std::memcpy(&n1, g1.data() + 8, 8);
  std::memcpy(&n2, g2.data() + 8, 8);
  EXPECT_EQ(n2, n1 + 1);
}

TEST_F(ActionDds, ArgumentTypeAndHandleErrors) {
  Id id{};
  uint8_t acc = 0;
  int8_t st = 0;
  // Each case pairs a call with its expected code and, when text is not null, the exact error
  // text. Codes depend on the function: a null client handle gives -2 from send_goal but -1 from
  // cancel_goal, and a handle of the wrong kind gives -4 from send_goal and take_goal but -1 from
  // server_ready.
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t code;
    const char* text;
  } cases[] = {
      {"send null id", [&] { return vlm_action_send_goal(c.client, c.goal, 10, nullptr, &acc); }, -1,
       "vlm_action_send_goal: null out pointer"},
      {"send null flag", [&] { return vlm_action_send_goal(c.client, c.goal, 10, id.data(), nullptr); }, -1,
       "vlm_action_send_goal: null out pointer"},
      {"send result msg", [&] { return vlm_action_send_goal(c.client, c.result, 10, id.data(), &acc); }, -5,
       "vlm_action_send_goal: message type does not match the action goal type"},
      {"send null client", [&] { return vlm_action_send_goal(0, c.goal, 10, id.data(), &acc); }, -2,
       "vlm_action_send_goal: null handle"},
      {"send wrong kind", [&] { return vlm_action_send_goal(s.server, c.goal, 10, id.data(), &acc); }, -4, nullptr},
      {"send bad message", [&] { return vlm_action_send_goal(c.client, 0, 10, id.data(), &acc); }, -2,
       "vlm_action_send_goal: message: null handle"},
      {"result null", [&] { return vlm_action_get_result(c.client, nullptr, c.result, 10, &st); }, -1,
       "vlm_action_get_result: null pointer"},
      {"result null status", [&] { return vlm_action_get_result(c.client, id.data(), c.result, 10, nullptr); }, -1,
       "vlm_action_get_result: null pointer"},
      {"result goal msg", [&] { return vlm_action_get_result(c.client, id.data(), c.goal, 10, &st); }, -5,
       "vlm_action_get_result: message type does not match the action result type"},
      {"feedback goal msg", [&] { return vlm_action_poll_feedback(c.client, c.goal, nullptr); }, -5,
       "vlm_action_poll_feedback: message type does not match the action feedback type"},
      {"cancel null", [&] { return vlm_action_cancel_goal(c.client, nullptr, 10, &st); }, -1,
       "vlm_action_cancel_goal: null pointer"},
      {"cancel bad client", [&] { return vlm_action_cancel_goal(0, id.data(), 10, &st); }, -1,
       "vlm_action_cancel_goal: null handle"},
      {"ready bad client", [&] { return vlm_action_server_ready(s.server); }, -1, nullptr},
      {"take null", [&] { return vlm_action_server_take_goal(s.server, s.goal, nullptr); }, -1,
       "vlm_action_server_take_goal: null out pointer"},
      {"take result msg", [&] { return vlm_action_server_take_goal(s.server, s.result, id.data()); }, -5,
       "vlm_action_server_take_goal: message type does not match the action goal type"},
      {"take bad server", [&] { return vlm_action_server_take_goal(c.client, s.goal, id.data()); }, -4, nullptr},
      {"spin bad server", [&] { return vlm_action_server_spin(0); }, -1, "vlm_action_server_spin: null handle"},
      {"cancel_requested null", [&] { return vlm_action_server_cancel_requested(s.server, nullptr); }, -1,
       "vlm_action_server_cancel_requested: null goal id"},
      {"cancel_requested unknown", [&] { return vlm_action_server_cancel_requested(s.server, id.data()); }, -1,
       nullptr},
      {"feedback null", [&] { return vlm_action_server_publish_feedback(s.server, nullptr, s.feedback); }, -1,
       "vlm_action_server_publish_feedback: null goal id"},
      {"feedback result msg", [&] { return vlm_action_server_publish_feedback(s.server, id.data(), s.result); }, -5,
       "vlm_action_server_publish_feedback: message type does not match the feedback type"},
      {"finish null", [&] { return vlm_action_server_finish(s.server, nullptr, 4, s.result); }, -1,
       "vlm_action_server_finish: null goal id"},
      {"finish goal msg", [&] { return vlm_action_server_finish(s.server, id.data(), 4, s.goal); }, -5,
       "vlm_action_server_finish: message type does not match the action result type"},
      {"finish unknown", [&] { return vlm_action_server_finish(s.server, id.data(), 4, s.result); }, -1,
       "vlm_action_server_finish: unknown goal id"},
  };
  for (auto& cs : cases) {
    EXPECT_EQ(cs.call(), cs.code) << cs.what;
    // A null text means only the return code is checked.
    if (cs.text) {
      EXPECT_STREQ(vlm_last_error(), cs.text) << cs.what;
    }
  }
  // A type getter on the wrong kind of handle returns 0, not a handle.
  EXPECT_EQ(vlm_action_goal_type(s.server), 0u);
  EXPECT_EQ(vlm_action_server_result_type(c.client), 0u);
}

TEST_F(ActionDds, CreationFailuresAndShutdown) {
  const char* const* roots = fib::roots();
  EXPECT_EQ(vlm_action_client(c.ctx, nullptr, fib::kReference, roots, 1), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_action_client: null argument");
  EXPECT_EQ(vlm_action_server(s.ctx, "/x", nullptr, roots, 1), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_action_server: null argument");
  // The error names the path built from the reference, velmora_test_actions/action/Missing.action,
  // and how many roots were searched.
  EXPECT_EQ(vlm_action_server(s.ctx, "/x", "velmora_test_actions/Missing", roots, 1), 0u);
  EXPECT_STREQ(vlm_last_error(),
               "vlm_action_server: could not find `velmora_test_actions/action/Missing.action` under any search "
               "root (1 root(s))");
  // The type is resolved before the context is looked up.
  EXPECT_EQ(vlm_action_client(0, "/x", "velmora_test_actions/Missing", roots, 1), 0u);
  EXPECT_NE(std::string(vlm_last_error()).find("could not find"), std::string::npos);
  EXPECT_EQ(vlm_action_client(0, "/x", fib::kReference, roots, 1), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_action_client: null handle");

  // Shutting the context down makes its action objects stale.
  uint64_t ctx = vlm_init(0);
  uint64_t cl = vlm_action_client(ctx, "/y", fib::kReference, roots, 1);
  uint64_t sv = vlm_action_server(ctx, "/y", fib::kReference, roots, 1);
  ASSERT_TRUE(cl && sv);
  // After vlm_shutdown both handles are stale: ordinary calls give -1 and the free functions give
  // -3.
  vlm_shutdown(ctx);
  EXPECT_EQ(vlm_action_server_ready(cl), -1);
  EXPECT_EQ(vlm_action_server_spin(sv), -1);
  EXPECT_EQ(vlm_action_client_free(cl), -3);
  EXPECT_EQ(vlm_action_server_free(sv), -3);
  // Freeing a live client gives 0 and freeing it again gives -3. c.client is zeroed so TearDown
  // does not free it a third time.
  EXPECT_EQ(vlm_action_client_free(c.client), 0);
  EXPECT_EQ(vlm_action_client_free(c.client), -3);
  c.client = 0;
}

#ifdef VLM_ACTION_PEER
// The server runs in a child process started from here and stopped by its pid.
struct ActionTwoProcesses : ::testing::Test {
  static constexpr const char* kAction = "/fib_xproc";
  pid_t child = -1;
  ClientSide c;

  void SetUp() override {
    int fds[2];
    // The pipe carries the child's stdout back to the parent; it is the only channel for the
    // child's ready signal.
    ASSERT_EQ(pipe(fds), 0);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
      // The child's stdout becomes the pipe's write end. Both original descriptors are then
      // closed, so the duplicate is the child's only reference to the pipe.
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      execl(VLM_ACTION_PEER, VLM_ACTION_PEER, kAction, static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the atexit handlers and test state copied from
      // the parent.
      _exit(127);
    }
    // The parent drops its write end, so read sees end-of-file if the child exits before writing.
    close(fds[1]);
    c.open(kAction);
    ASSERT_TRUE(c.wait_ready()) << "server process not reachable";
    // The child says "ready" once it has discovered this client's readers.
    pollfd p{fds[0], POLLIN, 0};
    char buf[8] = {};
    // Any bytes within ten seconds count as the signal; their content is not checked.
    bool said = poll(&p, 1, 10000) == 1 && read(fds[0], buf, sizeof buf) > 0;
    close(fds[0]);
    ASSERT_TRUE(said) << "server process did not see the client";
  }
  void TearDown() override {
    c.close();
    if (child > 0) {
      // SIGTERM rather than SIGKILL, so the child can release everything and exit 0, which the
      // check below requires.
      kill(child, SIGTERM);
      int st = 0;
      waitpid(child, &st, 0);
      // The child releases everything on SIGTERM (a sanitizer build reports its leaks as a failure).
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "server process status " << st;
    }
  }

  Id send(int32_t order, const std::string& label) {
    fib::set_goal(c.goal, order, label);
    Id id{};
    uint8_t accepted = 0;
    // Blocks up to 5 s for acceptance. The server runs in another process, so no thread here has
    // to take the goal.
    EXPECT_EQ(vlm_action_send_goal(c.client, c.goal, 5000, id.data(), &accepted), 1) << vlm_last_error();
    EXPECT_EQ(accepted, 1);
    return id;
  }
};

TEST_F(ActionTwoProcesses, GoalFeedbackResultAndCancel) {
  StatusWatcher status(kAction);
  Id a = send(12, "hold");
  Id fb{};
  // The child publishes feedback on its own; the loop skips samples for any id other than a.
  ASSERT_TRUE(eventually([&] { return vlm_action_poll_feedback(c.client, c.feedback, fb.data()) == 1 && fb == a; }));
  EXPECT_EQ(fib::ints(c.feedback, fib::kFeedbackSeq), fib::sequence(2));
  ASSERT_TRUE(status.wait_for([&](auto& arr) { return status_of(arr, a) == 2; }));

  // A result requested before the goal finishes, answered when it does (after 300 ms).
  Id b = send(9, "");
  int8_t st = -1;
  // No spinning here: the server process finishes b by itself, and get_result blocks until it
  // does.
  ASSERT_EQ(vlm_action_get_result(c.client, b.data(), c.result, 10000, &st), 1) << vlm_last_error();
  EXPECT_EQ(st, 4);
  EXPECT_EQ(fib::ints(c.result, fib::kResultSeq), fib::sequence(9));
  EXPECT_EQ(fib::text(c.result, fib::kResultNote), "done");
  // Twice.
  ASSERT_EQ(vlm_action_get_result(c.client, b.data(), c.result, 10000, &st), 1);
  EXPECT_EQ(fib::ints(c.result, fib::kResultSeq), fib::sequence(9));

  // Cancel the held goal; a finished goal cannot be canceled.
  int8_t code = -1;
  // The held goal is canceled with code 0 and then reports status 5. b is already finished, so its
  // cancel gets code 1.
  ASSERT_EQ(vlm_action_cancel_goal(c.client, a.data(), 5000, &code), 1);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(vlm_action_get_result(c.client, a.data(), c.result, 10000, &st), 1);
  EXPECT_EQ(st, 5);
  EXPECT_EQ(fib::text(c.result, fib::kResultNote), "canceled");
  ASSERT_EQ(vlm_action_cancel_goal(c.client, b.data(), 5000, &code), 1);
  EXPECT_EQ(code, 1);

  // Cancel all: two held goals.
  Id h1 = send(4, "hold");
  Id h2 = send(5, "hold");
  // Cancel-all with the default id moves both held goals to 5, while a and b keep the statuses
  // they already had.
  ASSERT_EQ(vlm_action_cancel_goal(c.client, kAllGoals.data(), 5000, &code), 1);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(status.wait_for([&](auto& arr) { return status_of(arr, h1) == 5 && status_of(arr, h2) == 5; }));
  EXPECT_EQ(status_of(status.last(), a), 5);
  EXPECT_EQ(status_of(status.last(), b), 4);
}
#endif

}  // namespace
