// Node discovery information: the nodes of a context announced on ros_discovery_info, and a
// reader of every participant's announcement.
#pragma once

#include <compare>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ros/dds.hpp"
#include "ros/participant_info.hpp"

namespace vlm::ros {

inline constexpr std::string_view kDiscoveryTopic = "ros_discovery_info";

// The discovery writer's profile (reliable, transient local, keep last 1) and the reader's (keep last 100).
QosProfile discovery_writer_profile();
QosProfile discovery_reader_profile();

class DiscoveryInfo {
 public:
  // The writer on ros_discovery_info. Errors: "create ros_discovery_info topic: ...",
  // "create discovery publisher: ...", "create discovery writer: ...". Publishes nothing yet.
  static std::expected<DiscoveryInfo, std::string> create(const Dds& dds);

  // Registers (namespace, name) unless already registered, then publishes. Returns whether it was new.
  bool add_node(std::string_view node_namespace, std::string_view node_name);
  // Writes the current record once; a write failure is ignored.
  void publish();

  ParticipantEntitiesInfo record() const;
  const std::vector<NodeEntitiesInfo>& nodes() const { return nodes_; }
  const Guid& gid() const { return gid_; }
  Writer& writer() { return *writer_; }

 private:
  std::shared_ptr<Writer> writer_;
  Guid gid_{};
  std::vector<NodeEntitiesInfo> nodes_;
};

class DiscoveryListener {
 public:
  // Errors: "create ros_discovery_info topic: ...", "create discovery subscriber: ...",
  // "create discovery reader: ...".
  static std::expected<DiscoveryListener, std::string> create(const Dds& dds);

  // Every record available now; samples that fail to decode are dropped.
  std::vector<ParticipantEntitiesInfo> take_all();

 private:
  std::shared_ptr<Reader> reader_;
};

// The latest record of each participant seen on ros_discovery_info, through one reader kept as
// long as the cache lives. Holds at most kMaxParticipants records: a flood of records from
// participants beyond that drops the least recently updated ones (counted in dropped()).
// Safe to share between threads.
class DiscoveryCache {
 public:
  static constexpr size_t kMaxParticipants = 4096;

  // Errors as DiscoveryListener::create.
  static std::expected<std::shared_ptr<DiscoveryCache>, std::string> create(const Dds& dds);

  // Takes every record that arrived.
  void refresh();
  // The records of participants still present: dds's own and those with a discovered endpoint;
  // records of participants that left are forgotten.
  std::vector<ParticipantEntitiesInfo> records(const Dds& dds);
  uint64_t dropped() const;

 private:
  explicit DiscoveryCache(DiscoveryListener l) : listener_(std::move(l)) {}
  struct Entry {
    uint64_t stamp = 0;
    ParticipantEntitiesInfo info;
  };
  mutable std::mutex mu_;
  DiscoveryListener listener_;
  std::map<Guid, Entry> table_;
  uint64_t stamp_ = 0;
  uint64_t dropped_ = 0;
};

struct NodeName {
  std::string node_namespace;
  std::string node_name;
  friend auto operator<=>(const NodeName&, const NodeName&) = default;
  // Namespace without trailing "/" characters, "/", name: ("/", "talker") -> /talker.
  std::string full_name() const;
};

// The distinct node names of all records, sorted by namespace then name.
std::vector<NodeName> fold_nodes(std::span<const ParticipantEntitiesInfo> infos);

}  // namespace vlm::ros
