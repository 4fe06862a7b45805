// The writers and readers of one ROS topic with their nodes, type hashes and announced QoS: what
// `ros2 topic info -v` shows.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ros/dds.hpp"
#include "ros/discovery.hpp"
#include "ros/participant_info.hpp"
#include "ros/transport.hpp"

namespace vlm::ros {

// Node names of endpoints no ros_discovery_info record lists, as rmw reports them.
inline constexpr std::string_view kUnknownNodeName = "_NODE_NAME_UNKNOWN_";
inline constexpr std::string_view kUnknownNodeNamespace = "_NODE_NAMESPACE_UNKNOWN_";

struct TopicEndpoint {
  bool is_writer = false;
  std::string node_name;
  std::string node_namespace;
  Guid gid{};
  std::string dds_type;
  std::string ros_type;
  std::string type_hash;  // empty when none was announced
  AnnouncedQos qos;
  std::optional<HistoryPolicy> history;  // known for the context's own endpoints only
};

// The endpoints of DDS topic dds_topic_name(ros_topic), writers first, each group by GID. Nodes come
// from the latest record of each participant in `infos` (oldest first).
std::vector<TopicEndpoint> topic_endpoints(std::span<const DiscoveredEndpoint> endpoints,
                                           std::span<const ParticipantEntitiesInfo> infos, std::string_view ros_topic);

// "01.0f.7f.01...." (16 bytes, two lower-case hex digits each, dot-separated).
std::string gid_text(const Guid& gid);

// {"topic":T,"publishers":[E...],"subscriptions":[E...]} with each E
// {"node_name","node_namespace","topic_type","dds_type","type_hash","gid","qos":{"reliability",
// "durability","history","depth","deadline","lifespan","liveliness","liveliness_lease_duration"}};
// durations are {"sec","nsec"} or null when infinite; history "KEEP_LAST"/"KEEP_ALL"/"UNKNOWN" (depth 0
// when unknown). No white space.
std::string endpoints_json(std::string_view ros_topic, std::span<const TopicEndpoint> endpoints);

// Discovery now, with nodes from the cache after the time-out (see gather_records).
std::vector<TopicEndpoint> discover_topic_endpoints(const Dds& dds, DiscoveryCache& cache, std::string_view ros_topic,
                                                    std::chrono::nanoseconds timeout);

}  // namespace vlm::ros
