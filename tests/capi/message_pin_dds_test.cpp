// Every function that takes a message, with the message freed while the call waits for it: the
// call has looked the message up and waits for its lock while another thread frees it; the call
// then reports a stale handle instead of using the released memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "capi/type_objects.hpp"
#include "common/eventually.hpp"
#include "velmora/velmora.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Interface search root taken from the build-time source directory.
const char* const kRoots[] = {VLM_SOURCE_DIR "/interfaces"};
// The tail of every stale-handle text; each case prefixes it with the function name and the
// argument.
constexpr const char* kStale = "stale handle (freed, double-freed, or invalidated by vlm_shutdown)";

// Filled inside the calling thread, because the last-error text belongs to the thread that set it.
struct Outcome {
  int64_t code = 0;
  std::string error;
};

// Runs call(message) in another thread while this thread holds the message's lock; once the call
// has pinned the message, frees it the way vlm_msg_free does and lets the call go on.
Outcome freed_while_waiting(uint64_t message, const std::function<int64_t()>& call) {
  // This thread's own lookup both confirms the message is live and keeps it pinned for the steps
  // below.
  auto ref = vlm::capi::lookup<vlm::capi::MessageObject>(message);
  EXPECT_TRUE(ref);
  if (!ref) return {};
  auto pinned = *ref;
  // Holding the message's lock makes the call block after its own lookup.
  std::unique_lock lock(pinned->mu);
  // The call's lookup raises use_count above this baseline, which is how this thread knows the
  // message is pinned.
  const long before = pinned.use_count();
  auto done = std::async(std::launch::async, [&] {
    Outcome o;
    o.code = call();
    const char* e = vlm_last_error();
    o.error = e ? e : "";
    return o;
  });
  EXPECT_TRUE(vlm::test::eventually([&] { return pinned.use_count() > before; }));
  // The handle is removed first and the storage released while the call still waits; unlocking
  // then lets the call go on and find its message stale.
  EXPECT_TRUE(vlm::capi::remove<vlm::capi::MessageObject>(message));
  pinned->value.release();
  lock.unlock();
  // Waits for the call to return and hands back its code and error text.
  return done.get();
}

