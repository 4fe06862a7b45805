/*
 * Builds the QoS used by endpoints. A QosProfile comes from a preset or from the C VlmQos record
 * via from_vlm. policies() turns the profile into DDS policies, using to_dds_duration to convert
 * ROS seconds and nanoseconds into DDS seconds plus 2^-32 fractions. qos_preset fills the C record
 * for a preset name, and events_json writes polled QoS events as JSON.
 */
#include "ros/qos.hpp"

#include <algorithm>
#include <cstddef>

namespace vlm::ros {

std::string_view policy_name(QosPolicy p) {
  switch (p) {
    case QosPolicy::reliability: return "reliability";
    case QosPolicy::durability: return "durability";
    case QosPolicy::deadline: return "deadline";
    case QosPolicy::liveliness: return "liveliness";
    case QosPolicy::history: return "history";
    case QosPolicy::other: return "other";
  }
  // Reached only for a value outside the enum.
  return "other";
}

// Pins the C record's layout: 24 bytes with these field offsets. The build fails if the layout
// changes.
static_assert(sizeof(VlmQos) == 24 && offsetof(VlmQos, depth) == 4 && offsetof(VlmQos, deadline_ms) == 8 &&
              offsetof(VlmQos, lifespan_ms) == 16);

DdsDuration to_dds_duration(RosDuration d) {
  // Whole seconds in nsec are carried first: sec 1, nsec 2500000000 becomes sec 3, nsec 500000000.
  uint64_t sec = uint64_t{d.sec} + d.nsec / 1000000000u;
  uint64_t nsec = d.nsec % 1000000000u;
  DdsDuration out;
  // Past the int32 range, the result saturates to the largest seconds and an all-ones fraction.
  if (sec > 0x7FFFFFFF) {
    out.seconds = 0x7FFFFFFF;
    out.fraction = 0xFFFFFFFFu;
    return out;
  }
  out.seconds = static_cast<int32_t>(sec);
  // nsec is below 10^9, so the shift fits in 64 bits; the division floors. For example, 500000000
  // gives 0x80000000.
  out.fraction = static_cast<uint32_t>((nsec << 32) / 1000000000u);
  return out;
}

namespace {

// 0 and negative values mean "not set", as in ROS.
std::optional<RosDuration> from_ms(int64_t ms) {
  // Zero and negative values, such as the presets' -1, yield no duration.
  if (ms <= 0) return std::nullopt;
  // 1500 ms gives sec 1 and nsec 500000000. ms % 1000 is at most 999, so the nanoseconds fit in 32
  // bits.
  uint64_t sec = static_cast<uint64_t>(ms) / 1000;
  // Seconds beyond the uint32 range are clamped to 0xFFFFFFFF.
  return RosDuration{static_cast<uint32_t>(std::min<uint64_t>(sec, 0xFFFFFFFFu)),
                     static_cast<uint32_t>(ms % 1000) * 1000000u};
}

}  // namespace

QosProfile QosProfile::from_vlm(const VlmQos* q) {
  // A null record gives a reliable, volatile, keep-last profile of depth 10, with no deadline,
  // lifespan or liveliness.
  if (!q) return default_preset();
  QosProfile p;
  p.reliable = q->reliable != 0;
  // Any nonzero transient_local selects transient-local; the C record cannot express other
  // durabilities.
  p.durability = q->transient_local ? Durability::transient_local : Durability::volatile_;
  p.keep_all = q->keep_all != 0;
  p.depth = q->depth;
  p.deadline = from_ms(q->deadline_ms);
  p.lifespan = from_ms(q->lifespan_ms);
  return p;
}

DdsPolicies QosProfile::policies() const {
  DdsPolicies d;
  d.reliable = reliable;
  d.max_blocking = DdsDuration{0, 0x19999999};
  d.transient_local = durability == Durability::transient_local;
  d.keep_all = keep_all;
  // A depth of 2^40 becomes 2147483647.
  auto depth32 = static_cast<int32_t>(std::min<uint64_t>(depth, 0x7FFFFFFF));
  d.depth = depth32;
  // Keep-all gets no resource limits. Depth 10 gives {10, 1, 10}, while depth 100000 (above the
  // 65536 cap) gives {0, 1, 0}.
  if (!keep_all) {
    if (depth32 <= kMaxLimitedDepth)
      d.resource_limits = DdsPolicies::ResourceLimits{depth32, 1, depth32};
    else
      d.resource_limits = DdsPolicies::ResourceLimits{0, 1, 0};
  }
  // Unset optional policies leave the DdsPolicies defaults in place.
  if (deadline) d.deadline = to_dds_duration(*deadline);
  if (lifespan) d.lifespan = to_dds_duration(*lifespan);
  if (liveliness) d.liveliness = DdsPolicies::Liveliness{liveliness->kind, to_dds_duration(liveliness->lease)};
  return d;
}

VlmQos qos_preset(std::optional<std::string_view> name) {
  // Value-initialisation zeroes the fields not set below, including transient_local and keep_all.
  VlmQos q{};
  q.reliable = 1;
  q.depth = 10;
  q.deadline_ms = -1;
  q.lifespan_ms = -1;
  // A nullopt name compares unequal to both strings, so it gets the default preset.
  if (name == "latched") {
    q.transient_local = 1;
    q.depth = 1;
  } else if (name == "sensor_data") {
    q.reliable = 0;
    q.depth = 5;
  }
  return q;
}

std::string events_json(std::span<const QosEvent> events) {
  std::string out = "[";
  // num writes its own leading comma, because every call follows the "event" member.
  auto num = [&](const char* key, int32_t v) {
    out += ",\"";
    out += key;
    out += "\":";
    out += std::to_string(v);
  };
  bool first = true;
  for (const auto& e : events) {
    // A comma goes between objects only, never before the first.
    if (!first) out += ",";
    first = false;
    out += "{\"event\":\"";
    switch (e.kind) {
      case QosEvent::Kind::deadline_missed:
        out += "deadline_missed\"";
        num("count", e.count);
        break;
      case QosEvent::Kind::incompatible_qos:
        // Only incompatible_qos also names the offending policy.
        out += "incompatible_qos\",\"policy\":\"";
        out += policy_name(e.policy);
        out += "\"";
        num("count", e.count);
        break;
      case QosEvent::Kind::liveliness_changed:
        out += "liveliness_changed\"";
        // liveliness_changed carries alive and not_alive counts instead of a single count.
        num("alive", e.alive);
        num("not_alive", e.not_alive);
        break;
      case QosEvent::Kind::liveliness_lost:
        out += "liveliness_lost\"";
        num("count", e.count);
        break;
      case QosEvent::Kind::sample_lost:
        out += "sample_lost\"";
        num("count", e.count);
        break;
      case QosEvent::Kind::sample_rejected:
        out += "sample_rejected\"";
        num("count", e.count);
        break;
      case QosEvent::Kind::request_dropped:
        out += "request_dropped\"";
        num("count", e.count);
        break;
      // Matched events report the current match count only.
      case QosEvent::Kind::subscription_matched:
        out += "subscription_matched\"";
        num("current", e.current);
        break;
      case QosEvent::Kind::publication_matched:
        out += "publication_matched\"";
        num("current", e.current);
        break;
    }
    out += "}";
  }
  out += "]";
  return out;
}

}  // namespace vlm::ros
