/*
 * Lists the writers and readers of one ROS topic with their nodes, type hashes and QoS, and writes
 * them as JSON. discover_topic_endpoints first gathers ros_discovery_info records through the
 * cache, then reads the participant's discovered endpoints. topic_endpoints joins the two by GID:
 * each endpoint gets the node whose record lists its GID, or the rmw placeholder names, and the
 * result is sorted. endpoints_json writes that list as two arrays through put_endpoint, which
 * spells out the QoS kinds and turns DDS durations into sec/nsec objects.
 */
#include "ros/graph_endpoints.hpp"

#include <algorithm>
#include <map>

#include "ros/graph.hpp"
#include "ros/names.hpp"
#include "ros/type_hashes.hpp"
#include "util/json_write.hpp"

namespace vlm::ros {

namespace {

std::string_view durability_text(DurabilityKind d) {
  switch (d) {
    case DurabilityKind::volatile_: return "VOLATILE";
    case DurabilityKind::transient_local: return "TRANSIENT_LOCAL";
    case DurabilityKind::transient: return "TRANSIENT";
    case DurabilityKind::persistent: return "PERSISTENT";
  }
  return "UNKNOWN";
}

std::string_view liveliness_text(LivelinessKind k) {
  switch (k) {
    case LivelinessKind::automatic: return "AUTOMATIC";
    // The participant-level kind is reported under the ROS name MANUAL_BY_NODE.
    case LivelinessKind::manual_by_participant: return "MANUAL_BY_NODE";
    case LivelinessKind::manual_by_topic: return "MANUAL_BY_TOPIC";
  }
  return "UNKNOWN";
}

void put_duration(std::string& out, const DdsDuration& d) {
  // An infinite duration is written as JSON null rather than as a number.
  if (d == kInfiniteDuration) {
    out += "null";
    return;
  }
  // The fraction counts units of 2^-32 s; adding 2^31 before the shift rounds to the nearest
  // nanosecond. Fraction 0x80000000 gives 500000000, and 0xFFFFFFFF rounds up to exactly
  // 1000000000.
  uint64_t nsec = (uint64_t{d.fraction} * 1000000000u + (uint64_t{1} << 31)) >> 32;
  int64_t sec = d.seconds;
  // Rounding can reach a full second (fraction 0xFFFFFFFF); that is carried so nsec stays below
  // 10^9.
  if (nsec >= 1000000000u) {
    nsec -= 1000000000u;
    ++sec;
  }
  out += "{\"sec\":" + std::to_string(sec) + ",\"nsec\":" + std::to_string(nsec) + "}";
}

void put_endpoint(std::string& out, const TopicEndpoint& e) {
  using util::json_escape;
  out += "{\"node_name\":";
  json_escape(out, e.node_name);
  out += ",\"node_namespace\":";
  json_escape(out, e.node_namespace);
  out += ",\"topic_type\":";
  json_escape(out, e.ros_type);
  out += ",\"dds_type\":";
  json_escape(out, e.dds_type);
  out += ",\"type_hash\":";
  json_escape(out, e.type_hash);
  out += ",\"gid\":\"" + gid_text(e.gid) + "\",\"qos\":{\"reliability\":\"";
  out += e.qos.reliable ? "RELIABLE" : "BEST_EFFORT";
  out += "\",\"durability\":\"";
  out += durability_text(e.qos.durability);
  out += "\",\"history\":\"";
  // Without a known history, the history is "UNKNOWN" and the depth on the next line is 0.
  out += !e.history ? "UNKNOWN" : e.history->keep_all ? "KEEP_ALL" : "KEEP_LAST";
  out += "\",\"depth\":" + std::to_string(e.history ? e.history->depth : 0);
  out += ",\"deadline\":";
  put_duration(out, e.qos.deadline);
  out += ",\"lifespan\":";
  put_duration(out, e.qos.lifespan);
  out += ",\"liveliness\":\"";
  out += liveliness_text(e.qos.liveliness);
  out += "\",\"liveliness_lease_duration\":";
  put_duration(out, e.qos.liveliness_lease);
  out += "}}";
}

}  // namespace

std::string gid_text(const Guid& gid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two lower-case hex digits, with dots only between bytes, so 16 bytes give 47
  // characters.
  for (size_t i = 0; i < gid.size(); ++i) {
    if (i) out += '.';
    out += kHex[gid[i] >> 4];
    out += kHex[gid[i] & 0xF];
  }
  return out;
}

std::vector<TopicEndpoint> topic_endpoints(std::span<const DiscoveredEndpoint> endpoints,
                                           std::span<const ParticipantEntitiesInfo> infos, std::string_view ros_topic) {
  // Endpoint GID -> node, from the latest record of each participant.
  std::map<Guid, const ParticipantEntitiesInfo*> latest;
  // infos runs oldest first, so a later record of the same participant GID replaces an earlier
  // one.
  for (const auto& info : infos) latest[info.gid] = &info;
  std::map<Guid, const NodeEntitiesInfo*> node_of;
  // If two nodes list the same GID, the one visited last wins: participants in GID order, then
  // nodes in record order.
  for (const auto& [_, info] : latest)
    for (const auto& n : info->node_entities_info_seq) {
      for (const auto& g : n.writer_gid_seq) node_of[g] = &n;
      for (const auto& g : n.reader_gid_seq) node_of[g] = &n;
    }
  // Endpoints are matched by exact DDS topic name; the ROS name is not normalised, so a missing
  // leading slash matches different topics.
  const std::string dds_topic = dds_topic_name(ros_topic);
  std::vector<TopicEndpoint> out;
  for (const auto& d : endpoints) {
    if (d.topic_name != dds_topic) continue;
    TopicEndpoint e;
    e.is_writer = !d.is_reader;
    auto node = node_of.find(d.endpoint);
    // An endpoint that no record lists gets the rmw placeholder node name and namespace.
    e.node_name = node != node_of.end() ? node->second->node_name : std::string(kUnknownNodeName);
    e.node_namespace = node != node_of.end() ? node->second->node_namespace : std::string(kUnknownNodeNamespace);
    e.gid = d.endpoint;
    e.dds_type = d.type_name;
    e.ros_type = ros_type(d.type_name);
    // The type hash is read from the endpoint's user data under the "typehash" key.
    e.type_hash = user_data_value(d.user_data, "typehash");
    e.qos = d.qos;
    e.history = d.history;
    out.push_back(std::move(e));
  }
  // Writers sort before readers, since is_writer true orders first; within each group the order is
  // ascending by GID.
  std::sort(out.begin(), out.end(), [](const TopicEndpoint& a, const TopicEndpoint& b) {
    return a.is_writer != b.is_writer ? a.is_writer : a.gid < b.gid;
  });
  return out;
}

std::string endpoints_json(std::string_view ros_topic, std::span<const TopicEndpoint> endpoints) {
  std::string out = "{\"topic\":";
  util::json_escape(out, ros_topic);
  // The first pass opens "publishers". The second pass closes it and opens "subscriptions", and
  // the final "]}" closes that. Both arrays are always written, even when empty.
  for (bool writers : {true, false}) {
    out += writers ? ",\"publishers\":[" : "],\"subscriptions\":[";
    bool first = true;
    for (const auto& e : endpoints) {
      if (e.is_writer != writers) continue;
      if (!first) out += ',';
      first = false;
      put_endpoint(out, e);
    }
  }
  out += "]}";
  return out;
}

std::vector<TopicEndpoint> discover_topic_endpoints(const Dds& dds, DiscoveryCache& cache, std::string_view ros_topic,
                                                    std::chrono::nanoseconds timeout) {
  // Records are gathered for the whole time-out before the endpoints are read, so the endpoint
  // list reflects discovery at the end of the wait.
  const auto infos = gather_records(dds, cache, timeout);
  const auto endpoints = dds.participant->discovered_endpoints();
  return topic_endpoints(endpoints, infos, ros_topic);
}

}  // namespace vlm::ros
