// vlm_graph_endpoints_json across two contexts: type hash, QoS and history of the own endpoints.
#include <gtest/gtest.h>

#include "dds_helpers.hpp"

namespace vlm::test_dds {
namespace {

// Returns the JSON, or "(null) " followed by the last error, so a failed call shows up in
// assertion output.
std::string endpoints(uint64_t ctx, const char* topic, int32_t ms = 0) {
  char* j = vlm_graph_endpoints_json(ctx, topic, ms);
  std::string s = j ? j : std::string("(null) ") + vlm_last_error();
  vlm_string_free(j);
  return s;
}

// Counts occurrences of part; it restarts one byte after each hit, so overlapping matches also
// count.
size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

TEST(GraphEndpointsDds, WritersAndReadersOfATopic) {
  VLM_REQUIRE_CORPUS();
  uint64_t type = resolve("std_msgs/msg/String");
  uint64_t a = vlm_init(0), b = vlm_init(0);
  ASSERT_TRUE(a && b) << vlm_last_error();
  VlmQos latched = vlm_qos_preset("latched");
  // 1500 ms is expected back as sec 1 and nsec 500000000.
  latched.deadline_ms = 1500;
  uint64_t pub = vlm_publisher(a, "/chatter", type, &latched);
  VlmQos sensor = vlm_qos_preset("sensor_data");
  uint64_t sub = vlm_subscriber(b, "/chatter", type, &sensor);
  ASSERT_TRUE(pub && sub) << vlm_last_error();
  std::string seen;
  ASSERT_TRUE(eventually([&] {
    seen = endpoints(b, "chatter");
    // Two gids means that both a's writer and b's own reader are listed.
    return count(seen, "\"gid\"") == 2;
  })) << seen;
  const std::string hash = "\"type_hash\":\"RIHS01_df668c740482bbd48fb39d76a70dfd4bd59db1288021743503259e948f6b1a18\"";
  EXPECT_EQ(count(seen, hash), 2u) << seen;
  // No node was declared in a, so the writer carries the placeholder node name.
  EXPECT_NE(seen.find("\"publishers\":[{\"node_name\":\"_NODE_NAME_UNKNOWN_\""), std::string::npos) << seen;
  // The writer belongs to another context, so its history is UNKNOWN with depth 0.
  EXPECT_NE(seen.find("\"reliability\":\"RELIABLE\",\"durability\":\"TRANSIENT_LOCAL\",\"history\":\"UNKNOWN\","
                      "\"depth\":0,\"deadline\":{\"sec\":1,\"nsec\":500000000}"),
            std::string::npos)
      << seen;
  // The reader is b's own: its history is known.
  EXPECT_NE(seen.find("\"reliability\":\"BEST_EFFORT\",\"durability\":\"VOLATILE\",\"history\":\"KEEP_LAST\","
                      "\"depth\":5"),
            std::string::npos)
      << seen;
  EXPECT_EQ(endpoints(b, "/nothing"), "{\"topic\":\"/nothing\",\"publishers\":[],\"subscriptions\":[]}");
  // A null topic, an empty topic and a null handle each give null.
  EXPECT_EQ(vlm_graph_endpoints_json(b, nullptr, 0), nullptr);
  EXPECT_EQ(vlm_graph_endpoints_json(b, "", 0), nullptr);
  EXPECT_EQ(vlm_graph_endpoints_json(0, "/chatter", 0), nullptr);
  EXPECT_EQ(std::string(vlm_last_error()).rfind("vlm_graph_endpoints_json: ", 0), 0u);
  // A removed writer leaves the list.
  vlm_publisher_free(pub);
  // Once the writer is freed in a, b's list shrinks back to the reader alone.
  EXPECT_TRUE(eventually([&] { return count(endpoints(b, "/chatter"), "\"gid\"") == 1; }));
  vlm_subscriber_free(sub);
  vlm_shutdown(a);
  vlm_shutdown(b);
  vlm_type_free(type);
}

}  // namespace
}  // namespace vlm::test_dds
