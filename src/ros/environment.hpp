// How a context finds its peers: the domain, the automatic discovery range and static peers, taken
// from init options or, where those say nothing, from the ROS 2 environment as rcl and rmw_fastrtps
// read it; and the participant settings each range stands for. Pure functions apart from
// EnvValues::from_process and resolve_peers.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::ros {

enum class DiscoveryRange : uint8_t { off, localhost, subnet, system_default };

// "off", "localhost", "subnet", "system_default".
std::string_view range_name(DiscoveryRange r);

// The ROS 2 environment variables that decide discovery; nullopt when unset.
struct EnvValues {
  std::optional<std::string> localhost_only;             // ROS_LOCALHOST_ONLY
  std::optional<std::string> automatic_discovery_range;  // ROS_AUTOMATIC_DISCOVERY_RANGE
  std::optional<std::string> static_peers;               // ROS_STATIC_PEERS
  std::optional<std::string> domain_id;                  // ROS_DOMAIN_ID
  static EnvValues from_process();
};

// What a caller asked for; nullopt means "as the environment says".
struct InitOptions {
  std::optional<uint32_t> domain;
  std::optional<DiscoveryRange> range;
  std::optional<std::vector<std::string>> static_peers;
};

// The options of a JSON object with the keys domain_id (0 .. 232), discovery_range ("localhost",
// "subnet", "off", "system_default", any case) and static_peers (a list of host names or addresses,
// each 1 .. 255 bytes). Errors name the key, e.g. "discovery_range: expected one of ...", or read
// "options are not a JSON object: ..." / "unknown key `k`".
std::expected<InitOptions, std::string> parse_init_options(std::string_view json);

struct DiscoverySettings {
  uint32_t domain = 0;
  DiscoveryRange range = DiscoveryRange::subnet;
  std::vector<std::string> static_peers;  // only with localhost and subnet
  friend bool operator==(const DiscoverySettings&, const DiscoverySettings&) = default;
};

// Options first, then the environment, with rcl's precedence: ROS_LOCALHOST_ONLY=1 means localhost
// without static peers; else ROS_AUTOMATIC_DISCOVERY_RANGE (unset or empty: subnet; OFF, LOCALHOST,
// SUBNET, SYSTEM_DEFAULT; anything else: localhost); ROS_STATIC_PEERS split at ';' (empty items and
// items of 256 bytes or more skipped) unless the range is off; ROS_DOMAIN_ID read like strtoul with
// base 0 (unset or empty: 0). Static peers are dropped for off and system_default. Errors name
// ROS_DOMAIN_ID when it is not a number or out of range.
std::expected<DiscoverySettings, std::string> discovery_settings(const InitOptions& options, const EnvValues& env);

using Ipv4 = std::array<uint8_t, 4>;

// The participant settings of a range, as rmw_fastrtps makes them.
struct ParticipantDiscovery {
  bool multicast_listening = true;     // false: one default unicast metatraffic locator instead
  std::vector<Ipv4> initial_peers;     // empty: the DDS default (the multicast group); ports left to DDS
  uint32_t max_initial_peers_range = 0;  // 0: the transport's default
  uint32_t max_participants = 0;         // 0: unlimited; 1: only itself
  friend bool operator==(const ParticipantDiscovery&, const ParticipantDiscovery&) = default;
};

inline constexpr Ipv4 kLocalhost{127, 0, 0, 1};
inline constexpr Ipv4 kDiscoveryMulticast{239, 255, 0, 1};

// off: no multicast listening, only itself; localhost: no multicast listening, initial peers the
// static peers then 127.0.0.1, 32 ports per peer; subnet: defaults, or with peers the peers then
// 239.255.0.1; system_default: defaults.
ParticipantDiscovery participant_discovery(DiscoveryRange range, const std::vector<Ipv4>& peers);

// Each name or address as its first IPv4 address. Error: "cannot resolve static peer `name`".
std::expected<std::vector<Ipv4>, std::string> resolve_peers(const std::vector<std::string>& peers);

}  // namespace vlm::ros
