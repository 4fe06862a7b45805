// Discovery ranges on one host: localhost participants meet, an "off" participant meets nobody, and
// vlm_init follows the ROS 2 environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/eventually.hpp"
#include "velmora/velmora.h"

namespace {

using namespace std::chrono_literals;
using vlm::test::eventually;

// A null result from vlm_graph_json becomes the empty string; ms is passed through as the wait
// time.
std::string graph(uint64_t ctx, int32_t ms = 200) {
  char* g = vlm_graph_json(ctx, ms);
  std::string s = g ? g : "";
  vlm_string_free(g);
  return s;
}

// A plain substring search for the quoted full node name, without parsing the JSON.
bool lists(const std::string& graph, const std::string& node) {
  return graph.find("\"" + node + "\"") != std::string::npos;
}

// Creates a context from JSON options, where null means defaults, and adds one node in the root
// namespace.
uint64_t context(const char* options, const char* node) {
  uint64_t c = vlm_init_with(options);
  EXPECT_NE(c, 0u) << vlm_last_error();
  EXPECT_EQ(vlm_node(c, node, "/"), 0) << vlm_last_error();
  return c;
}

TEST(DiscoveryRangeDdsTest, LocalhostParticipantsMeet) {
  uint64_t a = context(R"({"discovery_range": "localhost"})", "a");
  uint64_t b = context(R"({"discovery_range": "localhost", "static_peers": ["127.0.0.1"]})", "b");
  EXPECT_TRUE(eventually([&] { return lists(graph(b), "/a"); }));
  EXPECT_TRUE(eventually([&] { return lists(graph(a), "/b"); }));
  vlm_shutdown(a);
  vlm_shutdown(b);
}

TEST(DiscoveryRangeDdsTest, OffMeetsNobody) {
  uint64_t a = context(R"({"discovery_range": "subnet"})", "a");
  uint64_t off = context(R"({"discovery_range": "off"})", "off");
  // Null options give the default range, which here meets the "subnet" context.
  uint64_t c = context(nullptr, "c");
  // The two others meet each other, and the lone one still sees its own node.
  ASSERT_TRUE(eventually([&] { return lists(graph(c), "/a") && lists(graph(a), "/c"); }));
  EXPECT_TRUE(lists(graph(off), "/off"));
  // A longer wait, so seeing no one is not just a short timeout.
  std::string seen = graph(off, 1000);
  EXPECT_FALSE(lists(seen, "/a") || lists(seen, "/c")) << seen;
  EXPECT_FALSE(lists(graph(a), "/off"));
  EXPECT_FALSE(lists(graph(c), "/off"));
  for (uint64_t x : {a, off, c}) vlm_shutdown(x);
}

TEST(DiscoveryRangeDdsTest, InitFollowsTheEnvironment) {
  uint64_t a = context(nullptr, "a");
  // With this variable set to OFF, plain vlm_init makes a context that meets no one.
  ASSERT_EQ(setenv("ROS_AUTOMATIC_DISCOVERY_RANGE", "OFF", 1), 0);
  uint64_t off = vlm_init(0);
  ASSERT_NE(off, 0u) << vlm_last_error();
  ASSERT_EQ(vlm_node(off, "off", "/"), 0);
  // An explicit range overrides the variable.
  uint64_t b = context(R"({"discovery_range": "subnet"})", "b");
  ASSERT_EQ(setenv("ROS_DOMAIN_ID", "not a number", 1), 0);
  // A non-numeric ROS_DOMAIN_ID makes vlm_init_with fail; the rfind check at position 0 tests that
  // the error text starts with the message.
  EXPECT_EQ(vlm_init_with("{}"), 0u);
  EXPECT_EQ(std::string(vlm_last_error()).rfind("vlm_init_with: ROS_DOMAIN_ID is not an integral number", 0), 0u)
      << vlm_last_error();
  // Both variables are cleared before the checks that follow.
  unsetenv("ROS_DOMAIN_ID");
  unsetenv("ROS_AUTOMATIC_DISCOVERY_RANGE");
  ASSERT_TRUE(eventually([&] { return lists(graph(b), "/a"); }));
  std::string seen = graph(off, 1000);
  EXPECT_FALSE(lists(seen, "/a") || lists(seen, "/b")) << seen;
  for (uint64_t x : {a, off, b}) vlm_shutdown(x);
}

TEST(DiscoveryRangeDdsTest, DomainFromOptions) {
  // Contexts on domain 7 meet each other, while the domain 8 context never lists them.
  uint64_t a = context(R"({"domain_id": 7})", "a");
  uint64_t b = context(R"({"domain_id": 7})", "b");
  uint64_t other = context(R"({"domain_id": 8})", "other");
  ASSERT_TRUE(eventually([&] { return lists(graph(b), "/a"); }));
  EXPECT_FALSE(lists(graph(other, 500), "/a"));
  for (uint64_t x : {a, b, other}) vlm_shutdown(x);
}

}  // namespace
