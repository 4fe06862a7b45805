// rmw_dds_common/msg/ParticipantEntitiesInfo: the record every ROS 2 participant publishes on
// ros_discovery_info, with 16-byte gids.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ros/transport.hpp"

namespace vlm::ros {

inline constexpr std::string_view kParticipantInfoType = "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_";
inline constexpr std::string_view kParticipantInfoDecodeFailed = "participant-entities-info decode failed";

struct NodeEntitiesInfo {
  std::string node_namespace;
  std::string node_name;
  std::vector<Guid> reader_gid_seq;
  std::vector<Guid> writer_gid_seq;
  friend bool operator==(const NodeEntitiesInfo&, const NodeEntitiesInfo&) = default;
};

struct ParticipantEntitiesInfo {
  Guid gid{};
  std::vector<NodeEntitiesInfo> node_entities_info_seq;
  friend bool operator==(const ParticipantEntitiesInfo&, const ParticipantEntitiesInfo&) = default;
};

// Complete CDR (header 00 01 00 00, little-endian).
std::vector<uint8_t> encode_participant_info(const ParticipantEntitiesInfo& info);

// Accepts headers 00 00, 00 01, 00 06 and 00 07 and trailing bytes; any failure gives
// kParticipantInfoDecodeFailed.
std::expected<ParticipantEntitiesInfo, std::string> decode_participant_info(std::span<const uint8_t> cdr);

}  // namespace vlm::ros
