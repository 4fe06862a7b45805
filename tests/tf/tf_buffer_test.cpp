/*
 * Tests the in-memory transform tree TfBuffer and its quaternion and transform algebra, with no
 * networking. Transforms are built with tr, placed into buffers through insert and
 * insert_tf_message, and read back through lookup at a stamp or lookup_latest. The stored state is
 * inspected with samples, frame_count and edge_count. Stamps are signed nanoseconds.
 * lookup(source, target) gives the pose of target in source, walking stored parent-to-child edges
 * either way, and fails with EmptyFrame, NoPath or Extrapolation. The later tests fix the bounds
 * (cache time, samples per edge, frames and edges), the search order, and the text of each error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tf/buffer.hpp"

namespace vlm::tf {
namespace {

// Tolerance of every numeric comparison below that is not meant to be exact.
constexpr double kTol = 1e-12;
constexpr Stamp kSec = 1'000'000'000;
// A quaternion of {0, 0, kS, kS} is a turn of 90 degrees about z, since sin 45° = cos 45° = kS.
const double kS = std::sqrt(0.5);

// q defaults to the identity rotation, since tr(1, 0, 0) is what a zero quaternion normalises to
// below.
Transform tr(double x, double y, double z, Quat q = {}) { return {{x, y, z}, q}; }

void expect_near(const Transform& got, const Transform& want) {
  EXPECT_NEAR(got.translation.x, want.translation.x, kTol);
  EXPECT_NEAR(got.translation.y, want.translation.y, kTol);
  EXPECT_NEAR(got.translation.z, want.translation.z, kTol);
  EXPECT_NEAR(got.rotation.x, want.rotation.x, kTol);
  EXPECT_NEAR(got.rotation.y, want.rotation.y, kTol);
  EXPECT_NEAR(got.rotation.z, want.rotation.z, kTol);
  EXPECT_NEAR(got.rotation.w, want.rotation.w, kTol);
}

// Exact equality, for results that must match bit for bit: identity self-lookups and the pair-scan
// comparison.
void expect_bits(const Transform& got, const Transform& want) {
  EXPECT_EQ(got.translation.x, want.translation.x);
  EXPECT_EQ(got.translation.y, want.translation.y);
  EXPECT_EQ(got.translation.z, want.translation.z);
  EXPECT_EQ(got.rotation.x, want.rotation.x);
  EXPECT_EQ(got.rotation.y, want.rotation.y);
  EXPECT_EQ(got.rotation.z, want.rotation.z);
  EXPECT_EQ(got.rotation.w, want.rotation.w);
}

double norm(const Quat& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }

TEST(TfAlgebra, NormalisationFallsBackToIdentity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The zero, tiny, and NaN quaternions cannot be scaled to unit length, so each one becomes the
  // identity (0, 0, 0, 1).
  for (Quat q : {Quat{0, 0, 0, 0}, Quat{1e-17, 0, 0, 0}, Quat{nan, 0, 0, 1}}) {
    const Quat n = normalised(q);
    EXPECT_EQ(n.x, 0);
    EXPECT_EQ(n.y, 0);
    EXPECT_EQ(n.z, 0);
    EXPECT_EQ(n.w, 1);
  }
  // (0, 0, 2, 2) divided by its norm sqrt(8) is (0, 0, kS, kS).
  const Quat n = normalised({0, 0, 2, 2});
  EXPECT_NEAR(n.z, kS, kTol);
  EXPECT_NEAR(n.w, kS, kTol);
}

TEST(TfAlgebra, ThenComposesParentFirst) {
  // a maps F1 into F0 (90 degrees about z, then 1 along x); b maps F2 into F1 (1 along x).
  const Transform a = tr(1, 0, 0, {0, 0, kS, kS});
  const Transform b = tr(1, 0, 0);
  // then applies b inside a's frame. The translation is a.t + R_a b.t = (1, 0, 0) + (0, 1, 0) =
  // (1, 1, 0), and the rotation is a's. Composing a with its own inverse gives the identity.
  expect_near(Transform::then(a, b), tr(1, 1, 0, {0, 0, kS, kS}));
  expect_near(Transform::then(a, a.inverse()), tr(0, 0, 0));
}

TEST(TfAlgebra, InterpolateClampsRatio) {
  const Transform a = tr(0, 0, 0);
  const Transform b = tr(2, 4, 6, {0, 0, 1, 0});
  // A ratio below 0 or NaN clamps to a, and one above 1 clamps to b. At 0.5 the translation halves
  // to (1, 2, 3). The rotation midway between the identity and (0, 0, 1, 0) is (0, 0, 0.5, 0.5),
  // which normalises to (0, 0, kS, kS).
  for (double r : {-1.0, std::numeric_limits<double>::quiet_NaN()}) expect_near(Transform::interpolate(a, b, r), a);
  expect_near(Transform::interpolate(a, b, 7), b);
  expect_near(Transform::interpolate(a, b, 0.5), tr(1, 2, 3, {0, 0, kS, kS}));
}

TEST(TfBuffer, EmptyNamesAndSelfLookup) {
  TfBuffer buf;
  // Self-lookups give the exact identity even in an empty buffer and at a negative time.
  auto self = buf.lookup_latest("map", "map");
  ASSERT_TRUE(self);
  expect_bits(*self, Transform{});
  ASSERT_TRUE(buf.lookup("map", "map", -5));
  // Any empty name, even when both are empty, gives EmptyFrame before any search.
  for (auto [s, t] : {std::pair{"", ""}, {"a", ""}, {"", "a"}}) {
    auto r = buf.lookup_latest(s, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), LookupError{EmptyFrame{}});
    EXPECT_FALSE(buf.lookup(s, t, 0));
  }
}

TEST(TfBuffer, EdgeIsWalkedBothWays) {
  TfBuffer buf;
  buf.insert(0, "world", "robot", tr(1, 0, 0));
  expect_near(*buf.lookup_latest("world", "robot"), tr(1, 0, 0));
  expect_near(*buf.lookup_latest("robot", "world"), tr(-1, 0, 0));
}

TEST(TfBuffer, InverseOfRotatedEdge) {
  TfBuffer buf;
  buf.insert(0, "world", "robot", tr(1, 0, 0, {0, 0, kS, kS}));
  expect_near(*buf.lookup_latest("robot", "world"), tr(0, 1, 0, {0, 0, -kS, kS}));
  expect_near(*buf.lookup_latest("world", "robot"), tr(1, 0, 0, {0, 0, kS, kS}));
}

TEST(TfBuffer, ChainComposesAlongThePath) {
  TfBuffer buf;
  buf.insert(0, "world", "a", tr(1, 0, 0, {0, 0, kS, kS}));
  buf.insert(0, "a", "b", tr(1, 0, 0));
  // world to b is (1, 0, 0) + R(1, 0, 0) = (1, 1, 0). Backwards, -R^T t: R^T maps (1, 1) to (1,
  // -1), and negating gives (-1, 1).
  expect_near(*buf.lookup_latest("world", "b"), tr(1, 1, 0, {0, 0, kS, kS}));
  expect_near(*buf.lookup_latest("b", "world"), tr(-1, 1, 0, {0, 0, -kS, kS}));
}

TEST(TfBuffer, SingleSampleAnswersEveryTime) {
  TfBuffer buf;
  buf.insert(5 * kSec, "world", "robot", tr(1, 2, 3));
  // A single sample answers at every time, before and after its stamp as well as at it.
  for (Stamp t : {Stamp{0}, 5 * kSec, 100 * kSec, -kSec}) {
    auto r = buf.lookup("robot", "world", t);
    ASSERT_TRUE(r) << t;
    expect_near(*r, tr(-1, -2, -3));
  }
}

// Dynamic samples older than the cache time behind the newest of their edge are forgotten, and a
// lookup before that time fails even where one sample would answer every time.
TEST(TfBuffer, CacheTimeForgetsOldDynamicSamples) {
  TfBuffer buf(2 * kSec);
  // Samples every 0.1 s from 0 to 10 s. The 2 s window keeps 8 s to 10 s inclusive, which is 21
  // samples.
  for (Stamp t = 0; t <= 10 * kSec; t += kSec / 10) buf.insert(t, "odom", "base", tr(static_cast<double>(t) / kSec, 0, 0));
  auto kept = buf.samples("odom", "base");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front().stamp, 8 * kSec);
  EXPECT_EQ(kept.back().stamp, 10 * kSec);
  EXPECT_EQ(kept.size(), 21u);
  const Extrapolation old{"odom", "base"};
  // 7 s is before the oldest kept sample, so it is an Extrapolation. 9 s falls exactly on a kept
  // sample.
  EXPECT_EQ(buf.lookup("odom", "base", 7 * kSec).error(), LookupError(old));
  expect_near(*buf.lookup("odom", "base", 9 * kSec), tr(9, 0, 0));

  TfBuffer single(2 * kSec);
  single.insert(10 * kSec, "odom", "base", tr(1, 0, 0));
  // With one sample at 10 s, the limit is 10 - 2 = 8 s inclusive. 7 s fails, 8 s and every later
  // time succeed.
  EXPECT_EQ(single.lookup("odom", "base", 7 * kSec).error(), LookupError(old));
  EXPECT_TRUE(single.lookup("odom", "base", 8 * kSec));
  EXPECT_TRUE(single.lookup("odom", "base", 50 * kSec));
  EXPECT_EQ(TfBuffer().cache_time(), 10 * kSec);
}

// Static transforms hold at every time and are kept for ever; a dynamic sample makes the edge
// dynamic again. Many samples with one stamp stay bounded.
TEST(TfBuffer, StaticTransformsHoldForEverAndEdgesStayBounded) {
  TfBuffer buf(kSec);
  buf.insert(5 * kSec, "base", "laser", tr(1, 0, 0), true);
  buf.insert(1000 * kSec, "odom", "base", tr(0, 1, 0));
  // The static edge holds from -100 s to 1000 s, and chaining it after odom-base gives (0, 1, 0) +
  // (1, 0, 0) = (1, 1, 0).
  for (Stamp t : {Stamp{-100 * kSec}, Stamp{0}, 1000 * kSec}) expect_near(*buf.lookup("base", "laser", t), tr(1, 0, 0));
  expect_near(*buf.lookup("odom", "laser", 1000 * kSec), tr(1, 1, 0));
  // A second static insert replaces the first one rather than adding a sample.
  buf.insert(7 * kSec, "base", "laser", tr(2, 0, 0), true);
  EXPECT_EQ(buf.samples("base", "laser").size(), 1u);
  expect_near(*buf.lookup("base", "laser", 0), tr(2, 0, 0));
  // A dynamic sample at 9 s turns the edge dynamic. With a 1 s window, time 0 is now too old.
  buf.insert(9 * kSec, "base", "laser", tr(3, 0, 0));
  EXPECT_FALSE(buf.lookup("base", "laser", 0));

  // The same stamp inserted kMaxSamplesPerEdge + 10 times is capped at kMaxSamplesPerEdge samples.
  for (size_t i = 0; i < TfBuffer::kMaxSamplesPerEdge + 10; ++i) buf.insert(kSec, "a", "b", tr(1, 0, 0));
  EXPECT_EQ(buf.samples("a", "b").size(), TfBuffer::kMaxSamplesPerEdge);
}

TEST(TfBuffer, InterpolatesBetweenSamples) {
  TfBuffer buf;
  buf.insert(1 * kSec, "world", "robot", tr(0, 0, 0));
  buf.insert(3 * kSec, "world", "robot", tr(2, 4, -2, {0, 0, kS, kS}));
  auto mid = buf.lookup("world", "robot", 2 * kSec);
  ASSERT_TRUE(mid);
  // Normalised linear interpolation of 0 and 90 degrees is 45 degrees at the midpoint.
  expect_near(*mid, tr(1, 2, -1, {0, 0, std::sin(M_PI / 8), std::cos(M_PI / 8)}));
  EXPECT_NEAR(norm(mid->rotation), 1, kTol);
  expect_near(*buf.lookup("world", "robot", 1 * kSec), tr(0, 0, 0));
  expect_near(*buf.lookup("world", "robot", 3 * kSec), tr(2, 4, -2, {0, 0, kS, kS}));
}

TEST(TfBuffer, ExtrapolationNamesStoredEdge) {
  TfBuffer buf;
  buf.insert(1 * kSec, "world", "robot", tr(0, 0, 0));
  buf.insert(3 * kSec, "world", "robot", tr(2, 0, 0));
  const LookupError want = Extrapolation{"world", "robot"};
  // 0.5 s is before the first sample and 3.5 s is after the last. Both fail in either direction
  // with the stored edge's names, while lookup_latest is unaffected.
  for (Stamp t : {kSec / 2, 3 * kSec + kSec / 2}) {
    for (auto [s, g] : {std::pair{"world", "robot"}, {"robot", "world"}}) {
      auto r = buf.lookup(s, g, t);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), want);
    }
  }
  expect_near(*buf.lookup_latest("world", "robot"), tr(2, 0, 0));
}

TEST(TfBuffer, OppositeQuaternionsInterpolateToSameOrientation) {
  const Quat q = normalised({0.1, 0.2, 0.3, 0.9});
  TfBuffer buf;
  buf.insert(1 * kSec, "world", "robot", tr(0, 0, 0, q));
  // q and -q are the same rotation. The midpoint must stay ±q with unit norm instead of averaging
  // to zero.
  buf.insert(3 * kSec, "world", "robot", tr(0, 0, 0, {-q.x, -q.y, -q.z, -q.w}));
  auto r = buf.lookup("world", "robot", 2 * kSec);
  ASSERT_TRUE(r);
  const Quat& g = r->rotation;
  EXPECT_NEAR(std::abs(g.x * q.x + g.y * q.y + g.z * q.z + g.w * q.w), 1, kTol);
  EXPECT_NEAR(norm(g), 1, kTol);
}

TEST(TfBuffer, EqualStampsKeepInsertionOrder) {
  TfBuffer buf;
  buf.insert(1 * kSec, "p", "c", tr(1, 0, 0));
  buf.insert(1 * kSec, "p", "c", tr(2, 0, 0));
  // Of two samples with one stamp, a lookup at that stamp takes the first inserted and
  // lookup_latest takes the last.
  expect_near(*buf.lookup("p", "c", 1 * kSec), tr(1, 0, 0));
  expect_near(*buf.lookup_latest("p", "c"), tr(2, 0, 0));

  // A time equal to a later stamp interpolates with ratio 1 towards the first sample of that stamp.
  buf.insert(0, "p", "c", tr(0, 0, 0));
  buf.insert(2 * kSec, "p", "c", tr(9, 0, 0));
  // The samples are now 0 s: 0, 1 s: 1, 1 s: 2, 2 s: 9. At 1 s the pair (0 s, 1 s) reaches ratio 1
  // and lands on the first 1 s sample, x = 1.
  expect_near(*buf.lookup("p", "c", 1 * kSec), tr(1, 0, 0));
  expect_near(*buf.lookup("p", "c", 2 * kSec), tr(9, 0, 0));
}

TEST(TfBuffer, OutOfOrderInsertKeepsStableStampOrder) {
  TfBuffer buf;
  const std::vector<std::pair<Stamp, double>> in = {{3, 30}, {1, 10}, {2, 20}, {1, 11}, {3, 31}, {0, 0}};
  for (auto [s, x] : in) buf.insert(s, "p", "c", tr(x, 0, 0));
  std::vector<std::pair<Stamp, double>> got;
  for (const auto& s : buf.samples("p", "c")) got.emplace_back(s.stamp, s.transform.translation.x);
  // Sorted by stamp, while equal stamps keep arrival order: (1, 10) stays before (1, 11), and (3,
  // 30) before (3, 31).
  const std::vector<std::pair<Stamp, double>> want = {{0, 0}, {1, 10}, {1, 11}, {2, 20}, {3, 30}, {3, 31}};
  EXPECT_EQ(got, want);
  // Samples are kept under the parent and child order of the insert, so the reversed pair has
  // none.
  EXPECT_TRUE(buf.samples("c", "p").empty());
}

// The same decision taken by a linear scan over the pairs of samples.
Transform pair_scan(std::span<const TfBuffer::Sample> s, Stamp t) {
  // One sample answers at every time, as in the buffer.
  if (s.size() == 1) return s[0].transform;
  for (size_t k = 0; k + 1 < s.size(); ++k) {
    if (t == s[k].stamp) return s[k].transform;
    if (s[k].stamp <= t && t <= s[k + 1].stamp) {
      // Converts the nanosecond difference as whole seconds plus the rest. The result is compared
      // bit for bit, so the ratio must be formed this way.
      auto sec = [](Stamp d) { return static_cast<double>(d / kSec) + static_cast<double>(d % kSec) / 1e9; };
      return Transform::interpolate(s[k].transform, s[k + 1].transform,
                                    sec(t - s[k].stamp) / sec(s[k + 1].stamp - s[k].stamp));
    }
  }
  // A time outside every pair cannot happen, because the caller only asks for times between the
  // first and last stamp.
  ADD_FAILURE() << "no pair for " << t;
  return {};
}

TEST(TfBuffer, BinarySearchMatchesPairScan) {
  // The fixed seed makes the 50 rounds the same on every run.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 50; ++round) {
    TfBuffer buf;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      // Six stamps from 0 to 2.5 s in steps of 0.5 s, so up to 12 samples repeat stamps often.
      const Stamp stamp = static_cast<Stamp>(rng() % 6) * kSec / 2;  // many equal stamps
      // Values from -1 to 1 in steps of 0.001, so quaternions are mostly not of unit length and
      // are normalised on the way.
      auto u = [&] { return static_cast<double>(rng() % 2001) / 1000.0 - 1.0; };
      buf.insert(stamp, "p", "c", tr(u(), u(), u(), {u(), u(), u(), u()}));
    }
    const auto samples = buf.samples("p", "c");
    ASSERT_EQ(samples.size(), static_cast<size_t>(n));
    for (Stamp t = samples.front().stamp; t <= samples.back().stamp; t += kSec / 4) {
      auto r = buf.lookup("p", "c", t);
      ASSERT_TRUE(r);
      // The buffer composes its answer onto the identity along the path, so the scan's result is
      // passed through then(Transform{}, ...) to make the bits comparable.
      expect_bits(*r, Transform::then(Transform{}, pair_scan(samples, t)));
    }
  }
}

TEST(TfBuffer, RatioOverTheWholeTimeRange) {
  // kKeepAll keeps every sample, so neither extreme stamp is forgotten.
  TfBuffer buf(TfBuffer::kKeepAll);
  const Stamp lo = std::numeric_limits<Stamp>::min(), hi = std::numeric_limits<Stamp>::max();
  buf.insert(lo, "p", "c", tr(0, 0, 0));
  // hi - lo does not fit in Stamp, yet a lookup at 0 must still find a ratio of about 0.5, which
  // gives x ≈ 1.
  buf.insert(hi, "p", "c", tr(2, 0, 0));
  auto r = buf.lookup("p", "c", 0);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->translation.x, 1, 1e-9);
}

TEST(TfBuffer, ExtrapolationOffThePathEndsTheLookup) {
  const Stamp t = 10 * kSec;
  TfBuffer a_first;
  a_first.insert(1 * kSec, "world", "a", tr(1, 0, 0));
  a_first.insert(2 * kSec, "world", "a", tr(1, 0, 0));
  a_first.insert(1 * kSec, "world", "b", tr(0, 1, 0));
  // From world, the edge to a is met first, and 10 s is past its samples at 1 s and 2 s. That
  // Extrapolation ends the lookup even though b is not on the way to a.
  auto r = a_first.lookup("world", "b", t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LookupError{(Extrapolation{"world", "a"})});
  expect_near(*a_first.lookup_latest("world", "b"), tr(0, 1, 0));
  // An unknown target still walks the tree and meets the same edge.
  EXPECT_EQ(a_first.lookup("world", "nowhere", t).error(), LookupError{(Extrapolation{"world", "a"})});

  TfBuffer b_first;
  b_first.insert(1 * kSec, "world", "b", tr(0, 1, 0));
  b_first.insert(1 * kSec, "world", "a", tr(1, 0, 0));
  b_first.insert(2 * kSec, "world", "a", tr(1, 0, 0));
  // When the edge to b was created first, b is reached before the edge to a is examined. Its
  // single sample answers at 10 s.
  expect_near(*b_first.lookup("world", "b", t), tr(0, 1, 0));
}

TEST(TfBuffer, FirstPathInBreadthFirstOrder) {
  TfBuffer buf;
  buf.insert(0, "world", "a", tr(1, 0, 0));
  buf.insert(0, "a", "b", tr(1, 0, 0));
  buf.insert(0, "world", "b", tr(5, 0, 0));  // shorter, created later
  buf.insert(0, "b", "world", tr(7, 0, 0));  // the reversed pair is an edge of its own
  // The direct edge (x = 5) is found before the two-step route through a, even though it was
  // created later.
  expect_near(*buf.lookup_latest("world", "b"), tr(5, 0, 0));
  // From b, world is first reached over the world-to-b edge, walked backwards to give -5. The
  // separate b-to-world edge (x = 7) is not used.
  expect_near(*buf.lookup_latest("b", "world"), tr(-5, 0, 0));
}

TEST(TfBuffer, DisconnectedTreesHaveNoPath) {
  TfBuffer buf;
  buf.insert(0, "map", "odom", tr(1, 0, 0));
  buf.insert(0, "world", "robot", tr(1, 0, 0));
  // Frames in different trees, and frames never seen at all, give NoPath with source and target
  // exactly as asked.
  for (auto [s, t] : {std::pair{"odom", "robot"}, {"robot", "map"}, {"map", "unknown"}, {"ghost", "map"}}) {
    auto r = buf.lookup_latest(s, t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), LookupError{(NoPath{s, t})});
  }
  EXPECT_EQ(TfBuffer{}.lookup("a", "b", 0).error(), LookupError{(NoPath{"a", "b"})});
}

TEST(TfBuffer, NamesAreExactBytes) {
  TfBuffer buf;
  // Names are not trimmed or case-folded: "/world" matches only "/world".
  buf.insert(0, "/world", "robot", tr(1, 0, 0));
  EXPECT_FALSE(buf.lookup_latest("world", "robot"));
  EXPECT_FALSE(buf.lookup_latest("/World", "robot"));
  EXPECT_TRUE(buf.lookup_latest("/world", "robot"));
}

TEST(TfBuffer, SelfEdgeIsNeverUsed) {
  TfBuffer buf;
  // Self edges are stored, so samples("a", "a") holds one. They are never used for lookups: a to a
  // stays the exact identity and ignores x = 5.
  buf.insert(0, "a", "a", tr(5, 0, 0));
  buf.insert(0, "b", "b", tr(5, 0, 0));
  buf.insert(0, "a", "b", tr(1, 0, 0));
  expect_bits(*buf.lookup_latest("a", "a"), Transform{});
  expect_near(*buf.lookup_latest("a", "b"), tr(1, 0, 0));
  expect_near(*buf.lookup_latest("b", "a"), tr(-1, 0, 0));
  EXPECT_EQ(buf.samples("a", "a").size(), 1u);
}

TEST(TfBuffer, NonUnitRotationComesBackNormalised) {
  TfBuffer buf;
  buf.insert(0, "p", "c", tr(1, 0, 0, {0, 0, 3, 3}));
  // The zero quaternion comes back as the identity, so "z" reads as a plain translation.
  buf.insert(0, "p", "z", tr(1, 0, 0, {0, 0, 0, 0}));
  expect_near(*buf.lookup_latest("p", "c"), tr(1, 0, 0, {0, 0, kS, kS}));
  // The inverse of (1, 0, 0) turned 90 degrees about z is -R^T t = (0, 1, 0), with the rotation
  // reversed.
  expect_near(*buf.lookup_latest("c", "p"), tr(0, 1, 0, {0, 0, -kS, kS}));
  expect_near(*buf.lookup_latest("p", "z"), tr(1, 0, 0));
}

TEST(TfBuffer, MessageEntriesInOrderWithSignedSeconds) {
  TfBuffer buf(TfBuffer::kKeepAll);
  // Each entry is seconds, nanoseconds, parent, child, transform. The stamp is sec * kSec +
  // nanosec, so (-1, 500000000) is -0.5 s.
  const TfEntry entries[] = {
      {-1, 500'000'000, "p", "c", tr(1, 0, 0)},
      {2, 0, "p", "c", tr(2, 0, 0)},
      {2, 0, "p", "c", tr(3, 0, 0)},
      {0, 7, "", "", tr(4, 0, 0)},
      {std::numeric_limits<int32_t>::min(), 999'999'999, "p", "c", tr(5, 0, 0)},
  };
  buf.insert_tf_message(entries);
  const auto s = buf.samples("p", "c");
  ASSERT_EQ(s.size(), 4u);
  // INT32_MIN seconds plus 999999999 ns stays the earliest stamp, with no overflow.
  EXPECT_EQ(s[0].stamp, Stamp{std::numeric_limits<int32_t>::min()} * kSec + 999'999'999);
  EXPECT_EQ(s[1].stamp, -kSec / 2);
  EXPECT_EQ(s[2].stamp, 2 * kSec);
  // The two entries at 2 s keep their order in the message, x = 2 then x = 3.
  EXPECT_EQ(s[2].transform.translation.x, 2);
  EXPECT_EQ(s[3].transform.translation.x, 3);
  // Entries with empty names are still stored under the empty pair, with a stamp of 7 ns.
  ASSERT_EQ(buf.samples("", "").size(), 1u);
  EXPECT_EQ(buf.samples("", "")[0].stamp, 7);
}

// A peer inventing ever new frame names: the buffer stays within its bound by forgetting the least
// recently updated dynamic edges; static edges and the frames in use stay, and lookups through them
// give the same answers after the forgetting as before.
TEST(TfBuffer, InventedFramesStayBounded) {
  for (size_t bound : {size_t{8}, TfBuffer::kMaxFrames}) {
    SCOPED_TRACE(bound);
    // The second argument bounds both frames and edges. Both a small bound and the default
    // kMaxFrames are tried.
    TfBuffer buf(kSec, bound);
    buf.insert(0, "base", "laser", tr(0, 0, 1), true);
    // Each step adds one new frame, enough to overflow the bound about twice.
    const size_t invented = 2 * bound + 10;
    Stamp t = 0;
    for (size_t i = 0; i < invented; ++i) {
      t += kSec / 10;
      buf.insert(t, "map", "odom", tr(1, 0, 0));
      buf.insert(t, "odom", "base", tr(0, 1, 0));
      buf.insert(t, "ghost", "ghost_" + std::to_string(i), tr(0, 0, 0));
      ASSERT_LE(buf.frame_count(), bound);
      ASSERT_LE(buf.edge_count(), bound);
    }
    // Forgetting leaves more than half of the bound in use, rather than emptying the buffer.
    EXPECT_GT(buf.frame_count(), bound / 2);
    // map to laser still chains (1, 0, 0), (0, 1, 0) and the static (0, 0, 1) into (1, 1, 1),
    // before and after the forgetting.
    expect_near(*buf.lookup_latest("map", "laser"), tr(1, 1, 1));
    expect_near(*buf.lookup("laser", "map", t), tr(-1, -1, -1));
    // The oldest invented edge is gone and the newest is kept. ghost_0 is then no longer a frame,
    // so map to ghost_0 gives NoPath.
    EXPECT_TRUE(buf.samples("ghost", "ghost_0").empty());
    EXPECT_EQ(buf.samples("ghost", "ghost_" + std::to_string(invented - 1)).size(), 1u);
    EXPECT_EQ(buf.lookup_latest("map", "ghost_0").error(), LookupError(NoPath{"map", "ghost_0"}));
  }
}

// Edges between known frames count too; static edges go only when no dynamic edge is left, oldest first.
TEST(TfBuffer, EdgesStayBoundedAndStaticEdgesGoLast) {
  TfBuffer buf(kSec, 8);
  buf.insert(0, "s0", "s1", tr(1, 0, 0), true);
  buf.insert(0, "s1", "s2", tr(1, 0, 0), true);
  const char* const f[] = {"a", "b", "c", "d"};
  // Three rounds over every pair of a to d, including self edges, make 16 dynamic edges, well over
  // the bound of 8.
  for (int round = 0; round < 3; ++round)
    for (const char* p : f)
      for (const char* c : f) buf.insert(round, p, c, tr(1, 0, 0));
  EXPECT_LE(buf.edge_count(), 8u);
  // The static chain s0-s1-s2 survives while only dynamic edges are being dropped.
  expect_near(*buf.lookup_latest("s0", "s2"), tr(2, 0, 0));

  // Twenty new static edges leave no dynamic edge to drop, so the oldest static edge (s0-s1) goes
  // while t19-u19 stays.
  for (int i = 0; i < 20; ++i) buf.insert(0, "t" + std::to_string(i), "u" + std::to_string(i), tr(0, 0, 1), true);
  EXPECT_LE(buf.frame_count(), 8u);
  EXPECT_TRUE(buf.samples("s0", "s1").empty());
  EXPECT_EQ(buf.samples("t19", "u19").size(), 1u);
}

TEST(TfLookupError, Texts) {
  const struct {
    LookupError error;
    const char* text;
  } cases[] = {
      {EmptyFrame{}, "EmptyFrame"},
      {NoPath{"map", "base_link"}, R"(NoPath { source: "map", target: "base_link" })"},
      {Extrapolation{"world", "/robot"}, R"(Extrapolation { parent: "world", child: "/robot" })"},
      {NoPath{"a\"b\\c", "it's"}, R"(NoPath { source: "a\"b\\c", target: "it's" })"},
      {NoPath{std::string("t\tr\rn\nz\0", 8), ""}, R"(NoPath { source: "t\tr\rn\nz\0", target: "" })"},
      {Extrapolation{"\x01\x1b\x7f", "\xc2\x85"}, R"(Extrapolation { parent: "\u{1}\u{1b}\u{7f}", child: "\u{85}" })"},
      {NoPath{"caf\xc3\xa9 \xe2\x86\x92", "zero\xe2\x80\x8bwidth"},
       "NoPath { source: \"caf\xc3\xa9 \xe2\x86\x92\", target: \"zero\\u{200b}width\" }"},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup_error_text(c.error), c.text);
}

}  // namespace
}  // namespace vlm::tf