class MessagePin : public ::testing::Test {
 protected:
  // One context per test, the action and service types, and a temporary directory named after the
  // process id so parallel runs don't collide.
  void SetUp() override {
    ctx_ = vlm_init(0);
    ASSERT_NE(ctx_, 0u) << vlm_last_error();
    ASSERT_EQ(vlm_action_load("velmora_test_actions/action/Fibonacci", kRoots, 1, action_types_), 0)
        << vlm_last_error();
    ASSERT_EQ(vlm_type_resolve_srv("velmora_test_msgs/srv/Trigger", kRoots, 1, &req_, &rep_), 0) << vlm_last_error();
    dir_ = fs::path(::testing::TempDir()) / ("msg_pin_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  // The context is shut down before the types are freed, then the directory is removed.
  void TearDown() override {
    vlm_shutdown(ctx_);
    for (uint64_t t : action_types_) vlm_type_free(t);
    vlm_type_free(req_);
    vlm_type_free(rep_);
    fs::remove_all(dir_);
  }
  // The goal, result and feedback types of the action.
  uint64_t goal_type() const { return action_types_[0]; }
  uint64_t result_type() const { return action_types_[1]; }
  uint64_t feedback_type() const { return action_types_[2]; }

  // Handle of this test's context; 0 until SetUp succeeds.
  uint64_t ctx_ = 0;
  // Filled by vlm_action_load; entries 0 to 2 are the goal, result and feedback types.
  uint64_t action_types_[8] = {};
  uint64_t req_ = 0, rep_ = 0;
  fs::path dir_;
};

TEST_F(MessagePin, EveryFunctionTakingAMessageReportsItFreedWhileWaiting) {
  // Publisher and subscriber share a topic and the goal type, so the same message type fits both
  // cases.
  uint64_t pub = vlm_publisher(ctx_, "/pin", goal_type(), nullptr);
  uint64_t sub = vlm_subscriber(ctx_, "/pin", goal_type(), nullptr);
  uint64_t svc = vlm_service(ctx_, "/pin_srv", req_, rep_);
  uint64_t cli = vlm_client(ctx_, "/pin_srv", req_, rep_);
  uint64_t ac = vlm_action_client(ctx_, "/pin_action", "velmora_test_actions/action/Fibonacci", kRoots, 1);
  uint64_t as = vlm_action_server(ctx_, "/pin_action", "velmora_test_actions/action/Fibonacci", kRoots, 1);
  const std::string bag = (dir_ / "pin.mcap").string();
  uint64_t writer = vlm_bag_open_write(bag.c_str(), "none");
  for (uint64_t h : {pub, sub, svc, cli, ac, as, writer}) ASSERT_NE(h, 0u) << vlm_last_error();
  {
    uint64_t m = vlm_msg_alloc(goal_type());
    // One record is written so the reader below has a record to step to and decode.
    ASSERT_EQ(vlm_bag_write(writer, "/pin", 1, m), 0) << vlm_last_error();
    vlm_msg_free(m);
  }
  // A second writer stays open for the bag-write case after the first is closed for reading.
  uint64_t second_writer = vlm_bag_open_write((dir_ / "second.mcap").c_str(), "none");
  ASSERT_EQ(vlm_bag_writer_close(writer), 0) << vlm_last_error();
  uint64_t reader = vlm_bag_open_read(bag.c_str());
  ASSERT_NE(reader, 0u) << vlm_last_error();
  // Returns 1 when the reader steps to a record, giving the decode case one to work on.
  ASSERT_EQ(vlm_bag_next(reader), 1) << vlm_last_error();

  // Only the first byte is 1; the rest are zero.
  const uint8_t id[16] = {1};
  uint8_t out_id[16] = {};
  uint8_t accepted = 0;
  int8_t status = 0;
  uint64_t token = 0;
  // Spare messages fill the side of vlm_call that each call case is not testing.
  uint64_t spare_rep = vlm_msg_alloc(rep_);
  uint64_t spare_req = vlm_msg_alloc(req_);

  // A case names the function under test, the type its message needs, the call on a given message,
  // and the expected error prefix.
  struct Case {
    const char* name;
    uint64_t type;
    std::function<int64_t(uint64_t)> call;
    std::string prefix;  // of the stale text
  };
  const std::vector<Case> cases = {
      {"publish", goal_type(), [&](uint64_t m) { return vlm_publish(pub, m); }, "vlm_publish: message: "},
      {"take", goal_type(), [&](uint64_t m) { return vlm_take(sub, m); }, "vlm_take: message: "},
      {"take request", req_, [&](uint64_t m) { return vlm_service_take_request(svc, m, &token); },
       "vlm_service_take_request: message: "},
      {"send reply", rep_, [&](uint64_t m) { return vlm_service_send_reply(svc, 1, m); },
       "vlm_service_send_reply: message: "},
      {"call request", req_, [&](uint64_t m) { return vlm_call(cli, m, spare_rep, 50); }, "vlm_call: request: "},
      {"call response", rep_, [&](uint64_t m) { return vlm_call(cli, spare_req, m, 50); }, "vlm_call: response: "},
      {"bag write", goal_type(), [&](uint64_t m) { return vlm_bag_write(second_writer, "/pin", 2, m); },
       "vlm_bag_write: message: "},
      {"bag decode", goal_type(), [&](uint64_t m) { return vlm_bag_decode(reader, m); }, "vlm_bag_decode: message: "},
      {"send goal", goal_type(), [&](uint64_t m) { return vlm_action_send_goal(ac, m, 50, out_id, &accepted); },
       "vlm_action_send_goal: message: "},
      {"get result", result_type(), [&](uint64_t m) { return vlm_action_get_result(ac, id, m, 50, &status); },
       "vlm_action_get_result: message: "},
      {"poll feedback", feedback_type(), [&](uint64_t m) { return vlm_action_poll_feedback(ac, m, out_id); },
       "vlm_action_poll_feedback: message: "},
      {"take goal", goal_type(), [&](uint64_t m) { return vlm_action_server_take_goal(as, m, out_id); },
       "vlm_action_server_take_goal: message: "},
      {"publish feedback", feedback_type(),
       [&](uint64_t m) { return vlm_action_server_publish_feedback(as, id, m); },
       "vlm_action_server_publish_feedback: message: "},
      {"finish", result_type(), [&](uint64_t m) { return vlm_action_server_finish(as, id, 4, m); },
       "vlm_action_server_finish: message: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t m = vlm_msg_alloc(c.type);
    ASSERT_NE(m, 0u) << vlm_last_error();
    // Each case gets a fresh message, since every run ends with its message freed; the expected
    // result is -3 with the case's stale text.
    Outcome o = freed_while_waiting(m, [&] { return c.call(m); });
    EXPECT_EQ(o.code, -3);
    EXPECT_EQ(o.error, c.prefix + kStale);
  }
  // Frees the spare messages and the bag handles this test opened directly.
  vlm_msg_free(spare_rep);
  vlm_msg_free(spare_req);
  vlm_bag_reader_free(reader);
  vlm_bag_writer_close(second_writer);
}

}  // namespace
