// The fixed types' hashes against ROS 2's own, and USER_DATA texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <rapidjson/document.h>

#include "ros/type_hashes.hpp"

namespace vlm::ros {
namespace {

// endpoint_user_data wraps a non-empty hash as "typehash=<hash>;" and turns an empty hash into an
// empty text. user_data_value reads one key out of ";"-separated key=value entries. The cases fix
// its edges: the key must match a whole entry name, so "xtypehash" does not match. The final ";"
// is optional. A key written without "=" gives an empty value, and so does an empty text.
TEST(TypeHashesTest, UserDataTexts) {
  EXPECT_EQ(endpoint_user_data(""), "");
  EXPECT_EQ(endpoint_user_data("RIHS01_ab"), "typehash=RIHS01_ab;");
  struct Case {
    const char* data;
    const char* key;
    const char* want;
  } cases[] = {
      {"typehash=RIHS01_ab;", "typehash", "RIHS01_ab"},
      {"enclave=/;typehash=RIHS01_ab;", "typehash", "RIHS01_ab"},
      {"enclave=/;", "enclave", "/"},
      {"typehash=RIHS01_ab", "typehash", "RIHS01_ab"},
      {"typehash;x=1;", "typehash", ""},
      {"", "typehash", ""},
      {"xtypehash=1;", "typehash", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(user_data_value(c.data, c.key), c.want) << c.data;
}

TEST(TypeHashesTest, KnownHashesMatchRos) {
  // The hashes are checked against the JSON files of an installed ROS 2 interface tree. If
  // String.json cannot be opened, the corpus is taken as absent and the test is skipped rather
  // than failed.
  const std::string root = std::string(VLM_SHARED_DIR) + "/ros2-interfaces/share/";
  if (!std::ifstream(root + "std_msgs/msg/String.json")) GTEST_SKIP() << "ROS 2 interface corpus not found at " << root;
  struct Case {
    const char* dds;
    const char* json;
  } cases[] = {
      {"rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_", "rmw_dds_common/msg/ParticipantEntitiesInfo"},
      {"tf2_msgs::msg::dds_::TFMessage_", "tf2_msgs/msg/TFMessage"},
      {"rcl_interfaces::msg::dds_::ParameterEvent_", "rcl_interfaces/msg/ParameterEvent"},
      {"action_msgs::msg::dds_::GoalStatusArray_", "action_msgs/msg/GoalStatusArray"},
      {"action_msgs::srv::dds_::CancelGoal_Request_", "action_msgs/srv/CancelGoal"},
      {"action_msgs::srv::dds_::CancelGoal_Response_", "action_msgs/srv/CancelGoal"},
      {"rcl_interfaces::srv::dds_::GetParameters_Request_", "rcl_interfaces/srv/GetParameters"},
      {"rcl_interfaces::srv::dds_::SetParameters_Response_", "rcl_interfaces/srv/SetParameters"},
      {"rcl_interfaces::srv::dds_::ListParameters_Request_", "rcl_interfaces/srv/ListParameters"},
      {"rcl_interfaces::srv::dds_::DescribeParameters_Request_", "rcl_interfaces/srv/DescribeParameters"},
      {"rcl_interfaces::srv::dds_::GetParameterTypes_Request_", "rcl_interfaces/srv/GetParameterTypes"},
      {"rcl_interfaces::srv::dds_::SetParametersAtomically_Request_", "rcl_interfaces/srv/SetParametersAtomically"},
  };
  // Both halves of a service, such as CancelGoal_Request_ and CancelGoal_Response_, are compared
  // with the same first entry of "type_hashes" in the one JSON file of that service.
  for (const auto& c : cases) {
    std::ifstream in(root + c.json + ".json");
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document doc;
    doc.Parse(text.str().c_str());
    ASSERT_TRUE(doc.IsObject()) << c.json;
    EXPECT_EQ(known_type_hash(c.dds), doc["type_hashes"][0]["hash_string"].GetString()) << c.dds;
  }
  // A well-known type outside the fixed set gets an empty hash. So does a name that puts a service
  // request under "msg".
  EXPECT_EQ(known_type_hash("std_msgs::msg::dds_::String_"), "");
  EXPECT_EQ(known_type_hash("rcl_interfaces::msg::dds_::GetParameters_Request_"), "");
}

}  // namespace
}  // namespace vlm::ros
