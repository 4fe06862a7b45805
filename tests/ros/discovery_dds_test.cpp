// ros_discovery_info on the wire: our record's bytes, one publication per new node, and a second
// participant reading the nodes of a context.
#include <gtest/gtest.h>

#include "capi/context.hpp"
#include "ros/dds_helpers.hpp"
#include "ros/discovery.hpp"

namespace vlm::ros {
namespace {

using test_dds::eventually;
using namespace std::chrono_literals;

// Subscribes to the discovery topic with the discovery reader profile and keeps raw payload bytes,
// so the test can compare exact wire bytes instead of decoded records.
struct RawDiscoveryReader {
  explicit RawDiscoveryReader(const Dds& dds) {
    DdsPolicies pol = discovery_reader_profile().policies();
    auto topic = *dds.participant->create_topic(kDiscoveryTopic, kParticipantInfoType, pol);
    reader = *(*dds.participant->create_subscriber(pol))->create_reader(topic);
  }
  // Polls reader events until a subscription_matched event reports at least one matched writer.
  bool matched() {
    return eventually([&] {
      for (auto& e : reader->poll_events())
        if (e.kind == QosEvent::Kind::subscription_matched && e.current > 0) return true;
      return false;
    });
  }
  std::vector<std::vector<uint8_t>> samples;
  // Takes every waiting sample and keeps only those that carry a payload.
  void drain() {
    while (auto s = reader->take())
      if (s->payload) samples.push_back(*s->payload);
  }
  std::shared_ptr<Reader> reader;
};

TEST(DiscoveryDds, RecordBytesAndOnePublicationPerNewNode) {
  Dds ours = *Dds::create(0);
  Dds other = *Dds::create(0);
  RawDiscoveryReader raw(other);
  auto info = DiscoveryInfo::create(ours);
  ASSERT_TRUE(info) << info.error();
  ASSERT_TRUE(raw.matched());
  // Waits until the writer also sees the match, so the publications below go to a matched reader.
  ASSERT_TRUE(eventually([&] {
    for (auto& e : info->writer().poll_events())
      if (e.kind == QosEvent::Kind::publication_matched && e.current > 0) return true;
    return false;
  }));
  // add_node returns true for a new node and false for a duplicate, which publishes nothing.
  EXPECT_TRUE(info->add_node("/", "a"));
  EXPECT_FALSE(info->add_node("/", "a"));
  EXPECT_TRUE(info->add_node("/", "b"));
  ASSERT_TRUE(eventually([&] {
    raw.drain();
    return raw.samples.size() >= 2;
  }));
  // A second drain after a pause confirms that no third sample follows the duplicate add.
  std::this_thread::sleep_for(100ms);
  raw.drain();
  ASSERT_EQ(raw.samples.size(), 2u);

  // The bytes as laid out by hand: gid, count, then per node namespace, name, two empty gid lists.
  Guid gid = ours.participant->guid();
  // Namespace "/" and the name are each written as a length of 2 (character plus terminator)
  // padded to four bytes, followed by two zero counts for the reader and writer gid lists.
  auto node = [](char name) {
    return std::vector<uint8_t>{2, 0, 0, 0, '/', 0, 0, 0, 2, 0, 0, 0, static_cast<uint8_t>(name), 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0};
  };
  // Encapsulation header, then the 16 gid bytes; both records share this start.
  std::vector<uint8_t> first{0, 1, 0, 0};
  first.insert(first.end(), gid.begin(), gid.end());
  std::vector<uint8_t> second = first;
  // Each record lists every node added so far: one node first, then two.
  first.insert(first.end(), {1, 0, 0, 0});
  auto a = node('a');
  first.insert(first.end(), a.begin(), a.end());
  second.insert(second.end(), {2, 0, 0, 0});
  second.insert(second.end(), a.begin(), a.end());
  auto b = node('b');
  second.insert(second.end(), b.begin(), b.end());
  EXPECT_EQ(raw.samples[0], first);
  EXPECT_EQ(raw.samples[1], second);
}

TEST(DiscoveryDds, SecondParticipantReadsOurNodes) {
  uint64_t ctx = vlm_init(0);
  // The repeated "talker" in "/" adds nothing new.
  ASSERT_EQ(vlm_node(ctx, "talker", "/"), 0);
  ASSERT_EQ(vlm_node(ctx, "listener", "/robot1/"), 0);
  ASSERT_EQ(vlm_node(ctx, "talker", "/"), 0);
  Guid gid;
  {
    // The block releases the context lookup before the rest of the test.
    auto ref = capi::lookup<capi::Context>(ctx);
    gid = (*ref)->value.participant()->guid();
    EXPECT_EQ((*ref)->value.discovery->gid(), gid);
  }
  Dds other = *Dds::create(0);
  auto listener = DiscoveryListener::create(other);
  ASSERT_TRUE(listener) << listener.error();
  std::vector<ParticipantEntitiesInfo> all;
  ASSERT_TRUE(eventually([&] {
    for (auto& i : listener->take_all()) all.push_back(std::move(i));
    return !all.empty();
  }));
  // Transient local, depth 1: a late reader gets the last record, which lists every node.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].gid, gid);
  // fold_nodes keeps one entry per node; the root namespace comes first here.
  auto nodes = fold_nodes(all);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].full_name(), "/talker");
  EXPECT_EQ(nodes[1].full_name(), "/robot1/listener");
  vlm_shutdown(ctx);
}

}  // namespace
}  // namespace vlm::ros
