/*
 * Creates a context's participant and its topic writers. Both create overloads store the default
 * preset's policies next to the participant. The settings overload first resolves the static peers
 * and fails before any participant is made if one of them cannot be resolved. publisher creates
 * the topic, a publisher and a writer in that order, all with the profile's policies.
 */
#include "ros/dds.hpp"

#include "ros/names.hpp"

namespace vlm::ros {

std::expected<Dds, std::string> Dds::create(uint32_t domain) {
  auto p = create_participant(domain);
  if (!p) return std::unexpected("create DomainParticipant: " + p.error());
  return Dds{QosProfile::default_preset().policies(), std::move(*p)};
}

std::expected<Dds, std::string> Dds::create(const DiscoverySettings& settings) {
  auto peers = resolve_peers(settings.static_peers);
  // Peer resolution errors are returned as they are, without the participant prefix.
  if (!peers) return std::unexpected(peers.error());
  auto p = create_participant(settings.domain, participant_discovery(settings.range, *peers));
  if (!p) return std::unexpected("create DomainParticipant: " + p.error());
  return Dds{QosProfile::default_preset().policies(), std::move(*p)};
}

std::expected<DdsPub, std::string> Dds::publisher(std::string_view ros_topic, std::string_view dds_type,
                                                  const QosProfile& profile) const {
  DdsPolicies pol = profile.policies();
  // The ROS topic name is mapped to its DDS name before the topic is created.
  auto topic = participant->create_topic(dds_topic_name(ros_topic), dds_type, pol);
  if (!topic) return std::unexpected("create topic: " + topic.error());
  auto pub = participant->create_publisher(pol);
  if (!pub) return std::unexpected("create publisher: " + pub.error());
  auto w = (*pub)->create_writer(*topic);
  if (!w) return std::unexpected("create datawriter: " + w.error());
  return DdsPub(std::move(*w));
}

}  // namespace vlm::ros
