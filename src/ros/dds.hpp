// The DDS side of a context: its participant and the default policies.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ros/environment.hpp"
#include "ros/qos.hpp"
#include "ros/transport.hpp"

namespace vlm::ros {

// A writer of ready-made CDR messages of one type on one topic; write failures are ignored.
class DdsPub {
 public:
  explicit DdsPub(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}
  // Writes one complete CDR message (header included).
  void publish(std::span<const uint8_t> cdr) { (void)writer_->write(cdr); }
  Writer& writer() { return *writer_; }

 private:
  std::shared_ptr<Writer> writer_;
};

struct Dds {
  DdsPolicies default_policies;            // reliable, volatile, keep last 10
  std::shared_ptr<Participant> participant;

  // A participant on the domain with the DDS implementation's defaults (UDPv4 transport only).
  // Error: "create DomainParticipant: {detail}".
  static std::expected<Dds, std::string> create(uint32_t domain);
  // As create, on settings.domain, discovering as the settings' range and static peers say.
  // Errors: "cannot resolve static peer `name`", "create DomainParticipant: {detail}".
  static std::expected<Dds, std::string> create(const DiscoverySettings& settings);

  // A writer on DDS topic "rt" + ros_topic with the given DDS type name, every entity with the
  // profile's policies. Errors name the step: "create topic", "create publisher", "create datawriter".
  std::expected<DdsPub, std::string> publisher(std::string_view ros_topic, std::string_view dds_type,
                                               const QosProfile& profile) const;
};

}  // namespace vlm::ros
