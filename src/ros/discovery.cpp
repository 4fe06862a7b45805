/*
 * Publishes and reads ros_discovery_info records. DiscoveryInfo holds this participant's node list
 * and rewrites the whole record with the latched profile each time a node is added.
 * DiscoveryListener takes every pending sample and decodes it, skipping samples it cannot decode.
 * DiscoveryCache keeps the latest record for each participant GUID under a mutex. Its size is
 * capped by evicting the entry received least recently, and records removes participants that are
 * no longer discovered. fold_nodes merges records into a sorted list of node names without
 * duplicates.
 */
#include "ros/discovery.hpp"

#include <algorithm>
#include <set>

namespace vlm::ros {

QosProfile discovery_writer_profile() { return QosProfile::latched(); }

QosProfile discovery_reader_profile() {
  QosProfile q = QosProfile::latched();
  // Only the reader's depth differs from the writer's latched profile, giving room for up to 100
  // records between take_all calls.
  q.depth = 100;
  return q;
}

std::expected<DiscoveryInfo, std::string> DiscoveryInfo::create(const Dds& dds) {
  DdsPolicies pol = discovery_writer_profile().policies();
  auto topic = dds.participant->create_topic(kDiscoveryTopic, kParticipantInfoType, pol);
  if (!topic) return std::unexpected("create ros_discovery_info topic: " + topic.error());
  auto pub = dds.participant->create_publisher(pol);
  if (!pub) return std::unexpected("create discovery publisher: " + pub.error());
  auto w = (*pub)->create_writer(*topic);
  if (!w) return std::unexpected("create discovery writer: " + w.error());
  DiscoveryInfo info;
  info.writer_ = std::move(*w);
  info.gid_ = dds.participant->guid();
  return info;
}

bool DiscoveryInfo::add_node(std::string_view node_namespace, std::string_view node_name) {
  // A namespace and name pair already present returns false and publishes nothing.
  for (const auto& n : nodes_)
    if (n.node_namespace == node_namespace && n.node_name == node_name) return false;
  nodes_.push_back(NodeEntitiesInfo{std::string(node_namespace), std::string(node_name), {}, {}});
  // Each addition republishes the full node list, not just the new node.
  publish();
  return true;
}

ParticipantEntitiesInfo DiscoveryInfo::record() const { return ParticipantEntitiesInfo{gid_, nodes_}; }

void DiscoveryInfo::publish() { (void)writer_->write(encode_participant_info(record())); }

std::expected<DiscoveryListener, std::string> DiscoveryListener::create(const Dds& dds) {
  DdsPolicies pol = discovery_reader_profile().policies();
  auto topic = dds.participant->create_topic(kDiscoveryTopic, kParticipantInfoType, pol);
  if (!topic) return std::unexpected("create ros_discovery_info topic: " + topic.error());
  auto sub = dds.participant->create_subscriber(pol);
  if (!sub) return std::unexpected("create discovery subscriber: " + sub.error());
  auto r = (*sub)->create_reader(*topic);
  if (!r) return std::unexpected("create discovery reader: " + r.error());
  DiscoveryListener l;
  l.reader_ = std::move(*r);
  return l;
}

std::vector<ParticipantEntitiesInfo> DiscoveryListener::take_all() {
  std::vector<ParticipantEntitiesInfo> out;
  while (auto s = reader_->take()) {
    // Samples without data are skipped, and samples that fail to decode are dropped silently.
    if (!s->payload) continue;
    if (auto info = decode_participant_info(*s->payload)) out.push_back(std::move(*info));
  }
  return out;
}

std::string NodeName::full_name() const {
  std::string_view ns = node_namespace;
  while (!ns.empty() && ns.back() == '/') ns.remove_suffix(1);
  return std::string(ns) + "/" + node_name;
}

std::vector<NodeName> fold_nodes(std::span<const ParticipantEntitiesInfo> infos) {
  std::vector<NodeName> out;
  for (const auto& info : infos)
    for (const auto& n : info.node_entities_info_seq) out.push_back(NodeName{n.node_namespace, n.node_name});
  std::sort(out.begin(), out.end());
  // unique only removes adjacent equal names, so the sort before it is needed.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::expected<std::shared_ptr<DiscoveryCache>, std::string> DiscoveryCache::create(const Dds& dds) {
  auto l = DiscoveryListener::create(dds);
  if (!l) return std::unexpected(std::move(l.error()));
  return std::shared_ptr<DiscoveryCache>(new DiscoveryCache(std::move(*l)));
}

void DiscoveryCache::refresh() {
  std::lock_guard lock(mu_);
  for (auto& info : listener_.take_all()) {
    Guid gid = info.gid;
    // Every stored record takes a new stamp, including a replacement for a known GUID, so the
    // smallest stamp marks the record received least recently.
    auto [it, fresh] = table_.insert_or_assign(gid, Entry{++stamp_, std::move(info)});
    // Only a new GUID can push the table past kMaxParticipants; the new entry has the largest
    // stamp and so is never the one evicted.
    if (!fresh || table_.size() <= kMaxParticipants) continue;
    auto oldest = std::min_element(table_.begin(), table_.end(),
                                   [](const auto& a, const auto& b) { return a.second.stamp < b.second.stamp; });
    table_.erase(oldest);
    ++dropped_;
  }
}

std::vector<ParticipantEntitiesInfo> DiscoveryCache::records(const Dds& dds) {
  // Our own participant always counts as present; any other participant counts only while one of
  // its endpoints is discovered. This set is built before taking the lock.
  std::set<Guid> present{dds.participant->guid()};
  for (const auto& e : dds.participant->discovered_endpoints()) present.insert(e.participant);
  std::lock_guard lock(mu_);
  std::vector<ParticipantEntitiesInfo> out;
  for (auto it = table_.begin(); it != table_.end();) {
    if (!present.contains(it->first)) {
      // An absent participant is erased from the cache rather than just skipped; it returns only
      // if refresh receives a new record for it.
      it = table_.erase(it);
      continue;
    }
    out.push_back(it->second.info);
    ++it;
  }
  return out;
}

uint64_t DiscoveryCache::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace vlm::ros
