// What writers and readers announce about themselves: the type hash in USER_DATA and the QoS.
#include <gtest/gtest.h>

#include "common/eventually.hpp"
#include "ros/transport.hpp"
#include "ros/type_hashes.hpp"

namespace vlm::ros {
namespace {

using vlm::test::eventually;

// The typehash that a announces for the String type; the test compares it only as an opaque
// string, both in the raw USER_DATA text and through user_data_value.
constexpr std::string_view kStringHash = "RIHS01_df668c740482bbd48fb39d76a70dfd4bd59db1288021743503259e948f6b1a18";

// Linear search of a participant's discovered endpoints by GUID. It returns a copy of the match,
// or nullopt while the endpoint has not been discovered yet, so callers can poll it.
std::optional<DiscoveredEndpoint> find(const Participant& p, const Guid& g) {
  for (auto& e : p.discovered_endpoints())
    if (e.endpoint == g) return e;
  return std::nullopt;
}

TEST(EndpointInfoDds, TypeHashAndQosAnnounced) {
  auto a = *create_participant(0);
  auto b = *create_participant(0);
  // Registered on a before any entity is made, so the writer and the reader of topic t can both
  // carry this hash.
  a->announce_type_hash("std_msgs::msg::dds_::String_", std::string(kStringHash));
  DdsPolicies wp;
  wp.transient_local = true;
  // The second field is a binary fraction of a second; graph_endpoints_test renders the same pair
  // as 2 s and 500000000 ns.
  wp.deadline = DdsDuration{2, 0x80000000};
  wp.lifespan = DdsDuration{5, 0};
  DdsPolicies rp;
  // Everything else in rp keeps its default, which the reader checks at the end expect to be
  // volatile durability and an infinite deadline.
  rp.reliable = false;
  auto t = *a->create_topic("rt/chatter", "std_msgs::msg::dds_::String_", wp);
  // w and r share topic t, yet each announces the policies of its own publisher or subscriber (wp
  // or rp), as the reliable and durability checks below show.
  auto w = *(*a->create_publisher(wp))->create_writer(t);
  auto r = *(*a->create_subscriber(rp))->create_reader(t);
  // A type without a hash of its own or a known one announces nothing.
  auto t2 = *a->create_topic("rt/other", "pkg::msg::dds_::Unknown_", rp);
  auto w2 = *(*a->create_publisher(rp))->create_writer(t2);
  // A fixed type of the library announces its known hash.
  auto t3 = *a->create_topic("rt/tf", "tf2_msgs::msg::dds_::TFMessage_", rp);
  auto w3 = *(*a->create_publisher(rp))->create_writer(t3);

  std::optional<DiscoveredEndpoint> ew, er, e2, e3;
  // Discovery by b is asynchronous, so all four lookups are repeated together until every endpoint
  // has appeared.
  ASSERT_TRUE(eventually([&] {
    ew = find(*b, w->guid());
    er = find(*b, r->guid());
    e2 = find(*b, w2->guid());
    e3 = find(*b, w3->guid());
    return ew && er && e2 && e3;
  }));
  // USER_DATA is a list of key=value items, each ending in a semicolon.
  EXPECT_EQ(ew->user_data, "typehash=" + std::string(kStringHash) + ";");
  EXPECT_EQ(er->user_data, ew->user_data);
  EXPECT_EQ(user_data_value(ew->user_data, "typehash"), kStringHash);
  // The unknown type gives an empty USER_DATA string, not a typehash key with an empty value.
  EXPECT_EQ(e2->user_data, "");
  EXPECT_EQ(user_data_value(e3->user_data, "typehash"), known_type_hash("tf2_msgs::msg::dds_::TFMessage_"));
  EXPECT_FALSE(e3->user_data.empty());

  EXPECT_TRUE(ew->qos.reliable);
  EXPECT_EQ(ew->qos.durability, DurabilityKind::transient_local);
  EXPECT_EQ(ew->qos.deadline, (DdsDuration{2, 0x80000000}));
  EXPECT_EQ(ew->qos.lifespan, (DdsDuration{5, 0}));
  // wp never set liveliness, so these are the defaults: automatic, with an infinite lease.
  EXPECT_EQ(ew->qos.liveliness, LivelinessKind::automatic);
  EXPECT_EQ(ew->qos.liveliness_lease, kInfiniteDuration);
  EXPECT_FALSE(er->qos.reliable);
  EXPECT_EQ(er->qos.durability, DurabilityKind::volatile_);
  EXPECT_EQ(er->qos.deadline, kInfiniteDuration);
}

}  // namespace
}  // namespace vlm::ros
