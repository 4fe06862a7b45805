// Endpoints of one topic: node names from ros_discovery_info records, type hashes and QoS as JSON.
#include <gtest/gtest.h>

#include "ros/graph_endpoints.hpp"

namespace vlm::ros {
namespace {

// All bytes are zero except the participant byte at 0 and the entity byte at 15, so guid(1, x)
// values share one participant prefix.
Guid guid(uint8_t participant, uint8_t entity) {
  Guid g{};
  g[0] = participant;
  g[15] = entity;
  return g;
}

// Every endpoint gets the same DDS type; only topic, side, GUID and USER_DATA vary.
DiscoveredEndpoint endpoint(std::string topic, bool reader, Guid g, std::string user_data = {}) {
  DiscoveredEndpoint e;
  e.topic_name = std::move(topic);
  e.type_name = "std_msgs::msg::dds_::String_";
  e.is_reader = reader;
  e.endpoint = g;
  e.user_data = std::move(user_data);
  return e;
}

TEST(GraphEndpointsTest, NodesFromTheLatestRecords) {
  std::vector<DiscoveredEndpoint> eps{
      endpoint("rt/chatter", true, guid(2, 1)),
      endpoint("rt/chatter", false, guid(1, 3), "enclave=x;typehash=RIHS01_aa;"),
      endpoint("rt/chatter", false, guid(1, 2)),
      endpoint("rt/other", false, guid(1, 4)),
  };
  // old and now describe the same participant. now comes later in infos, and got[1] takes "talker"
  // from it, so the later record wins.
  ParticipantEntitiesInfo old{guid(1, 0xc1), {{"/", "stale", {}, {guid(1, 3)}}}};
  ParticipantEntitiesInfo now{guid(1, 0xc1), {{"/ns", "talker", {}, {guid(1, 3), guid(1, 4)}}}};
  ParticipantEntitiesInfo other{guid(2, 0xc1), {{"/", "listener", {guid(2, 1)}, {}}}};
  std::vector<ParticipantEntitiesInfo> infos{old, other, now};
  // "/chatter" matches only the "rt/chatter" endpoints, so rt/other is left out even though now
  // names its writer.
  auto got = topic_endpoints(eps, infos, "/chatter");
  ASSERT_EQ(got.size(), 3u);
  // Writers first, by GID.
  EXPECT_TRUE(got[0].is_writer);
  EXPECT_EQ(got[0].gid, guid(1, 2));
  // guid(1, 2) is in no record, so it gets the placeholder name and namespace.
  EXPECT_EQ(got[0].node_name, kUnknownNodeName);
  EXPECT_EQ(got[0].node_namespace, kUnknownNodeNamespace);
  EXPECT_EQ(got[0].type_hash, "");
  EXPECT_EQ(got[1].gid, guid(1, 3));
  EXPECT_EQ(got[1].node_name, "talker");
  EXPECT_EQ(got[1].node_namespace, "/ns");
  // The hash is taken from the typehash item; the enclave item beside it is ignored.
  EXPECT_EQ(got[1].type_hash, "RIHS01_aa");
  EXPECT_EQ(got[1].ros_type, "std_msgs/msg/String");
  EXPECT_FALSE(got[2].is_writer);
  EXPECT_EQ(got[2].node_name, "listener");
  EXPECT_TRUE(topic_endpoints(eps, infos, "/none").empty());
}

TEST(GraphEndpointsTest, Json) {
  TopicEndpoint w;
  w.is_writer = true;
  w.node_name = "talker";
  w.node_namespace = "/";
  w.gid = guid(0x1f, 0x03);
  w.dds_type = "std_msgs::msg::dds_::String_";
  w.ros_type = "std_msgs/msg/String";
  w.type_hash = "RIHS01_aa";
  w.qos.reliable = true;
  w.qos.durability = DurabilityKind::transient_local;
  w.qos.deadline = DdsDuration{2, 0x80000000};
  // Renders as KEEP_LAST with depth 7.
  w.history = HistoryPolicy{false, 7};
  TopicEndpoint r = w;
  r.is_writer = false;
  // A default AnnouncedQos renders as BEST_EFFORT and VOLATILE, with null deadline and lifespan.
  r.qos = AnnouncedQos{};
  r.qos.liveliness = LivelinessKind::manual_by_topic;
  // 0xffffffff is just below one whole second, and it is printed as sec 1, nsec 0.
  r.qos.liveliness_lease = DdsDuration{0, 0xffffffff};  // rounds up to a whole second
  // With no history the output is UNKNOWN with depth 0.
  r.history.reset();
  std::vector<TopicEndpoint> eps{w, r};
  // Publishers and subscriptions are split by is_writer. The gid is printed as 16 hex bytes joined
  // by dots, and unset durations are printed as null.
  EXPECT_EQ(endpoints_json("/chatter", eps),
            "{\"topic\":\"/chatter\",\"publishers\":[{\"node_name\":\"talker\",\"node_namespace\":\"/\","
            "\"topic_type\":\"std_msgs/msg/String\",\"dds_type\":\"std_msgs::msg::dds_::String_\",\"type_hash\":"
            "\"RIHS01_aa\",\"gid\":\"1f.00.00.00.00.00.00.00.00.00.00.00.00.00.00.03\",\"qos\":{\"reliability\":"
            "\"RELIABLE\",\"durability\":\"TRANSIENT_LOCAL\",\"history\":\"KEEP_LAST\",\"depth\":7,\"deadline\":"
            "{\"sec\":2,\"nsec\":500000000},\"lifespan\":null,\"liveliness\":\"AUTOMATIC\","
            "\"liveliness_lease_duration\":null}}],\"subscriptions\":[{\"node_name\":\"talker\",\"node_namespace\":"
            "\"/\",\"topic_type\":\"std_msgs/msg/String\",\"dds_type\":\"std_msgs::msg::dds_::String_\","
            "\"type_hash\":\"RIHS01_aa\",\"gid\":\"1f.00.00.00.00.00.00.00.00.00.00.00.00.00.00.03\",\"qos\":{"
            "\"reliability\":\"BEST_EFFORT\",\"durability\":\"VOLATILE\",\"history\":\"UNKNOWN\",\"depth\":0,"
            "\"deadline\":null,\"lifespan\":null,\"liveliness\":\"MANUAL_BY_TOPIC\",\"liveliness_lease_duration\":"
            "{\"sec\":1,\"nsec\":0}}}]}");
  EXPECT_EQ(endpoints_json("/x", {}), "{\"topic\":\"/x\",\"publishers\":[],\"subscriptions\":[]}");
}

}  // namespace
}  // namespace vlm::ros
