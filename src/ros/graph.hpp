// A snapshot of the ROS 2 graph as one participant sees it: topics, services and actions from DDS
// discovery (ROS names and types recovered from the DDS names), and the nodes announced on
// ros_discovery_info. Rebuilt from scratch on every query; nothing is kept between queries.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ros/dds.hpp"
#include "ros/discovery.hpp"
#include "ros/names.hpp"
#include "ros/participant_info.hpp"

namespace vlm::ros {

// The five channels of an action, in listing order.
enum class ActionChannel : uint8_t { send_goal, get_result, cancel_goal, feedback, status };
inline constexpr ActionChannel kActionChannels[] = {ActionChannel::send_goal, ActionChannel::get_result,
                                                    ActionChannel::cancel_goal, ActionChannel::feedback,
                                                    ActionChannel::status};
// "send_goal", "get_result", "cancel_goal", "feedback", "status".
std::string_view channel_text(ActionChannel c);

// service_name and ros_type (DDS names back to ROS names) are in names.hpp.
// "rt/NAME/_action/CHANNEL" -> ("/NAME", CHANNEL) for the five channel texts; nullopt otherwise.
std::optional<std::pair<std::string, ActionChannel>> action_name(std::string_view dds_topic);

// The records announced on ros_discovery_info of the participants present, after taking what
// arrives for the whole time-out (polled every 50 ms; zero or less takes once).
std::vector<ParticipantEntitiesInfo> gather_records(const Dds& dds, DiscoveryCache& cache,
                                                    std::chrono::nanoseconds timeout);

struct TopicInfo {
  std::string name;
  std::string type;
  friend auto operator<=>(const TopicInfo&, const TopicInfo&) = default;
};

struct ServiceInfo {
  std::string name;
  std::string request_type;   // empty until a request topic is seen
  std::string response_type;  // empty until a reply topic is seen
  friend bool operator==(const ServiceInfo&, const ServiceInfo&) = default;
};

struct ActionInfo {
  std::string name;
  std::set<ActionChannel> channels;
  friend bool operator==(const ActionInfo&, const ActionInfo&) = default;
};

// One endpoint as a node shows it. kind: "publisher", "subscriber", "service_server", "service_client",
// "action_server" or "action_client" (from the send_goal service; other action channels are left out).
// node: the announced node listing the endpoint's gid or, failing that, the only node its participant
// announces; empty when neither tells.
struct NodeEndpoint {
  std::string name;
  std::string type;
  std::string kind;
  std::string node;
  Guid gid{};
  friend auto operator<=>(const NodeEndpoint&, const NodeEndpoint&) = default;
};

// Every discovered endpoint with its node, node announcements gathered into the cache for the
// time-out (gather_records); sorted by name, kind, node, gid. Reply topics are left out.
std::vector<NodeEndpoint> discover_node_endpoints(const Dds& dds, DiscoveryCache& cache,
                                                  std::chrono::nanoseconds timeout);
// [{"name","type","kind","node","gid":"01.0f.…"}] without white space.
std::string node_endpoints_json(const std::vector<NodeEndpoint>& endpoints);

struct Graph {
  std::set<TopicInfo> topics;                    // by name, then type
  std::map<std::string, ServiceInfo> services;   // by name
  std::map<std::string, ActionInfo> actions;     // by name
  std::vector<std::string> nodes;                // full node names, sorted by namespace then name

  // Folds (DDS topic name, DDS type name) pairs, in the given order, into topics, services and actions.
  static Graph from_topics(const std::vector<std::pair<std::string, std::string>>& dds_topics);
  // Topics, services and actions from the participant's discovered endpoints (nodes empty).
  static Graph discover(const Dds& dds);
  // discover, plus the nodes announced on ros_discovery_info, gathered for the whole time-out
  // (polled every 50 ms; a time-out of zero or less drains once). The call lasts at least the whole
  // time-out. Fails only when the discovery reader cannot be created (its creation error).
  static std::expected<Graph, std::string> discover_with_nodes(const Dds& dds, std::chrono::nanoseconds timeout);
  // As above through a cache kept between queries (its reader stays; records gathered earlier count).
  static Graph discover_with_nodes(const Dds& dds, DiscoveryCache& cache, std::chrono::nanoseconds timeout);

  // {"topics":[...],"services":[...],"actions":[...],"nodes":[...]} without white space.
  std::string to_json() const;
};

}  // namespace vlm::ros
