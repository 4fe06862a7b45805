/*
 * Builds a view of the ROS graph from DDS discovery. Discovered topic names and types are sorted
 * into topics, services and actions, and node records are polled from a DiscoveryCache until a
 * timeout. Endpoints are then matched to the node that lists their gid. Results are written as
 * JSON by hand, with json_escape applied to strings. Node information is only as complete as the
 * records gathered before the deadline.
 */
#include "ros/graph.hpp"

#include <algorithm>
#include <thread>

#include "util/json_write.hpp"
#include "ros/discovery.hpp"
#include "ros/graph_endpoints.hpp"

namespace vlm::ros {

std::string_view channel_text(ActionChannel c) {
  switch (c) {
    case ActionChannel::send_goal: return "send_goal";
    case ActionChannel::get_result: return "get_result";
    case ActionChannel::cancel_goal: return "cancel_goal";
    case ActionChannel::feedback: return "feedback";
    case ActionChannel::status: return "status";
  }
  // Reached only for a value outside the five enumerators.
  return "";
}

std::optional<std::pair<std::string, ActionChannel>> action_name(std::string_view t) {
  if (!t.starts_with("rt/")) return std::nullopt;
  // The "rt/" prefix becomes "/". For example, "rt/fib/_action/status" gives the full name
  // "/fib/_action/status", which yields the action "/fib" with channel status.
  const std::string full = "/" + std::string(t.substr(3));
  constexpr std::string_view kSep = "/_action/";
  const auto at = full.find(kSep);
  if (at == std::string::npos) return std::nullopt;
  const std::string_view channel = std::string_view(full).substr(at + kSep.size());
  for (ActionChannel c : kActionChannels)
    if (channel == channel_text(c)) return std::pair{full.substr(0, at), c};
  return std::nullopt;
}

Graph Graph::from_topics(const std::vector<std::pair<std::string, std::string>>& dds_topics) {
  Graph g;
  for (const auto& [topic, dds_type] : dds_topics) {
    std::string type = ros_type(dds_type);
    // Service names are tried first, then action channels, then plain topics. A name matching none
    // of them is dropped.
    if (auto svc = service_name(topic)) {
      // operator[] creates the entry on first sight, so the request and response topics of one
      // service merge into one entry in either order.
      auto& info = g.services[svc->first];
      info.name = svc->first;
      (svc->second == ServiceSide::request ? info.request_type : info.response_type) = std::move(type);
    } else if (auto act = action_name(topic)) {
      auto& info = g.actions[act->first];
      info.name = act->first;
      info.channels.insert(act->second);
    } else if (auto name = ros_topic_name(topic)) {
      g.topics.insert(TopicInfo{std::move(*name), std::move(type)});
    }
  }
  return g;
}

Graph Graph::discover(const Dds& dds) {
  std::vector<std::pair<std::string, std::string>> topics;
  for (auto& e : dds.participant->discovered_endpoints())
    topics.emplace_back(std::move(e.topic_name), std::move(e.type_name));
  return from_topics(topics);
}

std::expected<Graph, std::string> Graph::discover_with_nodes(const Dds& dds, std::chrono::nanoseconds timeout) {
  auto cache = DiscoveryCache::create(dds);
  if (!cache) return std::unexpected(std::move(cache.error()));
  return discover_with_nodes(dds, **cache, timeout);
}

std::vector<ParticipantEntitiesInfo> gather_records(const Dds& dds, DiscoveryCache& cache,
                                                    std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kPoll{50};
  // A negative timeout is clamped to zero, which skips the loop and leaves only the single final
  // refresh.
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::nanoseconds::zero());
  while (Clock::now() < deadline) {
    cache.refresh();
    // Each sleep lasts at most 50 ms and never goes past the deadline. With a 120 ms timeout,
    // refreshes run at about 0, 50 and 100 ms, plus the final one at 120 ms.
    std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, std::max<Clock::duration>(deadline - Clock::now(), {})));
  }
  cache.refresh();
  return cache.records(dds);
}

Graph Graph::discover_with_nodes(const Dds& dds, DiscoveryCache& cache, std::chrono::nanoseconds timeout) {
  const auto infos = gather_records(dds, cache, timeout);
  // Endpoints are read after the wait, so endpoints discovered during it are included.
  Graph g = discover(dds);
  for (const auto& n : fold_nodes(infos)) g.nodes.push_back(n.full_name());
  return g;
}

