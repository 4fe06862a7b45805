// Raw publishers and subscribers: complete CDR messages on ROS topics, without a message type.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ros/transport.hpp"

namespace vlm::ros {

// A type text and one complete CDR message.
struct RawMsg {
  std::string type_name;
  RawPayload payload;

  RawMsg(std::string type, std::vector<uint8_t>&& bytes)
      : type_name(std::move(type)), payload(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}
  RawMsg(std::string type, RawPayload bytes) : type_name(std::move(type)), payload(std::move(bytes)) {}
  RawPayload into_cdr() && { return std::move(payload); }
};

class RawDdsPublisher {
 public:
  // DDS topic "rt" + ros_topic, DDS type ros_type_to_dds_type(type). Errors: "create raw topic: ...",
  // "create raw publisher: ...", "create raw datawriter: ...".
  static std::expected<RawDdsPublisher, std::string> with_policies(const std::shared_ptr<Participant>& participant,
                                                                   std::string_view ros_topic, std::string_view type,
                                                                   const DdsPolicies& policies);
  // Writes the payload (the message's type name is not compared); failures are ignored.
  void publish(const RawMsg& msg) { write(*msg.payload); }
  void write(std::span<const uint8_t> cdr) { (void)writer_->write(cdr); }
  std::vector<QosEvent> poll_events() { return writer_->poll_events(); }
  Writer& writer() { return *writer_; }

 private:
  std::shared_ptr<Writer> writer_;
};

class RawDdsSubscriber {
 public:
  // As for the publisher ("create raw subscriber", "create raw datareader"); the type text is kept
  // unchanged and stamped on every message taken. `signal` (a new one when not given) is notified
  // when data arrives.
  static std::expected<RawDdsSubscriber, std::string> with_policies(const std::shared_ptr<Participant>& participant,
                                                                    std::string_view ros_topic, std::string_view type,
                                                                    const DdsPolicies& policies,
                                                                    std::shared_ptr<DataSignal> signal = nullptr);
  // At most one message, without blocking; samples without data are skipped as nothing.
  std::optional<RawMsg> take();
  std::vector<QosEvent> poll_events() { return reader_->poll_events(); }
  Reader& reader() { return *reader_; }
  const std::string& type_text() const { return type_; }
  WaitSource wait_source() const { return {signal_, reader_}; }

 private:
  std::shared_ptr<DataSignal> signal_;
  std::shared_ptr<Reader> reader_;
  std::string type_;
};

}  // namespace vlm::ros
