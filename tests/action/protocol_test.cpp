// Action endpoint names, goal identifiers and the byte layouts of the bookkeeping messages.
#include "action/protocol.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace vlm::action {
namespace {

using Bytes = std::vector<uint8_t>;

// Fills the 16 bytes with first, first+1, …, first+15, wrapping past 255 through the uint8_t cast;
// id_of(0x10) gives 0x10 through 0x1f, which the layout tests below check byte by byte.
GoalId id_of(uint8_t first) {
  GoalId id;
  for (size_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>(first + i);
  return id;
}

// Reads bytes at to at+7 as a little-endian integer, byte at+i giving bits 8*i up, so at must be 0
// or 8 to stay inside the 16 bytes.
uint64_t u64_at(const GoalId& id, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t{id.bytes[at + i]} << (8 * i);
  return v;
}

// Only trailing slashes are removed: "/fibonacci//" becomes "/fibonacci" before "/_action/..." is
// appended, an empty name yields a bare "/_action" prefix, and a doubled slash in the middle
// stays.
TEST(ActionNames, StripsEveryTrailingSlashAndNothingElse) {
  auto n = ActionNames::make("/fibonacci//");
  EXPECT_EQ(n.send_goal, "/fibonacci/_action/send_goal");
  EXPECT_EQ(n.get_result, "/fibonacci/_action/get_result");
  EXPECT_EQ(n.cancel_goal, "/fibonacci/_action/cancel_goal");
  EXPECT_EQ(n.feedback, "/fibonacci/_action/feedback");
  EXPECT_EQ(n.status, "/fibonacci/_action/status");
  EXPECT_EQ(ActionNames::make("").status, "/_action/status");
  EXPECT_EQ(ActionNames::make("ns//fib").feedback, "ns//fib/_action/feedback");
}

// The checks read the identifier as two little-endian halves: bytes 0 to 7 hold a nanosecond time
// inside the now_ns window, and bytes 8 to 15 hold a counter that the second call raises by
// exactly one.
TEST(GoalId, TimeThenCounterIncreasingByOne) {
  int64_t before = now_ns();
  GoalId a = GoalId::generate();
  GoalId b = GoalId::generate();
  int64_t after = now_ns();
  EXPECT_EQ(u64_at(b, 8), u64_at(a, 8) + 1);
  EXPECT_GE(u64_at(a, 0), static_cast<uint64_t>(before));
  EXPECT_LE(u64_at(b, 0), static_cast<uint64_t>(after));
  EXPECT_LE(u64_at(a, 0), u64_at(b, 0));
  EXPECT_NE(a, b);
}

// Splitting uses floor division, so nanoseconds stay in 0..999,999,999: -1 ns becomes -1 s plus
// 999,999,999 ns. Seconds saturate but the remainder is kept: INT64_MAX gives INT32_MAX with
// 854,775,807, and INT64_MIN floors to a remainder of 1e9 - 854,775,808 = 145,224,192.
TEST(GoalInfo, StampSplitsWithFloorAndSaturates) {
  struct Case {
    int64_t ns;
    int32_t sec;
    uint32_t nsec;
  } cases[] = {
      {0, 0, 0},
      {-1, -1, 999'999'999},
      {1'500'000'000, 1, 500'000'000},
      {-1'000'000'000, -1, 0},
      {-1'000'000'001, -2, 999'999'999},
      {INT64_MAX, INT32_MAX, 854'775'807},
      {INT64_MIN, INT32_MIN, 145'224'192},
  };
  for (const auto& c : cases) {
    auto info = GoalInfoMsg::make(id_of(1), c.ns);
    EXPECT_EQ(info.sec, c.sec) << c.ns;
    EXPECT_EQ(info.nanosec, c.nsec) << c.ns;
  }
  // GoalStatusMsg::make goes through the same split, so -1 ns yields -1 s.
  auto s = GoalStatusMsg::make(id_of(1), -1, kStatusCanceling);
  EXPECT_EQ(s.goal_info.sec, -1);
  EXPECT_EQ(s.status, kStatusCanceling);
}

// Offsets count from after the 4-byte header: count at 0, first id at 4, sec at 20, nanosec at 24,
// status byte at 28. The second id needs no alignment and fills 29 to 44, so 3 padding bytes move
// its sec to 48.
TEST(GoalStatusArray, TwoGoalsLayout) {
  GoalStatusArrayMsg arr;
  arr.status_list.push_back({{id_of(0x10), 1, 2}, kStatusExecuting});
  arr.status_list.push_back({{id_of(0x40), -1, 3}, kStatusSucceeded});
  Bytes b = arr.to_cdr();
  Bytes want = {0, 1, 0, 0, 2, 0, 0, 0};
  for (int i = 0; i < 16; ++i) want.push_back(0x10 + i);
  want.insert(want.end(), {1, 0, 0, 0, 2, 0, 0, 0, 2});  // first goal: 25 bytes
  for (int i = 0; i < 16; ++i) want.push_back(0x40 + i);  // directly after the status byte
  want.insert(want.end(), {0, 0, 0});                      // seconds aligned to 4
  want.insert(want.end(), {0xff, 0xff, 0xff, 0xff, 3, 0, 0, 0, 4});
  EXPECT_EQ(b, want);

  auto back = GoalStatusArrayMsg::from_cdr(b);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->status_list.size(), 2u);
  EXPECT_EQ(back->status_list[0], arr.status_list[0]);
  EXPECT_EQ(back->status_list[1], arr.status_list[1]);

  // With true, the header is {0,0,0,0} and the count 2 is written big-endian; from_cdr takes the
  // byte order from the header, so both forms decode.
  Bytes be = arr.to_cdr(true);
  EXPECT_EQ(Bytes(be.begin(), be.begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 2}));
  auto back_be = GoalStatusArrayMsg::from_cdr(be);
  ASSERT_TRUE(back_be);
  EXPECT_EQ(back_be->status_list[1], arr.status_list[1]);

  // An empty list still carries the header and a zero count.
  EXPECT_EQ(GoalStatusArrayMsg{}.to_cdr(), (Bytes{0, 1, 0, 0, 0, 0, 0, 0}));
  // Losing the final status byte, or claiming 0x7fffffff entries with nothing behind them, makes
  // decoding fail.
  Bytes cut(b.begin(), b.end() - 1);
  EXPECT_FALSE(GoalStatusArrayMsg::from_cdr(cut));
  Bytes huge = {0, 1, 0, 0, 0xff, 0xff, 0xff, 0x7f};
  EXPECT_FALSE(GoalStatusArrayMsg::from_cdr(huge));
}

TEST(CancelGoalRequest, LayoutAndDecode) {
  CancelGoalRequest req{{id_of(0xa0), 7, 8}};
  Bytes b = req.to_cdr();
  // 28 bytes: 4 for the header, 16 for the id, then 4 each for sec 7 and nanosec 8.
  ASSERT_EQ(b.size(), 28u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0, 1, 0, 0}));
  EXPECT_EQ(b[4], 0xa0);
  EXPECT_EQ(Bytes(b.begin() + 20, b.end()), (Bytes{7, 0, 0, 0, 8, 0, 0, 0}));
  auto back = CancelGoalRequest::from_cdr(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->goal_info, req.goal_info);
  auto back_be = CancelGoalRequest::from_cdr(req.to_cdr(true));
  ASSERT_TRUE(back_be);
  EXPECT_EQ(back_be->goal_info, req.goal_info);
  EXPECT_FALSE(CancelGoalRequest::from_cdr(Bytes(b.begin(), b.end() - 1)));
}

TEST(CancelGoalResponse, LayoutAndDecode) {
  CancelGoalResponse resp{kCancelNone, {{id_of(1), 5, 6}, {id_of(2), 7, 8}}};
  Bytes b = resp.to_cdr();
  // The one-byte return code is followed by 3 padding bytes so the uint32 count starts at body
  // offset 4; each goal info then takes 24 bytes, giving 12 + 48.
  ASSERT_EQ(b.size(), 12u + 48u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 12), (Bytes{0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
  auto back = CancelGoalResponse::from_cdr(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->return_code, kCancelNone);
  ASSERT_EQ(back->goals_canceling.size(), 2u);
  EXPECT_EQ(back->goals_canceling[1], resp.goals_canceling[1]);

  Bytes rejected = CancelGoalResponse{kCancelRejected, {}}.to_cdr();
  EXPECT_EQ(rejected, (Bytes{0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  auto r = CancelGoalResponse::from_cdr(rejected);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->return_code, kCancelRejected);
  EXPECT_TRUE(r->goals_canceling.empty());
}

// Refused: input shorter than header, code and count; parameter-list encapsulations; a nonzero
// first header byte; and counts whose goal infos do not fit (the last case has an id and sec but
// no nanosec).
TEST(CancelGoalResponse, RejectsMalformedInput) {
  Bytes ok = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"header only", {0, 1, 0, 0}},
      {"11 bytes", Bytes(ok.begin(), ok.begin() + 11)},
      {"parameter-list header CDR_PL_BE", {0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"parameter-list header CDR_PL_LE", {0, 3, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"first header byte not 0", {1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"count beyond the bytes", {0, 1, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}},
      {"count of one, truncated goal", {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                        13, 14, 15, 16, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_FALSE(CancelGoalResponse::from_cdr(c.bytes)) << c.what;
  // Version 2 encapsulations are accepted.
  Bytes v2 = ok;
  v2[1] = 7;
  EXPECT_TRUE(CancelGoalResponse::from_cdr(v2));
  v2[1] = 6;
  // Zeroing the return code leaves a body of all zeros that reads the same in either byte order,
  // so only the header value is under test.
  v2[4] = 0;
  EXPECT_TRUE(CancelGoalResponse::from_cdr(v2));
}

TEST(RequestEnvelopes, IdentifierAfterTheHeader) {
  GoalId id = id_of(0x30);
  Bytes goal = {0, 1, 0, 0, 5, 0, 0, 0, 9, 9};
  // The goal keeps its 4-byte header, the 16 id bytes follow it, and then the rest of the goal,
  // hence goal.size() + 16.
  Bytes req = send_goal_request(id, goal);
  ASSERT_EQ(req.size(), goal.size() + 16);
  EXPECT_EQ(Bytes(req.begin(), req.begin() + 4), (Bytes{0, 1, 0, 0}));
  EXPECT_EQ(0, std::memcmp(req.data() + 4, id.bytes.data(), 16));
  EXPECT_EQ(Bytes(req.begin() + 20, req.end()), (Bytes{5, 0, 0, 0, 9, 9}));

  // A result request is only header plus id: 4 + 16 = 20 bytes.
  Bytes res = get_result_request(id);
  ASSERT_EQ(res.size(), 20u);
  EXPECT_EQ(Bytes(res.begin(), res.begin() + 4), (Bytes{0, 1, 0, 0}));
  EXPECT_EQ(0, std::memcmp(res.data() + 4, id.bytes.data(), 16));
}

}  // namespace
}  // namespace vlm::action