namespace {

std::string full_node_name(const NodeEntitiesInfo& n) {
  return NodeName{n.node_namespace, n.node_name}.full_name();
}

// The endpoint's node: the one listing its gid, else the only node of its participant.
std::string node_of(const DiscoveredEndpoint& e, const std::vector<ParticipantEntitiesInfo>& infos) {
  const ParticipantEntitiesInfo* own = nullptr;
  for (const auto& info : infos) {
    for (const auto& n : info.node_entities_info_seq) {
      const auto& gids = e.is_reader ? n.reader_gid_seq : n.writer_gid_seq;
      if (std::find(gids.begin(), gids.end(), e.endpoint) != gids.end()) return full_node_name(n);
    }
    // When a participant has several records, the last one in infos is kept as the fallback.
    if (info.gid == e.participant) own = &info;  // later records of a participant replace earlier ones
  }
  // The participant fallback is used only when it has exactly one node; otherwise the node stays
  // empty.
  if (own && own->node_entities_info_seq.size() == 1) return full_node_name(own->node_entities_info_seq[0]);
  return {};
}

}  // namespace

std::vector<NodeEndpoint> discover_node_endpoints(const Dds& dds, DiscoveryCache& cache,
                                                  std::chrono::nanoseconds timeout) {
  const auto infos = gather_records(dds, cache, timeout);
  constexpr std::string_view kSendGoal = "/_action/send_goal";
  constexpr std::string_view kSendGoalType = "_SendGoal_Request";
  std::vector<NodeEndpoint> out;
  for (const auto& e : dds.participant->discovered_endpoints()) {
    NodeEndpoint info;
    info.type = ros_type(e.type_name);
    if (auto svc = service_name(e.topic_name)) {
      if (svc->second != ServiceSide::request) continue;
      info.name = svc->first;
      // An action's send_goal request service stands for the whole action. For example,
      // "/fib/_action/send_goal" becomes "/fib", and the type loses its _SendGoal_Request suffix.
      // A reader of requests is the server side.
      if (info.name.ends_with(kSendGoal) && info.type.ends_with(kSendGoalType)) {
        info.name.resize(info.name.size() - kSendGoal.size());
        info.type.resize(info.type.size() - kSendGoalType.size());
        info.kind = e.is_reader ? "action_server" : "action_client";
      } else if (info.name.find("/_action/") != std::string::npos) {
        continue;
      } else {
        info.kind = e.is_reader ? "service_server" : "service_client";
      }
    } else if (action_name(e.topic_name)) {
      // Action feedback and status topics are skipped for the same reason.
      continue;
    } else if (auto name = ros_topic_name(e.topic_name)) {
      info.name = std::move(*name);
      info.kind = e.is_reader ? "subscriber" : "publisher";
    } else {
      continue;
    }
    info.node = node_of(e, infos);
    info.gid = e.endpoint;
    out.push_back(std::move(info));
  }
  // Sorting gives a deterministic order, independent of discovery order.
  std::sort(out.begin(), out.end());
  return out;
}

std::string node_endpoints_json(const std::vector<NodeEndpoint>& endpoints) {
  using util::json_escape;
  std::string out = "[";
  for (const auto& e : endpoints) {
    // A size above 1 means an object already follows the opening bracket.
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    json_escape(out, e.name);
    out += ",\"type\":";
    json_escape(out, e.type);
    out += ",\"kind\":";
    json_escape(out, e.kind);
    out += ",\"node\":";
    json_escape(out, e.node);
    out += ",\"gid\":\"";
    // The gid text goes between quotes without json_escape.
    out += gid_text(e.gid);
    out += "\"}";
  }
  out += ']';
  return out;
}

std::string Graph::to_json() const {
  using util::json_escape;
  std::string out = "{\"topics\":[";
  bool first = true;
  for (const auto& t : topics) {
    out += first ? "{\"name\":" : ",{\"name\":";
    first = false;
    json_escape(out, t.name);
    out += ",\"type\":";
    json_escape(out, t.type);
    out += '}';
  }
  out += "],\"services\":[";
  first = true;
  for (const auto& [name, s] : services) {
    out += first ? "{\"name\":" : ",{\"name\":";
    first = false;
    json_escape(out, s.name);
    out += ",\"request_type\":";
    json_escape(out, s.request_type);
    out += ",\"response_type\":";
    json_escape(out, s.response_type);
    out += '}';
  }
  out += "],\"actions\":[";
  first = true;
  for (const auto& [name, a] : actions) {
    out += first ? "{\"name\":" : ",{\"name\":";
    first = false;
    json_escape(out, a.name);
    out += ",\"channels\":[";
    bool first_channel = true;
    // Channels are listed in the iteration order of the channels container.
    for (ActionChannel c : a.channels) {
      if (!first_channel) out += ',';
      first_channel = false;
      out += '"';
      out += channel_text(c);
      out += '"';
    }
    out += "]}";
  }
  out += "],\"nodes\":[";
  first = true;
  for (const auto& n : nodes) {
    if (!first) out += ',';
    first = false;
    json_escape(out, n);
  }
  out += "]}";
  return out;
}

}  // namespace vlm::ros
