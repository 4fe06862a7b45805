// QoS presets, the C record, DDS policies and the JSON form of events.
#include <gtest/gtest.h>

#include "ros/qos.hpp"

namespace vlm::ros {
namespace {

// Preset names match exactly. "Latched" with a capital, null, the empty string and invalid UTF-8
// all fall back to the default: reliable, volatile, depth 10. Every preset uses keep-last history,
// and -1 leaves deadline and lifespan unset.
TEST(QosPreset, Names) {
  struct Case {
    const char* name;
    uint8_t reliable, transient_local;
    uint32_t depth;
  } cases[] = {
      {"sensor_data", 0, 0, 5}, {"latched", 1, 1, 1}, {"default", 1, 0, 10},
      {"Latched", 1, 0, 10},    {nullptr, 1, 0, 10},  {"", 1, 0, 10},
  };
  for (const auto& c : cases) {
    VlmQos q = vlm_qos_preset(c.name);
    SCOPED_TRACE(c.name ? c.name : "null");
    EXPECT_EQ(q.reliable, c.reliable);
    EXPECT_EQ(q.transient_local, c.transient_local);
    EXPECT_EQ(q.keep_all, 0);
    EXPECT_EQ(q.depth, c.depth);
    EXPECT_EQ(q.deadline_ms, -1);
    EXPECT_EQ(q.lifespan_ms, -1);
  }
  const char bad_utf8[] = {'l', 'a', static_cast<char>(0xff), 0};
  EXPECT_EQ(vlm_qos_preset(bad_utf8).depth, 10u);
}

TEST(QosPolicies, Presets) {
  DdsPolicies d = QosProfile::default_preset().policies();
  EXPECT_TRUE(d.reliable);
  // The blocking time is 100 ms in the DDS form, whose fraction counts units of 2^-32 s. 100000000
  // ns maps to 429496729, which is 0x19999999, as in the DurationFraction cases.
  EXPECT_EQ(d.max_blocking, (DdsDuration{0, 0x19999999}));
  EXPECT_FALSE(d.transient_local);
  EXPECT_FALSE(d.keep_all);
  EXPECT_EQ(d.depth, 10);
  // Under keep-last history, the depth of 10 also appears in the first and last resource-limit
  // values.
  EXPECT_EQ(d.resource_limits, (DdsPolicies::ResourceLimits{10, 1, 10}));
  EXPECT_FALSE(d.deadline || d.lifespan || d.liveliness);

  DdsPolicies s = QosProfile::sensor_data().policies();
  EXPECT_FALSE(s.reliable);
  EXPECT_EQ(s.depth, 5);
  DdsPolicies l = QosProfile::latched().policies();
  EXPECT_TRUE(l.transient_local);
  EXPECT_EQ(l.depth, 1);
}

TEST(QosPolicies, FromRecord) {
  VlmQos q = vlm_qos_preset(nullptr);
  q.keep_all = 1;
  q.deadline_ms = 1500;
  q.lifespan_ms = 0;
  // keep_all drops the resource limits, and 1500 ms becomes 1 s plus 0x80000000, half of 2^32.
  DdsPolicies p = QosProfile::from_vlm(&q).policies();
  EXPECT_TRUE(p.keep_all);
  EXPECT_FALSE(p.resource_limits);
  EXPECT_EQ(p.deadline, (DdsDuration{1, 0x80000000u}));
  // 0 ms means "not set", as in ROS: no zero duration that would miss every deadline or expire every sample.
  EXPECT_FALSE(p.lifespan);
  q.deadline_ms = 0;
  q.lifespan_ms = 1;
  p = QosProfile::from_vlm(&q).policies();
  EXPECT_FALSE(p.deadline);
  // 1 ms is 1000000 ns, and 1000000 * 2^32 / 1e9 = 4294967.296, truncated to 4294967.
  EXPECT_EQ(p.lifespan, (DdsDuration{0, 4294967}));

  q.keep_all = 0;
  // A negative deadline is unset as well, as the loop checks for every depth.
  q.deadline_ms = -5;
  struct Case {
    uint32_t depth;
    int32_t want_depth;
    DdsPolicies::ResourceLimits limits;
  } cases[] = {
      {1, 1, {1, 1, 1}},
      {65536, 65536, {65536, 1, 65536}},
      // Above the bound the sample counts stay unlimited (Fast DDS aborts with huge limits).
      {65537, 65537, {0, 1, 0}},
      {0xFFFFFFFFu, 0x7FFFFFFF, {0, 1, 0}},
  };
  // Up to 65536 the depth is copied into both sample-count limits. Above that they stay 0, while
  // the depth itself is passed on, clamped to the int32 maximum 0x7FFFFFFF when it is 0xFFFFFFFF.
  for (const auto& c : cases) {
    q.depth = c.depth;
    DdsPolicies d = QosProfile::from_vlm(&q).policies();
    EXPECT_EQ(d.depth, c.want_depth);
    EXPECT_EQ(d.resource_limits, c.limits);
    EXPECT_FALSE(d.deadline);
  }
  // A null record gives exactly the default preset's policies.
  EXPECT_EQ(QosProfile::from_vlm(nullptr).policies(), QosProfile::default_preset().policies());
}

// Nanoseconds become a 32-bit fraction of a second, ns * 2^32 / 1e9 truncated, so 999999999 gives
// 4294967291. 1500000000 ns carry one whole second, turning 2 s into 3 s plus a half. Seconds past
// the int32 range clamp to 0x7FFFFFFF, with the fraction at its maximum.
TEST(QosPolicies, DurationFraction) {
  struct Case {
    RosDuration in;
    DdsDuration out;
  } cases[] = {
      {{0, 100000000}, {0, 429496729}},
      {{1, 500000000}, {1, 0x80000000u}},
      {{0, 999999999}, {0, 4294967291u}},
      {{2, 1500000000}, {3, 0x80000000u}},                  // nanoseconds carry into seconds
      {{0xFFFFFFFFu, 0}, {0x7FFFFFFF, 0xFFFFFFFFu}},        // saturates
  };
  for (const auto& c : cases) EXPECT_EQ(to_dds_duration(c.in), c.out);
}

// Each kind writes only its own fields: count, policy plus count, alive and not_alive, or current.
// Events keep the input order, and negative values are printed as signed numbers.
TEST(QosEvents, Json) {
  EXPECT_EQ(events_json({}), "[]");
  std::vector<QosEvent> ev(9);
  ev[0].kind = QosEvent::Kind::deadline_missed;
  ev[0].count = 3;
  ev[1].kind = QosEvent::Kind::incompatible_qos;
  ev[1].policy = QosPolicy::reliability;
  ev[1].count = 1;
  ev[2].kind = QosEvent::Kind::liveliness_changed;
  ev[2].alive = 1;
  ev[2].not_alive = -2;
  ev[3].kind = QosEvent::Kind::liveliness_lost;
  ev[3].count = 4;
  ev[4].kind = QosEvent::Kind::sample_lost;
  ev[4].count = 5;
  ev[5].kind = QosEvent::Kind::sample_rejected;
  ev[5].count = 6;
  ev[6].kind = QosEvent::Kind::subscription_matched;
  ev[6].current = 7;
  ev[7].kind = QosEvent::Kind::publication_matched;
  ev[7].current = 0;
  ev[8].kind = QosEvent::Kind::request_dropped;
  ev[8].count = 2;
  EXPECT_EQ(events_json(ev),
            "[{\"event\":\"deadline_missed\",\"count\":3},"
            "{\"event\":\"incompatible_qos\",\"policy\":\"reliability\",\"count\":1},"
            "{\"event\":\"liveliness_changed\",\"alive\":1,\"not_alive\":-2},"
            "{\"event\":\"liveliness_lost\",\"count\":4},"
            "{\"event\":\"sample_lost\",\"count\":5},"
            "{\"event\":\"sample_rejected\",\"count\":6},"
            "{\"event\":\"subscription_matched\",\"current\":7},"
            "{\"event\":\"publication_matched\",\"current\":0},"
            "{\"event\":\"request_dropped\",\"count\":2}]");
  std::string names;
  for (auto p : {QosPolicy::reliability, QosPolicy::durability, QosPolicy::deadline, QosPolicy::liveliness,
                 QosPolicy::history, QosPolicy::other})
    names += std::string(policy_name(p)) + " ";
  EXPECT_EQ(names, "reliability durability deadline liveliness history other ");
}

}  // namespace
}  // namespace vlm::ros
