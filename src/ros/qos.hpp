// QoS profiles, the three presets, their DDS policies, and the JSON form of QoS events.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ros/transport.hpp"
#include "velmora/velmora.h"

namespace vlm::ros {

// A duration as a message carries it: seconds and nanoseconds, both unsigned 32-bit.
struct RosDuration {
  uint32_t sec = 0;
  uint32_t nsec = 0;
  friend bool operator==(const RosDuration&, const RosDuration&) = default;
};

// floor(ns * 2^32 / 10^9) as the fraction; nanoseconds of a second or more carry into the seconds,
// and seconds beyond 2^31 - 1 saturate.
DdsDuration to_dds_duration(RosDuration d);

enum class Durability : uint8_t { volatile_, transient_local };

struct QosProfile {
  struct Liveliness {
    LivelinessKind kind = LivelinessKind::automatic;
    RosDuration lease;
  };
  std::optional<Liveliness> liveliness;
  std::optional<RosDuration> deadline;
  std::optional<RosDuration> lifespan;
  uint64_t depth = 10;
  bool reliable = true;
  Durability durability = Durability::volatile_;
  bool keep_all = false;

  static QosProfile default_preset() { return {}; }
  static QosProfile sensor_data() {
    QosProfile q;
    q.reliable = false;
    q.depth = 5;
    return q;
  }
  static QosProfile latched() {
    QosProfile q;
    q.durability = Durability::transient_local;
    q.depth = 1;
    return q;
  }

  // From the C record; null gives the default preset.
  static QosProfile from_vlm(const VlmQos* q);

  // The DDS policies. Keep-last depths are clamped to 2^31 - 1. Resource limits bound the history
  // to the depth (one instance) up to kMaxLimitedDepth; above it samples are left unlimited, since
  // Fast DDS aborts with huge max_samples once a second endpoint of the topic exists.
  DdsPolicies policies() const;
  static constexpr int32_t kMaxLimitedDepth = 1 << 16;
};

// The C record of a preset name ("sensor_data", "latched", anything else the default).
VlmQos qos_preset(std::optional<std::string_view> name);

// [{"event":...},...] in the order given; "[]" when empty.
std::string events_json(std::span<const QosEvent> events);

}  // namespace vlm::ros
