/*
 * Tests the C transform API of a live context. SetUp gives each test a fresh context and a buffer
 * from vlm_tf_buffer, and TearDown frees whatever handles are still nonzero. Transforms are sent
 * with vlm_tf_broadcast and read back through vlm_tf_lookup. Both use seven doubles: translation
 * x, y, z, then quaternion x, y, z, w. Stamps are in nanoseconds, and a lookup time of -1 asks for
 * the latest sample. A broadcast reaches a buffer only over DDS, even the buffer that sent it, so
 * most reads poll. A lookup returns 1 on success, 0 when it ran and failed, and -1 for a rejected
 * argument; the reason is in vlm_last_error. Two tests also read /tf_static with a raw DDS reader
 * to see the exact message on the wire.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <cmath>
#include <string>
#include <thread>

#include "common/eventually.hpp"
#include "msgs/codec.hpp"
#include "ros/qos.hpp"
#include "ros/raw.hpp"
#include "velmora/velmora.h"

namespace {

using namespace std::chrono_literals;

// Tolerance of every numeric comparison below.
constexpr double kTol = 1e-12;
// Nanoseconds per second, so 5 * kSec is a stamp of 5 s.
constexpr int64_t kSec = 1'000'000'000;
// A quaternion of {0, 0, kS, kS} is a turn of 90 degrees about z.
const double kS = std::sqrt(0.5);

struct TfApi : ::testing::Test {
  void SetUp() override {
    ctx = vlm_init(0);
    ASSERT_NE(ctx, 0u) << vlm_last_error();
    tf = vlm_tf_buffer(ctx);
    ASSERT_NE(tf, 0u) << vlm_last_error();
  }
  // Both handles are checked for zero first, because HandleLifecycle frees them itself and then
  // sets them to 0.
  void TearDown() override {
    if (tf) vlm_tf_free(tf);
    if (ctx) vlm_shutdown(ctx);
  }

  // Looks up until a transform is found that the predicate accepts, or 10 s have passed; returns
  // the last result code.
  template <class P>
  int32_t lookup_until(uint64_t handle, const char* source, const char* target, int64_t time, double* out,
                       P done) {
    // The loop returns at once when a lookup succeeds and the predicate accepts it. Otherwise it
    // retries every 20 ms. After 10 s it returns the last code, which may be 0 or -1, and out is
    // then not meaningful.
    const auto until = std::chrono::steady_clock::now() + 10s;
    int32_t rc = 0;
    while (std::chrono::steady_clock::now() < until) {
      rc = vlm_tf_lookup(handle, source, target, time, out);
      if (rc == 1 && done(out)) return rc;
      std::this_thread::sleep_for(20ms);
    }
    return rc;
  }

  uint64_t ctx = 0;
  uint64_t tf = 0;
};

// Compares the first want.size() entries of got, one by one, so got must hold at least that many.
void expect_values(const double* got, std::initializer_list<double> want) {
  size_t i = 0;
  for (double w : want) {
    EXPECT_NEAR(got[i], w, kTol) << "value " << i;
    ++i;
  }
}

TEST_F(TfApi, LookupBeforeAnyMessage) {
  // The 9s show whether a failed lookup writes to out.
  double out[7] = {9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(vlm_tf_lookup(tf, "map", "base_link", -1, out), 0);
  EXPECT_STREQ(vlm_last_error(), R"(vlm_tf_lookup: NoPath { source: "map", target: "base_link" })");
  EXPECT_EQ(out[0], 9);  // not written on failure
  // A frame looked up against itself succeeds with no data at all and gives the identity.
  EXPECT_EQ(vlm_tf_lookup(tf, "map", "map", 0, out), 1);
  expect_values(out, {0, 0, 0, 0, 0, 0, 1});
}

TEST_F(TfApi, FrameNameAndArgumentErrors) {
  double out[7];
  const double v[7] = {0, 0, 0, 0, 0, 0, 1};
  const struct {
    std::function<int32_t()> call;
    int32_t rc;
    const char* text;
  } cases[] = {
      {[&] { return vlm_tf_lookup(tf, "", "a", -1, out); }, 0, "vlm_tf_lookup: EmptyFrame"},
      {[&] { return vlm_tf_lookup(tf, "a", "", 0, out); }, 0, "vlm_tf_lookup: EmptyFrame"},
      {[&] { return vlm_tf_lookup(tf, nullptr, "a", 0, out); }, -1, "vlm_tf_lookup: null frame"},
      {[&] { return vlm_tf_lookup(tf, "a", "\xff", 0, out); }, -1, "vlm_tf_lookup: null frame"},
      {[&] { return vlm_tf_lookup(tf, "a", "b", 0, nullptr); }, -1, "vlm_tf_lookup: null out pointer"},
      {[&] { return vlm_tf_lookup(tf, nullptr, "b", 0, nullptr); }, -1, "vlm_tf_lookup: null frame"},
      {[&] { return vlm_tf_lookup(0, "a", "b", 0, out); }, -1, "vlm_tf_lookup: null handle"},
      {[&] { return vlm_tf_lookup(ctx, "a", "b", 0, out); }, -1, "vlm_tf_lookup: handle is of the wrong kind"},
      {[&] { return vlm_tf_broadcast(tf, "a", nullptr, 0, 0, v); }, -1, "vlm_tf_broadcast: null frame"},
      {[&] { return vlm_tf_broadcast(tf, nullptr, "b", 0, 0, v); }, -1, "vlm_tf_broadcast: null frame"},
      {[&] { return vlm_tf_broadcast(tf, "\xc3", "b", 0, 1, v); }, -1, "vlm_tf_broadcast: null frame"},
      {[&] { return vlm_tf_broadcast(tf, "a", "\xc3(", 0, 1, v); }, -1, "vlm_tf_broadcast: null frame"},
      {[&] { return vlm_tf_broadcast(tf, "a", "b", 0, 0, nullptr); }, -1, "vlm_tf_broadcast: null transform values"},
      {[&] { return vlm_tf_broadcast(tf, nullptr, nullptr, 0, 0, nullptr); }, -1, "vlm_tf_broadcast: null frame"},
      {[&] { return vlm_tf_broadcast(0, "a", "b", 0, 0, v); }, -1, "vlm_tf_broadcast: null handle"},
      {[&] { return vlm_tf_broadcast(ctx, "a", "b", 0, 0, v); }, -1, "vlm_tf_broadcast: handle is of the wrong kind"},
  };
  // A return of 0 marks a lookup that ran and failed, such as one with an empty name. A return of
  // -1 marks an argument rejected before any lookup. Names that are not valid UTF-8 get the same
  // "null frame" text as a null pointer. When several arguments are bad, the frame check wins over
  // the out and value checks, as the rows with two nulls show.
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.rc) << c.text;
    EXPECT_STREQ(vlm_last_error(), c.text);
  }
}

TEST_F(TfApi, HandleLifecycle) {
  EXPECT_EQ(vlm_tf_buffer(0), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_tf_buffer: null handle");
  EXPECT_EQ(vlm_tf_buffer(tf), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_tf_buffer: handle is of the wrong kind");
  // The codes seen here are -2 for a null handle, -4 for a handle of the wrong kind, and -3 for a
  // handle already freed or made stale.
  EXPECT_EQ(vlm_tf_free(0), -2);
  EXPECT_STREQ(vlm_last_error(), "vlm_tf_free: null handle");
  EXPECT_EQ(vlm_tf_free(ctx), -4);

  const uint64_t second = vlm_tf_buffer(ctx);
  ASSERT_NE(second, 0u) << vlm_last_error();
  EXPECT_EQ(vlm_tf_free(second), 0);
  EXPECT_EQ(vlm_tf_free(second), -3);

  // Children of a context become stale when it shuts down.
  vlm_shutdown(ctx);
  // ctx is zeroed so that TearDown does not shut the context down a second time. tf is zeroed
  // below for the same reason once its free has reported it stale.
  ctx = 0;
  double out[7];
  EXPECT_EQ(vlm_tf_lookup(tf, "a", "a", 0, out), -1);
  // rfind(..., 0) == 0 only checks the prefix, because the text may go on after "stale handle".
  EXPECT_EQ(std::string(vlm_last_error()).rfind("vlm_tf_lookup: stale handle", 0), 0u) << vlm_last_error();
  EXPECT_EQ(vlm_tf_free(tf), -3);
  tf = 0;
}

// A buffer is ready while received transforms wait for the next lookup to take them in.
TEST_F(TfApi, WaitAnyWakesForReceivedTransforms) {
  // The buffer is not ready before any broadcast. Once its own transform comes back over DDS,
  // vlm_wait_any returns index 0. The buffer stays ready until a lookup takes the pending
  // transforms in.
  EXPECT_EQ(vlm_wait_any(&tf, 1, 0), -1);
  const double v[7] = {1, 2, 3, 0, 0, 0, 1};
  ASSERT_EQ(vlm_tf_broadcast(tf, "map", "base", kSec, 1, v), 0);
  ASSERT_EQ(vlm_wait_any(&tf, 1, 10000), 0);
  EXPECT_EQ(vlm_wait_any(&tf, 1, 0), 0);
  double out[7];
  EXPECT_EQ(vlm_tf_lookup(tf, "map", "base", -1, out), 1);
  EXPECT_EQ(vlm_wait_any(&tf, 1, 0), -1);
}

TEST_F(TfApi, StaticBroadcastFoundAtAnyTime) {
  const double v[7] = {1, 2, 3, 0, 0, kS, kS};
  ASSERT_EQ(vlm_tf_broadcast(tf, "world", "robot", 5 * kSec, 1, v), 0) << vlm_last_error();
  double out[7];
  ASSERT_EQ(lookup_until(tf, "world", "robot", 0, out, [](const double*) { return true; }), 1) << vlm_last_error();
  // A static transform stamped at 5 s answers at 0, at 5 s, long after, and for the latest (-1).
  for (int64_t t : {int64_t{0}, 5 * kSec, 100 * kSec, int64_t{-1}}) {
    ASSERT_EQ(vlm_tf_lookup(tf, "world", "robot", t, out), 1) << t << ": " << vlm_last_error();
    expect_values(out, {1, 2, 3, 0, 0, kS, kS});
  }
  // Transient local: an object created after the broadcast receives it too.
  const uint64_t late = vlm_tf_buffer(ctx);
  // A buffer created after the broadcast still gets the static transform, because /tf_static keeps
  // it for late readers.
  ASSERT_NE(late, 0u);
  ASSERT_EQ(lookup_until(late, "robot", "world", 42, out, [](const double*) { return true; }), 1) << vlm_last_error();
  // The inverse of a 90-degree turn about z with translation (1, 2, 3) is -R^T t. R^T maps (1, 2)
  // to (2, -1), and negating gives (-2, 1, -3). The rotation becomes -90 degrees.
  expect_values(out, {-2, 1, -3, 0, 0, -kS, kS});
  EXPECT_EQ(vlm_tf_free(late), 0);
}

TEST_F(TfApi, DynamicSamplesInterpolateAndExtrapolate) {
  const double v1[7] = {1, 0, 0, 0, 0, 0, 1};
  const double v2[7] = {2, 0, 0, 0, 0, 0, 1};
  // /tf is volatile: publish again until both samples have reached this object's own reader.
  double out[7];
  // Samples sent before this buffer's /tf reader matched are lost, so both samples are sent again
  // until the lookup at 1.5 s gives x = 1.5. That value is only possible halfway between a sample
  // at 1 s (x = 1) and one at 2 s (x = 2).
  const auto until = std::chrono::steady_clock::now() + 10s;
  bool both = false;
  while (!both && std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(vlm_tf_broadcast(tf, "odom", "base", 1 * kSec, 0, v1), 0);
    ASSERT_EQ(vlm_tf_broadcast(tf, "odom", "base", 2 * kSec, 0, v2), 0);
    std::this_thread::sleep_for(50ms);
    both = vlm_tf_lookup(tf, "odom", "base", 1 * kSec + kSec / 2, out) == 1 && std::abs(out[0] - 1.5) < kTol;
  }
  ASSERT_TRUE(both) << vlm_last_error();

  // Time 0 is before the first sample at 1 s, and 3 s is after the last one at 2 s. Both fail, and
  // the error names the stored edge as parent "odom" and child "base", even for the reversed
  // lookup.
  EXPECT_EQ(vlm_tf_lookup(tf, "odom", "base", 0, out), 0);
  EXPECT_STREQ(vlm_last_error(), R"(vlm_tf_lookup: Extrapolation { parent: "odom", child: "base" })");
  EXPECT_EQ(vlm_tf_lookup(tf, "base", "odom", 3 * kSec, out), 0);
  EXPECT_STREQ(vlm_last_error(), R"(vlm_tf_lookup: Extrapolation { parent: "odom", child: "base" })");
  ASSERT_EQ(vlm_tf_lookup(tf, "odom", "base", -1, out), 1);
  expect_values(out, {2, 0, 0, 0, 0, 0, 1});
}

TEST_F(TfApi, CacheTimeBoundsDynamicLookupsButNotStaticOnes) {
  // By the outcomes below, 1000 keeps dynamic samples from about one second before the newest.
  // With the newest at 5 s, 3 s fails while 4.5 s succeeds.
  const uint64_t short_cache = vlm_tf_buffer_with(ctx, 1000);
  ASSERT_NE(short_cache, 0u) << vlm_last_error();
  const double v[7] = {1, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(vlm_tf_broadcast(tf, "base", "laser", 0, 1, v), 0);
  double out[7];
  // /tf is volatile: publish until the newest sample (at 5 s) has arrived.
  ASSERT_TRUE(vlm::test::eventually([&] {
    EXPECT_EQ(vlm_tf_broadcast(tf, "odom", "base", 0, 0, v), 0);
    EXPECT_EQ(vlm_tf_broadcast(tf, "odom", "base", 5 * kSec, 0, v), 0);
    return vlm_tf_lookup(short_cache, "odom", "base", 5 * kSec, out) == 1 &&
           vlm_tf_lookup(short_cache, "base", "laser", 5 * kSec, out) == 1;
  }, 10s)) << vlm_last_error();
  EXPECT_EQ(vlm_tf_lookup(short_cache, "odom", "base", 3 * kSec, out), 0);
  EXPECT_STREQ(vlm_last_error(), R"(vlm_tf_lookup: Extrapolation { parent: "odom", child: "base" })");
  // odom to laser at 4.5 s goes through the dynamic edge and the static base-laser edge, and the
  // static edge is not bounded by the cache.
  EXPECT_EQ(vlm_tf_lookup(short_cache, "odom", "laser", 4 * kSec + kSec / 2, out), 1) << vlm_last_error();
  // The static edge answers at times far outside any cache window, including negative ones.
  for (int64_t t : {-100 * kSec, int64_t{0}, 1000 * kSec})
    EXPECT_EQ(vlm_tf_lookup(short_cache, "laser", "base", t, out), 1) << t << ": " << vlm_last_error();
  // The default cache (10 s) still holds the sample at 0 s.
  ASSERT_TRUE(vlm::test::eventually([&] { return vlm_tf_lookup(tf, "odom", "base", kSec, out) == 1; }));

  // Zero, negative, and INT64_MAX cache times are refused, and the call returns a 0 handle.
  for (int64_t bad : {int64_t{0}, int64_t{-5}, INT64_MAX}) {
    EXPECT_EQ(vlm_tf_buffer_with(ctx, bad), 0u);
    EXPECT_STREQ(vlm_last_error(), "vlm_tf_buffer_with: cache time out of range");
  }
  EXPECT_EQ(vlm_tf_buffer_with(0, 1000), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_tf_buffer_with: null handle");
  EXPECT_EQ(vlm_tf_free(short_cache), 0);
}

TEST_F(TfApi, NonUnitQuaternionSentUnchangedAndNormalisedInLookups) {
  // The quaternion (0, 0, 2, 2) is not of unit length. The stamp is -1.5 s.
  const double v[7] = {1, 0, 0, 0, 0, 2, 2};
  ASSERT_EQ(vlm_tf_broadcast(tf, "map", "odom", -kSec - kSec / 2, 1, v), 0);

  // What went on the wire, read by a plain latched reader on /tf_static.
  auto participant = vlm::ros::create_participant(0);
  ASSERT_TRUE(participant) << participant.error();
  auto sub = vlm::ros::RawDdsSubscriber::with_policies(*participant, "/tf_static", "tf2_msgs/msg/TFMessage",
                                                       vlm::ros::QosProfile::latched().policies());
  ASSERT_TRUE(sub) << sub.error();
  std::optional<vlm::ros::RawMsg> raw;
  for (auto until = std::chrono::steady_clock::now() + 10s; !raw && std::chrono::steady_clock::now() < until;) {
    raw = sub->take();
    if (!raw) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(raw);
  auto msg = vlm::msgs::tf2_msgs::TFMessage::decode(*raw->payload);
  ASSERT_TRUE(msg);
  ASSERT_EQ((*msg)->transforms.size, 1u);
  const geometry_msgs__TransformStamped& t = (*msg)->transforms.data[0];
  EXPECT_EQ(vlm::msgs::str(t.header.frame_id), "map");
  EXPECT_EQ(vlm::msgs::str(t.child_frame_id), "odom");
  // A negative stamp is split with non-negative nanoseconds: -1.5 s is sent as sec -2 plus
  // 500000000 ns.
  EXPECT_EQ(t.header.stamp.sec, -2);
  EXPECT_EQ(t.header.stamp.nanosec, 500'000'000u);
  EXPECT_EQ(t.transform.translation.x, 1);
  // The rotation goes on the wire exactly as given, without being normalised.
  EXPECT_EQ(t.transform.rotation.x, 0);
  EXPECT_EQ(t.transform.rotation.y, 0);
  EXPECT_EQ(t.transform.rotation.z, 2);
  EXPECT_EQ(t.transform.rotation.w, 2);

  double out[7];
  ASSERT_EQ(lookup_until(tf, "map", "odom", 0, out, [](const double*) { return true; }), 1) << vlm_last_error();
  // The lookup normalises: (0, 0, 2, 2) divided by sqrt(8) is (0, 0, kS, kS). In the inverse, the
  // translation (1, 0, 0) turned back by 90 degrees and negated becomes (0, 1, 0).
  expect_values(out, {1, 0, 0, 0, 0, kS, kS});
  ASSERT_EQ(vlm_tf_lookup(tf, "odom", "map", -1, out), 1);
  expect_values(out, {0, 1, 0, 0, 0, -kS, kS});
}

// Every static broadcast republishes the context's whole static set, so a late joiner with a
// keep-last-1 reader on /tf_static sees every static transform, not only the last one sent.
TEST_F(TfApi, StaticBroadcastRepublishesTheContextsWholeSet) {
  // A second buffer on the same context adds to the same static set as tf.
  const uint64_t second = vlm_tf_buffer(ctx);
  ASSERT_NE(second, 0u) << vlm_last_error();
  const double a[7] = {1, 0, 0, 0, 0, 0, 1};
  const double b[7] = {2, 0, 0, 0, 0, 0, 1};
  const double c[7] = {3, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(vlm_tf_broadcast(tf, "base", "laser", 0, 1, a), 0);
  ASSERT_EQ(vlm_tf_broadcast(second, "base", "camera", 0, 1, b), 0);
  ASSERT_EQ(vlm_tf_broadcast(tf, "base", "laser", kSec, 1, c), 0);  // replaces laser
  ASSERT_EQ(vlm_tf_broadcast(tf, "world", "beacon", 0, 0, a), 0);    // dynamic: not in the set

  auto participant = vlm::ros::create_participant(0);
  ASSERT_TRUE(participant) << participant.error();
  auto sub = vlm::ros::RawDdsSubscriber::with_policies(*participant, "/tf_static", "tf2_msgs/msg/TFMessage",
                                                       vlm::ros::QosProfile::latched().policies());
  ASSERT_TRUE(sub) << sub.error();
  std::optional<vlm::ros::RawMsg> raw;
  // The reader keeps only the last sample, yet that one message must carry the whole static set.
  ASSERT_TRUE(vlm::test::eventually([&] { return (raw = sub->take()).has_value(); }, 10s));
  auto msg = vlm::msgs::tf2_msgs::TFMessage::decode(*raw->payload);
  ASSERT_TRUE(msg);
  ASSERT_EQ((*msg)->transforms.size, 2u);
  std::map<std::string, double> x;
  for (size_t i = 0; i < 2; ++i) {
    const auto& t = (*msg)->transforms.data[i];
    EXPECT_EQ(vlm::msgs::str(t.header.frame_id), "base");
    x[std::string(vlm::msgs::str(t.child_frame_id))] = t.transform.translation.x;
  }
  // camera comes from the second buffer. laser carries the value 3 from its replacement at 1 s.
  // The dynamic beacon is absent.
  EXPECT_EQ(x, (std::map<std::string, double>{{"camera", 2}, {"laser", 3}}));
  // Nothing older is left behind the last message on this keep-last-1 reader.
  EXPECT_FALSE(sub->take());

  // A transform object created later on the same context shares the set.
  const uint64_t late = vlm_tf_buffer(ctx);
  ASSERT_NE(late, 0u);
  double out[7];
  // laser and camera are both children of base, at x = 3 and x = 2. The pose of camera in laser is
  // therefore 2 - 3 = -1. The predicate waits for exactly that, so a stale first value is never
  // accepted.
  ASSERT_EQ(lookup_until(late, "laser", "camera", 0, out, [](const double* o) { return std::abs(o[0] + 1) < kTol; }), 1)
      << vlm_last_error();
  EXPECT_EQ(vlm_tf_free(late), 0);
  EXPECT_EQ(vlm_tf_free(second), 0);
}

}  // namespace
