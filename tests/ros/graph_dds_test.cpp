// vlm_graph_json against other contexts and hand-made DDS endpoints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ros/transport.hpp"
#include "util/utf8.hpp"
#include "velmora/velmora.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns the graph document and frees the C string. A null result fails the test, showing the
// last error, and becomes "".
std::string graph(uint64_t ctx, int32_t timeout_ms) {
  char* text = vlm_graph_json(ctx, timeout_ms);
  EXPECT_NE(text, nullptr) << vlm_last_error();
  std::string out = text ? text : "";
  vlm_string_free(text);
  return out;
}

// Polls the graph until it contains every fragment; returns the last document.
std::string graph_containing(uint64_t ctx, const std::vector<std::string>& fragments) {
  // Polls with timeout 0 every 20 ms for up to 5 s. On timeout it returns the last document, so
  // the caller's comparison prints what was actually seen.
  std::string doc;
  auto end = std::chrono::steady_clock::now() + 5s;
  do {
    doc = graph(ctx, 0);
    bool all = true;
    for (const auto& f : fragments) all = all && doc.find(f) != std::string::npos;
    if (all) return doc;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return doc;
}

// Opens a context on domain 0 when constructed and shuts it down when destroyed, so every test
// cleans up even after a failed ASSERT.
struct Ctx {
  uint64_t h = vlm_init(0);
  ~Ctx() { vlm_shutdown(h); }
};

TEST(GraphDds, NothingDiscovered) {
  Ctx ctx;
  // Even when empty, the document has all four arrays in this fixed order.
  EXPECT_EQ(graph(ctx.h, 0), R"({"topics":[],"services":[],"actions":[],"nodes":[]})");
}

TEST(GraphDds, BadHandle) {
  // Handle 0 gives null, and the error names the function.
  EXPECT_EQ(vlm_graph_json(0, 0), nullptr);
  EXPECT_STREQ(vlm_last_error(), "vlm_graph_json: null handle");
}

TEST(GraphDds, TimeoutBelowOneIsZeroAndAPositiveTimeoutIsWaitedOut) {
  Ctx ctx;
  // Both 0 and -5 must return at once.
  for (int32_t t : {0, -5}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(graph(ctx.h, t), R"({"topics":[],"services":[],"actions":[],"nodes":[]})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << t;
  }
  const auto start = std::chrono::steady_clock::now();
  graph(ctx.h, 1000);
  // Nothing new appears, yet the call still blocks for the full positive timeout instead of
  // returning early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST(GraphDds, TopicsOfAnotherContext) {
  // The process id in the directory name keeps concurrent test runs from sharing files.
  const fs::path root = fs::temp_directory_path() / ("vlm_graph_" + std::to_string(getpid()));
  fs::create_directories(root / "test_msgs" / "msg");
  std::ofstream(root / "test_msgs" / "msg" / "Num.msg") << "int64 num\n";
  const std::string file = (root / "test_msgs" / "msg" / "Num.msg").string();
  // The type's name comes from the package/msg/File.msg layout, as the expected
  // "test_msgs/msg/Num" below shows.
  uint64_t type = vlm_type_load(file.c_str(), nullptr, 0);
  ASSERT_NE(type, 0u) << vlm_last_error();

  // me has no endpoints of its own, so both topics can only come from discovering other.
  Ctx me, other;
  uint64_t pub = vlm_publisher(other.h, "/chatter", type, nullptr);
  uint64_t sub = vlm_subscriber(other.h, "/ns/numbers", type, nullptr);
  ASSERT_NE(pub, 0u);
  ASSERT_NE(sub, 0u);
  const std::string doc = graph_containing(me.h, {"/chatter", "/ns/numbers"});
  // Topics are sorted by name, and a subscriber alone is enough to list a topic.
  EXPECT_EQ(doc,
            R"({"topics":[{"name":"/chatter","type":"test_msgs/msg/Num"},)"
            R"({"name":"/ns/numbers","type":"test_msgs/msg/Num"}],"services":[],"actions":[],"nodes":[]})");
  vlm_type_free(type);
  fs::remove_all(root);
}

// Endpoints made directly on the transport: a service known only by its reply topic, and the five
// endpoints of an action server.
TEST(GraphDds, HalfServiceAndActionEndpoints) {
  using namespace vlm::ros;
  // A bare transport participant, so it announces endpoints but no nodes.
  auto peer = *create_participant(0);
  std::vector<std::shared_ptr<Writer>> writers;
  auto add = [&](const char* topic, const char* type) {
    auto t = peer->create_topic(topic, type, DdsPolicies{});
    ASSERT_TRUE(t) << t.error();
    writers.push_back(*(*peer->create_publisher(DdsPolicies{}))->create_writer(*t));
  };
  // Only the reply side exists, so the graph shows this service with an empty request_type.
  add("rr/half_onlyReply", "p::srv::dds_::Half_Response_");
  add("rr/fib/_action/send_goalReply", "a::action::dds_::Fib_SendGoal_Response_");
  add("rr/fib/_action/get_resultReply", "a::action::dds_::Fib_GetResult_Response_");
  add("rr/fib/_action/cancel_goalReply", "action_msgs::srv::dds_::CancelGoal_Response_");
  add("rt/fib/_action/feedback", "a::action::dds_::Fib_FeedbackMessage_");
  add("rt/fib/_action/status", "action_msgs::msg::dds_::GoalStatusArray_");
  // The request side of the three action services, as a server reads it.
  std::vector<std::shared_ptr<Reader>> readers;
  for (auto [topic, type] : {std::pair{"rq/fib/_action/send_goalRequest", "a::action::dds_::Fib_SendGoal_Request_"},
                             std::pair{"rq/fib/_action/get_resultRequest", "a::action::dds_::Fib_GetResult_Request_"},
                             std::pair{"rq/fib/_action/cancel_goalRequest", "action_msgs::srv::dds_::CancelGoal_Request_"}}) {
    auto t = *peer->create_topic(topic, type, DdsPolicies{});
    readers.push_back(*(*peer->create_subscriber(DdsPolicies{}))->create_reader(t));
  }

  Ctx me;
  const std::string doc = graph_containing(
      me.h, {"status", "feedback", "CancelGoal_Request", "CancelGoal_Response", "GetResult_Request", "SendGoal_Request",
             "half_only"});
  // The three action services stay under services with their /_action/ path. Only feedback and
  // status make up the action's channels. topics is empty because every endpoint here was folded
  // into a service or an action.
  EXPECT_EQ(doc,
            R"({"topics":[],"services":[)"
            R"({"name":"/fib/_action/cancel_goal","request_type":"action_msgs/srv/CancelGoal_Request",)"
            R"("response_type":"action_msgs/srv/CancelGoal_Response"},)"
            R"({"name":"/fib/_action/get_result","request_type":"a/action/Fib_GetResult_Request",)"
            R"("response_type":"a/action/Fib_GetResult_Response"},)"
            R"({"name":"/fib/_action/send_goal","request_type":"a/action/Fib_SendGoal_Request",)"
            R"("response_type":"a/action/Fib_SendGoal_Response"},)"
            R"({"name":"/half_only","request_type":"","response_type":"p/srv/Half_Response"}],)"
            R"("actions":[{"name":"/fib","channels":["feedback","status"]}],"nodes":[]})");
}

TEST(GraphDds, ServiceOfAnotherContext) {
  const fs::path root = fs::temp_directory_path() / ("vlm_graph_srv_" + std::to_string(getpid()));
  fs::create_directories(root / "test_svcs" / "srv");
  std::ofstream(root / "test_svcs" / "srv" / "Add.srv") << "int64 a\n---\nint64 sum\n";
  uint64_t req = 0, rep = 0;
  // Returns 0 on success and fills in the request and reply type handles.
  ASSERT_EQ(vlm_type_load_srv((root / "test_svcs" / "srv" / "Add.srv").c_str(), nullptr, 0, &req, &rep), 0);
  Ctx me, other;
  ASSERT_NE(vlm_service(other.h, "/add", req, rep), 0u);
  const std::string want = R"({"name":"/add","request_type":"test_svcs/srv/Add_Request",)"
                           R"("response_type":"test_svcs/srv/Add_Response"})";
  // Only this entry is checked, since other contexts on the domain may add more.
  EXPECT_NE(graph_containing(me.h, {want}).find(want), std::string::npos);
  vlm_type_free(req);
  vlm_type_free(rep);
  fs::remove_all(root);
}

TEST(GraphDds, NodesOfTwoContextsListedOnceAndSorted) {
  Ctx a, b, viewer;
  ASSERT_EQ(vlm_node(a.h, "talker", "/"), 0);
  ASSERT_EQ(vlm_node(a.h, "camera", "/robot1/"), 0);
  ASSERT_EQ(vlm_node(b.h, "talker", "/"), 0);
  ASSERT_EQ(vlm_node(b.h, "listener", "/"), 0);
  ASSERT_EQ(vlm_node(b.h, "zed", ""), 0);
  // Namespace "" sorts before "/", which sorts before "/robot1/".
  const std::string want_sorted = R"("nodes":["/zed","/listener","/talker","/robot1/camera"]})";
  std::string doc;
  // Up to 20 calls that each wait 250 ms, which is about 5 s in total.
  for (int i = 0; i < 20; ++i) {
    doc = graph(viewer.h, 250);
    if (doc.find(want_sorted) != std::string::npos) break;
  }
  EXPECT_NE(doc.find(want_sorted), std::string::npos) << doc;
}

// The time-out is waited out without the context's lock: creating and freeing entities and
// shutting down go on meanwhile.
TEST(GraphDds, WaitDoesNotHoldTheContext) {
  const fs::path root = fs::temp_directory_path() / ("vlm_graph_wait_" + std::to_string(getpid()));
  fs::create_directories(root / "test_msgs" / "msg");
  std::ofstream(root / "test_msgs" / "msg" / "Num.msg") << "int64 num\n";
  uint64_t type = vlm_type_load((root / "test_msgs" / "msg" / "Num.msg").c_str(), nullptr, 0);
  ASSERT_NE(type, 0u) << vlm_last_error();
  uint64_t ctx = vlm_init(0);
  // The graph call runs on another thread with a 3 s timeout, while this thread keeps using the
  // same context.
  auto waiting = std::async(std::launch::async, [&] { return graph(ctx, 3000); });
  // For a while, every creation finishes while the graph call still waits.
  const auto until = std::chrono::steady_clock::now() + 500ms;
  int made = 0;
  // For 500 ms, publishers are created and freed; if the waiting call held the context, these
  // calls would stall behind it.
  while (std::chrono::steady_clock::now() < until) {
    uint64_t pub = vlm_publisher(ctx, "/during_graph", type, nullptr);
    ASSERT_NE(pub, 0u) << vlm_last_error();
    vlm_publisher_free(pub);
    ++made;
  }
  EXPECT_GT(made, 0);
  EXPECT_NE(waiting.wait_for(0s), std::future_status::ready);
  vlm_shutdown(ctx);
  // Shutting the context down does not cut the wait short, and the call still returns a document
  // afterwards.
  EXPECT_NE(waiting.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(waiting.get().rfind("{\"topics\":", 0), 0u);
  vlm_type_free(type);
  fs::remove_all(root);
}

// Names off the network are not trusted to be UTF-8: a peer's topic named with bytes ff fe comes
// out as U+FFFD in valid UTF-8.
TEST(GraphDds, InvalidUtf8NamesFromAPeerBecomeReplacementCharacters) {
  using namespace vlm::ros;
  auto peer = *create_participant(0);
  // The type name ends in a lone 0xc3 lead byte, so each malformed byte, including that one,
  // becomes EF BF BD.
  auto t = peer->create_topic("rt/\xff\xfe", "p::msg::dds_::Bad\xc3_", DdsPolicies{});
  ASSERT_TRUE(t) << t.error();
  auto w = (*peer->create_publisher(DdsPolicies{}))->create_writer(*t);
  ASSERT_TRUE(w) << w.error();
  Ctx me;
  const std::string doc = graph_containing(me.h, {"\"topics\":[{"});
  EXPECT_TRUE(vlm::util::valid_utf8(doc)) << doc;
  EXPECT_EQ(doc, "{\"topics\":[{\"name\":\"/\xef\xbf\xbd\xef\xbf\xbd\",\"type\":\"p/msg/Bad\xef\xbf\xbd\"}],"
                 "\"services\":[],\"actions\":[],\"nodes\":[]}");
}

}  // namespace
