/*
 * Converts ParticipantEntitiesInfo between the plain C++ structs and the generated message record
 * the codec encodes. Encoding copies each node's namespace, name and reader and writer GID lists
 * into freshly allocated record sequences. Decoding copies them back in the same field order. Each
 * GID moves as 16 raw bytes.
 */
#include "ros/participant_info.hpp"

#include <cstdlib>
#include <cstring>

#include "msgs/codec.hpp"

namespace vlm::ros {
namespace {

using Record = msgs::rmw_dds_common::ParticipantEntitiesInfo;

// The 16-byte memcpy calls below need the record's GID and Guid to have the same size; otherwise
// the build fails here.
static_assert(sizeof(rmw_dds_common__Gid) == sizeof(Guid));

bool fill_gids(rmw_dds_common__Gid__Sequence& seq, const std::vector<Guid>& gids) {
  // A false result means the sequence could not be allocated; the caller then aborts.
  if (!msgs::seq_alloc(seq, gids.size())) return false;
  for (size_t i = 0; i < gids.size(); ++i) std::memcpy(seq.data[i].data, gids[i].data(), 16);
  return true;
}

std::vector<Guid> read_gids(const rmw_dds_common__Gid__Sequence& seq) {
  std::vector<Guid> out;
  for (const auto& g : msgs::items(seq)) {
    Guid x;
    std::memcpy(x.data(), g.data, 16);
    out.push_back(x);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> encode_participant_info(const ParticipantEntitiesInfo& info) {
  Record r;
  std::memcpy(r->gid.data, info.gid.data(), 16);
  // An allocation failure aborts the process instead of producing a partial record.
  if (!msgs::seq_alloc(r->node_entities_info_seq, info.node_entities_info_seq.size())) std::abort();
  for (size_t i = 0; i < info.node_entities_info_seq.size(); ++i) {
    const auto& n = info.node_entities_info_seq[i];
    auto& out = r->node_entities_info_seq.data[i];
    msgs::assign(out.node_namespace, n.node_namespace);
    msgs::assign(out.node_name, n.node_name);
    if (!fill_gids(out.reader_gid_seq, n.reader_gid_seq) || !fill_gids(out.writer_gid_seq, n.writer_gid_seq))
      std::abort();  // out of memory
  }
  return r.encode();
}

std::expected<ParticipantEntitiesInfo, std::string> decode_participant_info(std::span<const uint8_t> cdr) {
  auto r = Record::decode(cdr);
  // The codec's error text is passed on unchanged.
  if (!r) return std::unexpected(std::string(r.error().text));
  ParticipantEntitiesInfo info;
  std::memcpy(info.gid.data(), (*r)->gid.data, 16);
  for (const auto& n : msgs::items((*r)->node_entities_info_seq)) {
    // The braced fields follow NodeEntitiesInfo's declaration order: namespace, name, readers,
    // writers.
    info.node_entities_info_seq.push_back(NodeEntitiesInfo{std::string(msgs::str(n.node_namespace)),
                                                           std::string(msgs::str(n.node_name)),
                                                           read_gids(n.reader_gid_seq), read_gids(n.writer_gid_seq)});
  }
  return info;
}

}  // namespace vlm::ros
