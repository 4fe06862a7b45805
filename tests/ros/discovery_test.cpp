// ParticipantEntitiesInfo wire layout, node folding and full names.
#include <gtest/gtest.h>

#include "ros/discovery.hpp"

namespace vlm::ros {
namespace {

// The gid bytes are 0 to 15, and the single node has empty reader and writer gid lists.
ParticipantEntitiesInfo one_node(const char* ns, const char* name) {
  ParticipantEntitiesInfo info;
  for (int i = 0; i < 16; ++i) info.gid[i] = static_cast<uint8_t>(i);
  info.node_entities_info_seq.push_back({ns, name, {}, {}});
  return info;
}

TEST(ParticipantInfo, WireLayout) {
  std::vector<uint8_t> want = {0, 1, 0, 0};
  for (int i = 0; i < 16; ++i) want.push_back(static_cast<uint8_t>(i));
  // Node count 1, then namespace and name as length-prefixed, padded strings, then two zero gid
  // counts.
  for (int b : {1, 0, 0, 0, 2, 0, 0, 0, int('/'), 0, 0, 0, 2, 0, 0, 0, int('n'), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
    want.push_back(static_cast<uint8_t>(b));
  EXPECT_EQ(encode_participant_info(one_node("/", "n")), want);
}

TEST(ParticipantInfo, RoundTripAndErrors) {
  ParticipantEntitiesInfo info = one_node("/robot1", "camera");
  Guid g{};
  g[3] = 9;
  info.node_entities_info_seq[0].reader_gid_seq = {g};
  info.node_entities_info_seq[0].writer_gid_seq = {g, g};
  // Adds a node with an empty namespace and gid lists of one and two entries, so the round trip
  // covers those cases.
  info.node_entities_info_seq.push_back({"", "x", {}, {}});
  auto bytes = encode_participant_info(info);
  auto back = decode_participant_info(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, info);

  bytes.insert(bytes.end(), {0, 0, 0});  // trailing padding of a peer
  EXPECT_TRUE(decode_participant_info(bytes));

  // A changed header byte, a cut at 30 bytes and a 3-byte input must all fail with the same error
  // text.
  std::vector<uint8_t> bad_header = bytes;
  bad_header[1] = 2;
  auto truncated = std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30);
  for (const auto& b : {bad_header, truncated, std::vector<uint8_t>{0, 1, 0}}) {
    auto r = decode_participant_info(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "participant-entities-info decode failed");
  }
}

TEST(ParticipantInfo, FoldAndFullName) {
  ParticipantEntitiesInfo a = one_node("/", "talker");
  a.node_entities_info_seq.push_back({"/b", "z", {}, {}});
  ParticipantEntitiesInfo b = one_node("/", "talker");
  b.node_entities_info_seq.push_back({"/", "listener", {}, {}});
  std::vector<ParticipantEntitiesInfo> all{a, b};
  // The two records both list "/talker"; folding keeps it once, giving three nodes.
  auto nodes = fold_nodes(all);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].full_name(), "/listener");
  EXPECT_EQ(nodes[1].full_name(), "/talker");
  EXPECT_EQ(nodes[2].full_name(), "/b/z");

  struct Case {
    const char* ns;
    const char* name;
    const char* full;
  } cases[] = {{"/", "talker", "/talker"}, {"/robot1/", "camera", "/robot1/camera"}, {"", "talker", "/talker"},
               {"/a//", "n", "/a/n"}};
  for (const auto& c : cases) EXPECT_EQ((NodeName{c.ns, c.name}.full_name()), c.full);
}

}  // namespace
}  // namespace vlm::ros
