/*
 * Implements the raw service client. create connects a request writer and a reply reader on a
 * topic pair, and the reader shares a DataSignal so that waits wake when replies arrive. call is
 * send_request followed by wait_reply. wait_reply loops over take_reply, which takes samples until
 * one answers the request. server_is_ready keeps the last reported matched counts across calls, so
 * a poll with no new events returns the earlier answer.
 */
#include "ros/client.hpp"

#include <algorithm>

namespace vlm::ros {

std::expected<RawClient, std::string> RawClient::create(const Dds& dds,
                                                        std::string_view service, std::string_view request_type,
                                                        std::string_view reply_type) {
  RawClient c;
  auto topics = topic_pair(dds, service, request_type, reply_type);
  if (!topics) return std::unexpected(std::move(topics.error()));
  c.topics_ = std::move(*topics);
  // The signal exists before the reader is created, so it can be handed to the reader at creation.
  c.signal_ = std::make_shared<DataSignal>();

  auto pub = dds.participant->create_publisher(dds.default_policies);
  if (!pub) return std::unexpected("publisher: " + pub.error());
  c.publisher_ = std::move(*pub);
  auto writer = c.publisher_->create_writer(c.topics_.request);
  if (!writer) return std::unexpected("request writer: " + writer.error());
  c.request_writer_ = std::move(*writer);

  auto sub = dds.participant->create_subscriber(dds.default_policies);
  if (!sub) return std::unexpected("subscriber: " + sub.error());
  c.subscriber_ = std::move(*sub);
  auto reader = c.subscriber_->create_reader(c.topics_.reply, c.signal_);
  if (!reader) return std::unexpected("reply reader: " + reader.error());
  c.reply_reader_ = std::move(*reader);
  return c;
}

std::optional<SampleIdentity> RawClient::send_request(std::span<const uint8_t> request) {
  // The reply reader's own GUID goes into the related identity; answers accepts replies that echo
  // it with the request's sequence number.
  return request_writer_->write(request, SampleIdentity{reply_reader_->guid(), SampleIdentity::kUnknownSequence});
}

bool RawClient::answers(const SampleIdentity& related, const SampleIdentity& request) const {
  return related == request || related == SampleIdentity{reply_reader_->guid(), request.sequence};
}

std::optional<RawPayload> RawClient::take_reply(const SampleIdentity& request) {
  while (auto sample = reply_reader_->take()) {
    // Samples without payload and replies to other requests are taken and discarded; draining
    // stops at the first match or when the reader is empty.
    if (sample->payload && answers(sample->related, request)) return std::move(sample->payload);
  }
  return std::nullopt;
}

std::optional<RawPayload> RawClient::wait_reply(const SampleIdentity& request,
                                                std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // Because the deadline is checked before each drain, a deadline already passed returns nullopt
    // without reading, even when a reply is waiting.
    if (now >= deadline) return std::nullopt;
    // Read the generation before draining so a reply landing in between still wakes the wait.
    const uint64_t seen = signal_->generation();
    if (auto reply = take_reply(request)) return reply;
    // Sleeps until the signal moves on from seen or the deadline comes; either way, the loop
    // checks the deadline again and drains again.
    signal_->wait_until(seen, deadline);
  }
}

std::optional<RawPayload> RawClient::call(std::span<const uint8_t> request, std::chrono::nanoseconds timeout) {
  auto identity = send_request(request);
  if (!identity) return std::nullopt;
  const auto deadline =
      std::chrono::steady_clock::now() + std::max(timeout, std::chrono::nanoseconds::zero());
  return wait_reply(*identity, deadline);
}

bool RawClient::server_is_ready() {
  // Each matching event overwrites the count with its current value, so the last event in a poll
  // wins.
  for (const auto& e : request_writer_->poll_events())
    if (e.kind == QosEvent::Kind::publication_matched) matched_readers_ = e.current;
  for (const auto& e : reply_reader_->poll_events())
    if (e.kind == QosEvent::Kind::subscription_matched) matched_writers_ = e.current;
  return matched_readers_ > 0 && matched_writers_ > 0;
}

}  // namespace vlm::ros
