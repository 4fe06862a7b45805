// ROS/DDS naming rules and Time.
#include <gtest/gtest.h>

#include "ros/names.hpp"
#include "ros/time.hpp"

namespace vlm::ros {
namespace {

// Only three-part names whose middle part is msg, srv or action are mapped. Two-part, four-part
// and "idl" names, and names already in DDS form, are returned unchanged, and an empty last part
// still gets "_".
TEST(Names, RosTypeToDds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"geometry_msgs/msg/Twist", "geometry_msgs::msg::dds_::Twist_"},
      {"example_interfaces/srv/AddTwoInts_Request", "example_interfaces::srv::dds_::AddTwoInts_Request_"},
      {"pkg/action/Fib_Goal", "pkg::action::dds_::Fib_Goal_"},
      {"a/msg/", "a::msg::dds_::_"},
      {"pkg/Foo", "pkg/Foo"},
      {"a/b/c/d", "a/b/c/d"},
      {"pkg/idl/Foo", "pkg/idl/Foo"},
      {"std_msgs::msg::dds_::String_", "std_msgs::msg::dds_::String_"},
  };
  for (const auto& c : cases) EXPECT_EQ(ros_type_to_dds_type(c.in), c.out) << c.in;
}

TEST(Names, BackFromDds) {
  EXPECT_EQ(ros_type("std_msgs::msg::dds_::Header_"), "std_msgs/msg/Header");
  EXPECT_EQ(ros_type("example_interfaces::srv::dds_::AddTwoInts_Request_"), "example_interfaces/srv/AddTwoInts_Request");
  EXPECT_EQ(ros_type("Plain_"), "Plain");
  EXPECT_EQ(ros_type("Plain"), "Plain");

  EXPECT_EQ(dds_topic_name("/chatter"), "rt/chatter");
  // The "rt" prefix is prepended as given, so a name without a leading slash becomes "rtchatter".
  EXPECT_EQ(dds_topic_name("chatter"), "rtchatter");
  EXPECT_EQ(ros_topic_name("rt/chatter"), "/chatter");
  EXPECT_EQ(ros_topic_name("rt/"), "/");
  EXPECT_FALSE(ros_topic_name("ros_discovery_info"));

  // Zero, one or two leading slashes all give the same request and reply topics.
  for (const char* s : {"/add_two_ints", "add_two_ints", "//add_two_ints"}) {
    auto [rq, rr] = service_topic_names(s);
    EXPECT_EQ(rq, "rq/add_two_intsRequest");
    EXPECT_EQ(rr, "rr/add_two_intsReply");
  }
  auto rq = service_name("rq/add_two_intsRequest");
  ASSERT_TRUE(rq);
  EXPECT_EQ(rq->first, "/add_two_ints");
  EXPECT_EQ(rq->second, ServiceSide::request);
  auto rr = service_name("rr/xReply");
  ASSERT_TRUE(rr);
  EXPECT_EQ(rr->first, "/x");
  EXPECT_EQ(rr->second, ServiceSide::reply);
  // "rq/Reques" lacks the full "Request" suffix, and an "rt/" name is never a service.
  EXPECT_FALSE(service_name("rq/Reques"));
  EXPECT_FALSE(service_name("rt/fooRequest"));
}

// to_msg floors, so nsec stays in [0, 999999999]. For example, -1.5 s gives sec -2 and nsec
// 500000000.
TEST(TimeValue, ToMsg) {
  struct Case {
    int64_t ns;
    int32_t sec;
    uint32_t nsec;
  } cases[] = {
      {1500000000, 1, 500000000},
      {-1500000000, -2, 500000000},
      {-1, -1, 999999999},
      {0, 0, 0},
      {INT64_MAX, INT32_MAX, 854775807},
      {INT64_MIN, INT32_MIN, 145224192},
  };
  // At the int64 extremes the seconds clamp to the int32 bounds, while nsec is still the floored
  // remainder. For INT64_MIN the floored seconds are -9223372037, which leaves 145224192 ns.
  for (const auto& c : cases) {
    auto [s, n] = Time{c.ns}.to_msg();
    EXPECT_EQ(s, c.sec) << c.ns;
    EXPECT_EQ(n, c.nsec) << c.ns;
  }
  // now_system must give a wall-clock time far past the epoch, not a small count such as time
  // since boot.
  EXPECT_GT(Time::now_system().nanoseconds, int64_t{1600000000} * 1000000000);
}

}  // namespace
}  // namespace vlm::ros
