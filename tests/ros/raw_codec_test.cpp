// The serializer and deserializer adapters of raw payloads.
#include <gtest/gtest.h>

#include "ros/transport.hpp"

namespace vlm::ros {
namespace {

using Bytes = std::vector<uint8_t>;

// A four-byte header starting 0,1 or 0,0 is cut off, leaving the body, which may be empty. Any
// other header, and any payload shorter than four bytes, passes whole.
TEST(RawCodec, SerializerStripsOnlyPlainCdrHeaders) {
  struct Case {
    Bytes in, body;
  } cases[] = {
      {{0, 1, 0, 0, 5, 6}, {5, 6}},        // CDR_LE
      {{0, 0, 0, 0, 5}, {5}},              // CDR_BE
      {{0, 1, 0, 0}, {}},                  // header only
      {{0, 7, 0, 0, 5}, {0, 7, 0, 0, 5}},  // CDR2: sent whole
      {{1, 1, 0, 0}, {1, 1, 0, 0}},
      {{0, 1, 0}, {0, 1, 0}},              // too short for a header
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto out = RawSer::to_bytes(c.in);
    EXPECT_EQ(Bytes(out.begin(), out.end()), c.body);
  }
}

// The flag picks the second header byte, 1 or 0, and the body follows the four header bytes
// unchanged.
TEST(RawCodec, DeserializerKeepsTheByteOrder) {
  Bytes body{9, 8, 7};
  EXPECT_EQ(RawDe::from_body(1, body), (Bytes{0, 1, 0, 0, 9, 8, 7}));
  EXPECT_EQ(RawDe::from_body(0, body), (Bytes{0, 0, 0, 0, 9, 8, 7}));
  EXPECT_EQ(RawDe::from_body(1, {}), (Bytes{0, 1, 0, 0}));
}

TEST(RawCodec, SampleIdentityRoundTripsUnknown) {
  SampleIdentity u = SampleIdentity::unknown();
  EXPECT_TRUE(u.is_unknown());
  // The unknown sequence number is -(2^32).
  EXPECT_EQ(u.sequence, -(int64_t{1} << 32));
  SampleIdentity s{Guid{1}, 1};
  EXPECT_FALSE(s.is_unknown());
  EXPECT_NE(s, u);
}

}  // namespace
}  // namespace vlm::ros
