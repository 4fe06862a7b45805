// Graph naming rules and the JSON document, without DDS.
#include <gtest/gtest.h>

#include "ros/graph.hpp"

namespace vlm::ros {
namespace {

TEST(GraphNames, RosType) {
  // The "dds_" segment is dropped, "::" becomes "/", and one trailing underscore is removed. So
  // "a::dds_::b" gives "a/b", and a name with no "::" is only trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"std_msgs::msg::dds_::Header_", "std_msgs/msg/Header"},
      {"example_interfaces::srv::dds_::AddTwoInts_Request_", "example_interfaces/srv/AddTwoInts_Request"},
      {"plain_", "plain"},
      {"plain", "plain"},
      {"a::dds_::b", "a/b"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(ros_type(in), out) << in;
}

TEST(GraphNames, ServiceName) {
  struct Case {
    const char* topic;
    std::optional<std::pair<std::string, ServiceSide>> want;
  };
  // A service needs "rq/" with the suffix "Request" or "rr/" with the suffix "Reply". The middle
  // gets a leading "/". "rq/Request" is 3 + 7 bytes with an empty middle, so the name is "/".
  // "rq/Reply" mixes the two sides, and "rq/xRequestx" does not end in the suffix.
  const Case cases[] = {
      {"rq/add_two_intsRequest", std::pair{std::string("/add_two_ints"), ServiceSide::request}},
      {"rr/add_two_intsReply", std::pair{std::string("/add_two_ints"), ServiceSide::reply}},
      {"rq/Request", std::pair{std::string("/"), ServiceSide::request}},  // exactly 10 bytes
      {"rr/Reply", std::pair{std::string("/"), ServiceSide::reply}},      // exactly 8 bytes
      {"rq/xRequestx", std::nullopt},
      {"rt/chatter", std::nullopt},
      {"rq/Reply", std::nullopt},
      {"ros_discovery_info", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(service_name(c.topic), c.want) << c.topic;
}

TEST(GraphNames, ActionName) {
  struct Case {
    const char* topic;
    std::optional<std::pair<std::string, ActionChannel>> want;
  };
  // Only rt/ topics whose text after /_action/ is exactly a known channel count, and send_goal
  // qualifies there too. A trailing "/x" or an unknown channel fails.
  const Case cases[] = {
      {"rt/fib/_action/feedback", std::pair{std::string("/fib"), ActionChannel::feedback}},
      {"rt/ns/fib/_action/status", std::pair{std::string("/ns/fib"), ActionChannel::status}},
      {"rt/fib/_action/send_goal", std::pair{std::string("/fib"), ActionChannel::send_goal}},
      {"rt/fib/_action/other", std::nullopt},
      {"rt/fib/_action/status/x", std::nullopt},
      {"rq/fib/_action/send_goalRequest", std::nullopt},
      {"rt/chatter", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(action_name(c.topic), c.want) << c.topic;
}

TEST(GraphJson, Empty) {
  EXPECT_EQ(Graph{}.to_json(), R"({"topics":[],"services":[],"actions":[],"nodes":[]})");
}

TEST(GraphJson, FoldsTopicsServicesAndActions) {
  const std::vector<std::pair<std::string, std::string>> topics = {
      {"rt/chatter", "std_msgs::msg::dds_::String_"},
      {"rt/chatter", "std_msgs::msg::dds_::String_"},  // a second endpoint of the same topic
      {"rt/chatter", "other::msg::dds_::String_"},
      {"rt/", "std_msgs::msg::dds_::Empty_"},
      {"rr/only_replyReply", "p::srv::dds_::S_Response_"},
      {"rq/fib/_action/send_goalRequest", "a::action::dds_::F_SendGoal_Request_"},
      {"rr/fib/_action/send_goalReply", "a::action::dds_::F_SendGoal_Response_"},
      {"rq/fib/_action/get_resultRequest", "a::action::dds_::F_GetResult_Request_"},
      {"rr/fib/_action/get_resultReply", "a::action::dds_::F_GetResult_Response_"},
      {"rq/fib/_action/cancel_goalRequest", "action_msgs::srv::dds_::CancelGoal_Request_"},
      {"rr/fib/_action/cancel_goalReply", "action_msgs::srv::dds_::CancelGoal_Response_"},
      {"rt/fib/_action/status", "action_msgs::msg::dds_::GoalStatusArray_"},
      {"rt/fib/_action/feedback", "a::action::dds_::F_FeedbackMessage_"},
      {"rt/fib/_action/other", "x::msg::dds_::Y_"},
      {"ros_discovery_info", "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_"},
      {"not_ros", "x::msg::dds_::Y_"},
  };
  // Identical pairs fold into one topic, while the same name with another type stays a separate
  // entry, ordered by type. "rt/" becomes "/". rt/fib/_action/other stays a plain topic, and
  // ros_discovery_info and not_ros are dropped.
  Graph g = Graph::from_topics(topics);
  // Nodes are printed exactly as set.
  g.nodes = {"/a", "/ns/b"};
  EXPECT_EQ(g.to_json(),
            R"({"topics":[{"name":"/","type":"std_msgs/msg/Empty"},)"
            R"({"name":"/chatter","type":"other/msg/String"},{"name":"/chatter","type":"std_msgs/msg/String"},)"
            R"({"name":"/fib/_action/other","type":"x/msg/Y"}],)"
            R"("services":[{"name":"/fib/_action/cancel_goal","request_type":"action_msgs/srv/CancelGoal_Request",)"
            R"("response_type":"action_msgs/srv/CancelGoal_Response"},)"
            R"({"name":"/fib/_action/get_result","request_type":"a/action/F_GetResult_Request",)"
            R"("response_type":"a/action/F_GetResult_Response"},)"
            R"({"name":"/fib/_action/send_goal","request_type":"a/action/F_SendGoal_Request",)"
            R"("response_type":"a/action/F_SendGoal_Response"},)"
            R"({"name":"/only_reply","request_type":"","response_type":"p/srv/S_Response"}],)"
            R"("actions":[{"name":"/fib","channels":["feedback","status"]}],)"
            R"("nodes":["/a","/ns/b"]})");
}

TEST(GraphJson, EscapesNames) {
  // The quote is escaped in the JSON output.
  Graph g = Graph::from_topics({{"rt/we\"ird", "t"}});
  EXPECT_EQ(g.to_json(), R"({"topics":[{"name":"/we\"ird","type":"t"}],"services":[],"actions":[],"nodes":[]})");
}

}  // namespace
}  // namespace vlm::ros
