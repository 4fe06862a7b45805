// libFuzzer target: ros_discovery_info records (rmw_dds_common ParticipantEntitiesInfo) as a peer
// sends them, and what the graph makes of them. A decoded record must encode and decode back to
// itself; node names and endpoint listings built from it must be valid UTF-8 JSON whatever the
// names hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ros/discovery.hpp"
#include "ros/graph_endpoints.hpp"
#include "ros/participant_info.hpp"
#include "util/utf8.hpp"

namespace {

using namespace vlm::ros;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto info = decode_participant_info(std::span<const uint8_t>(data, size));
  if (!info) {
    check(info.error() == kParticipantInfoDecodeFailed);
    return 0;
  }
  auto back = decode_participant_info(encode_participant_info(*info));
  check(back.has_value() && *back == *info);

  // Two records of the participant (the later one counts) and one endpoint per listed gid.
  std::vector<ParticipantEntitiesInfo> infos{ParticipantEntitiesInfo{info->gid, {}}, *info};
  std::vector<DiscoveredEndpoint> endpoints;
  for (const auto& n : info->node_entities_info_seq) {
    for (bool reader : {true, false})
      for (const auto& g : reader ? n.reader_gid_seq : n.writer_gid_seq) {
        DiscoveredEndpoint e;
        e.topic_name = "rt/t";
        e.type_name = "std_msgs::msg::dds_::String_";
        e.is_reader = reader;
        e.endpoint = g;
        e.participant = info->gid;
        endpoints.push_back(std::move(e));
      }
    (void)NodeName{n.node_namespace, n.node_name}.full_name();
  }
  auto listed = topic_endpoints(endpoints, infos, "/t");
  check(listed.size() == endpoints.size());
  check(vlm::util::valid_utf8(endpoints_json("/t", listed)));
  auto nodes = fold_nodes(infos);
  check(nodes.size() <= info->node_entities_info_seq.size());
  return 0;
}
