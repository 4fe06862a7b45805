// The transport adapter: identities, related identities, encapsulation, events, discovery.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/eventually.hpp"
#include "ros/transport.hpp"

namespace vlm::ros {
namespace {

using namespace std::chrono_literals;

using vlm::test::eventually;

// Writer sits on participant a and reader on b, both in domain 0; the reader is given signal,
// whose generation changes when data arrives.
struct Pair {
  std::shared_ptr<Participant> a, b;
  std::shared_ptr<Writer> w;
  std::shared_ptr<Reader> r;
  std::shared_ptr<DataSignal> signal = std::make_shared<DataSignal>();
};

// Both topics use the same name and type, but the writer side gets wp and the reader side gets rp,
// so each test can set policies per side.
Pair make_pair_on(const std::string& topic, DdsPolicies wp, DdsPolicies rp) {
  Pair p;
  p.a = *create_participant(0);
  p.b = *create_participant(0);
  auto ta = *p.a->create_topic(topic, "pkg::msg::dds_::T_", wp);
  auto tb = *p.b->create_topic(topic, "pkg::msg::dds_::T_", rp);
  p.w = *(*p.a->create_publisher(wp))->create_writer(ta);
  p.r = *(*p.b->create_subscriber(rp))->create_reader(tb, p.signal);
  return p;
}

// The flags persist across retries because each poll_events call drains the events, so a match
// seen in one round does not appear again in the next.
bool matched(Writer& w, Reader& r) {
  bool wm = false, rm = false;
  return eventually([&] {
    for (auto& e : w.poll_events()) wm = wm || (e.kind == QosEvent::Kind::publication_matched && e.current == 1);
    for (auto& e : r.poll_events()) rm = rm || (e.kind == QosEvent::Kind::subscription_matched && e.current == 1);
    return wm && rm;
  });
}

// Each writer numbers its samples from 1, growing by one per write. A write without a related
// identity arrives with an unknown one, while rel travels through unchanged. Samples are taken in
// write order, and then take returns nothing.
TEST(TransportDds, WriteTakeWithIdentities) {
  auto p = make_pair_on("rt/ident", DdsPolicies{}, DdsPolicies{});
  ASSERT_TRUE(matched(*p.w, *p.r));
  uint64_t seen = p.signal->generation();
  std::vector<uint8_t> msg{0, 1, 0, 0, 7, 0, 0, 0};
  auto id1 = p.w->write(msg);
  ASSERT_TRUE(id1);
  EXPECT_EQ(id1->writer, p.w->guid());
  EXPECT_EQ(id1->sequence, 1);
  SampleIdentity rel{p.r->guid(), 42};
  auto id2 = p.w->write(msg, rel);
  ASSERT_TRUE(id2);
  EXPECT_EQ(id2->sequence, 2);

  std::optional<TakenSample> s;
  ASSERT_TRUE(eventually([&] { return (s = p.r->take()).has_value(); }));
  EXPECT_NE(p.signal->generation(), seen);
  ASSERT_TRUE(s->payload);
  EXPECT_EQ(*s->payload, msg);
  EXPECT_EQ(s->identity, *id1);
  EXPECT_TRUE(s->related.is_unknown());
  ASSERT_TRUE(eventually([&] { return (s = p.r->take()).has_value(); }));
  EXPECT_EQ(s->identity, *id2);
  EXPECT_EQ(s->related, rel);
  EXPECT_FALSE(p.r->take());
}

// A four-byte header such as 0,0,0,0 is replaced by 0,1,0,0. Input that lacks one, like 9,9, gets
// 0,1,0,0 in front, giving 0,1,0,0,9,9.
TEST(TransportDds, HeaderHandling) {
  auto p = make_pair_on("rt/hdr", DdsPolicies{}, DdsPolicies{});
  ASSERT_TRUE(matched(*p.w, *p.r));
  struct Case {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{0, 0, 0, 0, 1, 2}, {0, 1, 0, 0, 1, 2}},  // CDR_BE header is replaced, body sent as is
      {{0, 1, 0, 0}, {0, 1, 0, 0}},              // header only: empty body
      {{9, 9}, {0, 1, 0, 0, 9, 9}},              // no header: whole payload is the body
  };
  for (auto& c : cases) {
    p.w->write(c.in);
    std::optional<TakenSample> s;
    ASSERT_TRUE(eventually([&] { return (s = p.r->take()).has_value(); }));
    EXPECT_EQ(*s->payload, c.out);
  }
}

// A topic may be created twice on one participant with the same type, but not with another type.
// Participant b must then discover both a's writer and a's reader (n == 2).
TEST(TransportDds, DiscoveredEndpointsAndSharedTopic) {
  auto a = *create_participant(0);
  auto t1 = *a->create_topic("rt/shared", "x::msg::dds_::A_", DdsPolicies{});
  auto t2 = a->create_topic("rt/shared", "x::msg::dds_::A_", DdsPolicies{});
  ASSERT_TRUE(t2);
  auto bad = a->create_topic("rt/shared", "x::msg::dds_::B_", DdsPolicies{});
  EXPECT_FALSE(bad);
  auto w = *(*a->create_publisher(DdsPolicies{}))->create_writer(t1);
  auto r = *(*a->create_subscriber(DdsPolicies{}))->create_reader(*t2);
  auto b = *create_participant(0);
  EXPECT_TRUE(eventually([&] {
    int n = 0;
    for (auto& e : b->discovered_endpoints())
      if (e.topic_name == "rt/shared" && e.type_name == "x::msg::dds_::A_" && e.participant == a->guid()) ++n;
    return n == 2;
  }));
  // Only these two bytes of a's participant GUID are checked: byte 12 must be 0 and byte 15 must
  // be 0xc1.
  Guid g = a->guid();
  EXPECT_EQ(g[12], 0);
  EXPECT_EQ(g[15], 0xc1);
}

}  // namespace
}  // namespace vlm::ros
