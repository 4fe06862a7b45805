// Which datagrams the pacer holds back, and when it lets them go.
#include <gtest/gtest.h>

#include <vector>

#include "ros/fragment_pacer.hpp"

namespace vlm::ros {
namespace {

// Two writer ids that differ only in their third byte; only kPaced is registered with the pacer.
constexpr EntityId kPaced{0, 0, 1, 3};
constexpr EntityId kOther{0, 0, 2, 3};

// One RTPS submessage as the test writes it: kind id, byte order, body, and an optional header
// length that may disagree with the body.
struct Sub {
  uint8_t id;
  bool little;
  std::vector<uint8_t> body;
  int length = -1;  // as written in the header; -1: the body's size
};

// Builds a datagram. It starts with "RTPS" and four more header bytes, padded with 7s to 20 bytes.
// Each submessage then adds its id, a flags byte (1 for little-endian), a 16-bit length in that
// byte order, and its body. The last `cut` bytes are then dropped, so truncated datagrams can be
// made.
std::vector<uint8_t> message(const std::vector<Sub>& subs, size_t cut = 0) {
  std::vector<uint8_t> m = {'R', 'T', 'P', 'S', 2, 3, 1, 15};
  m.resize(20, 7);
  for (const auto& s : subs) {
    size_t n = s.length < 0 ? s.body.size() : static_cast<size_t>(s.length);
    m.push_back(s.id);
    m.push_back(s.little ? 1 : 0);
    if (s.little) {
      // For example, n = 40 becomes the bytes 40, 0 in little-endian order and 0, 40 in big-endian
      // order.
      m.push_back(n & 0xff), m.push_back(n >> 8);
    } else {
      m.push_back(n >> 8), m.push_back(n & 0xff);
    }
    m.insert(m.end(), s.body.begin(), s.body.end());
  }
  m.resize(m.size() - cut);
  return m;
}

// DATA (0x15) or DATA_FRAG (0x16) of `writer`, with some payload behind the ids.
std::vector<uint8_t> data_body(const EntityId& writer) {
  // Eight leading bytes, then the writer id at body offsets 8 to 11, then 0xab filler up to 40
  // bytes.
  std::vector<uint8_t> b = {0, 0, 16, 0, 0, 0, 0, 0};
  b.insert(b.end(), writer.begin(), writer.end());
  b.resize(40, 0xab);
  return b;
}

TEST(FragmentPacer, FindsFragmentsOfPacedWriters) {
  // Body of an 8-byte 0x09 submessage, which the scan must step over to reach the fragment.
  const std::vector<uint8_t> info_ts(8, 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> m;
    bool paced;
  } cases[] = {
      {"fragment of a paced writer", message({{0x16, true, data_body(kPaced)}}), true},
      {"big-endian submessage header", message({{0x16, false, data_body(kPaced)}}), true},
      {"behind a timestamp", message({{0x09, true, info_ts}, {0x16, true, data_body(kPaced)}}), true},
      {"last submessage of length 0", message({{0x09, true, info_ts}, {0x16, true, data_body(kPaced), 0}}), true},
      {"whole sample (DATA)", message({{0x15, true, data_body(kPaced)}}), false},
      {"fragment of another writer", message({{0x16, true, data_body(kOther)}}), false},
      {"writer id cut off", message({{0x16, true, data_body(kPaced)}}, 30), false},
      {"length runs past the end", message({{0x09, true, info_ts, 200}, {0x16, true, data_body(kPaced)}}), false},
      {"not RTPS", std::vector<uint8_t>(64, 0x16), false},
      {"header only", message({}), false},
  };
  // In "writer id cut off" the datagram is 20 + 4 + 40 = 64 bytes, and cutting 30 leaves 34. That
  // keeps only 10 body bytes, so the id at body bytes 8 to 11 is incomplete. In "length runs past
  // the end" the first header claims 200 bytes, more than remain.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(has_fragment_of(c.m, std::vector<EntityId>{{9, 9, 9, 3}, kPaced}), c.paced);
    // With no paced writers, no datagram is ever reported.
    EXPECT_FALSE(has_fragment_of(c.m, {}));
  }
}

TEST(FragmentPacer, BurstLeavesAtOnceThenPaced) {
  using namespace std::chrono;
  FragmentPacer pacer;
  pacer.add(kPaced);
  auto fragment = message({{0x16, true, data_body(kPaced)}});
  // Zero padding to kBytesPerMs makes each datagram cost exactly one millisecond of budget.
  fragment.resize(FragmentPacer::kBytesPerMs, 0);  // one millisecond's worth
  auto whole = message({{0x15, true, data_body(kPaced)}});
  whole.resize(FragmentPacer::kBytesPerMs, 0);
  auto t0 = FragmentPacer::Clock::now();

  // The number of one-millisecond fragments that the burst allowance lets out at t0 without any
  // delay.
  size_t burst = FragmentPacer::kBurstBytes / FragmentPacer::kBytesPerMs;
  for (size_t i = 0; i < burst; ++i) EXPECT_EQ(pacer.slot(fragment, t0), t0) << i;
  EXPECT_EQ(pacer.slot(whole, t0), t0);  // whole samples never wait
  // Once the burst is spent, each further fragment gets a slot one millisecond after the previous
  // one.
  EXPECT_EQ(pacer.slot(fragment, t0), t0 + milliseconds(1));
  EXPECT_EQ(pacer.slot(fragment, t0), t0 + milliseconds(2));
  // After a pause the bucket is full again.
  auto later = t0 + milliseconds(100);
  // 100 ms later the budget has refilled, so the first fragment goes out at once.
  EXPECT_EQ(pacer.slot(fragment, later), later);

  pacer.remove(kPaced);
  EXPECT_EQ(pacer.slot(fragment, later), later);
  // After remove, kPaced's fragments are no longer metered: repeated sends at the same instant all
  // leave immediately.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pacer.slot(fragment, later), later);
}

}  // namespace
}  // namespace vlm::ros
