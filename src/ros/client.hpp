// A service client over raw CDR bytes. A request is written, as ROS 2 clients do, with the related
// sample identity {reply reader GUID, unknown sequence number}, which tells a ROS 2 server to wait
// until it has matched that reader before replying. A reply is matched against the identity the
// writer reports for the request (writer GUID + sequence number): its related sample identity must
// be that identity or {reply reader GUID, the request's sequence number}. Everything else arriving on
// the reply topic (replies to other clients or to earlier, timed-out calls, samples without data or
// without a related identity) is dropped.
//
//   auto client = RawClient::create(dds, "/add_two_ints", req_type, rep_type);
//   if (auto reply = client->call(request_cdr, std::chrono::milliseconds(500))) use(**reply);
//
// Not locked: use one object from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ros/dds.hpp"
#include "ros/topic_pair.hpp"
#include "ros/transport.hpp"

namespace vlm::ros {

class RawClient {
 public:
  // Creates the topics, then the publisher and request writer, then the subscriber and reply reader.
  // Errors name the failing step: "request topic", "reply topic", "publisher", "request writer",
  // "subscriber", "reply reader".
  static std::expected<RawClient, std::string> create(const Dds& dds,
                                                      std::string_view service, std::string_view request_type,
                                                      std::string_view reply_type);

  // Writes the request and waits for its reply until now + timeout. Returns the reply's complete
  // CDR bytes, or nullopt when the write failed or the deadline passed. A time-out of zero (or less)
  // writes the request and returns nullopt without reading. Wakes as soon as a reply arrives.
  std::optional<RawPayload> call(std::span<const uint8_t> request, std::chrono::nanoseconds timeout);

  // The two halves of call, for callers that do other work between them:
  // send_request writes the request and returns its identity (nullopt when the write failed);
  std::optional<SampleIdentity> send_request(std::span<const uint8_t> request);
  // take_reply drains the reply reader without blocking: the reply to `request` if it is there,
  // every other sample taken on the way is dropped;
  std::optional<RawPayload> take_reply(const SampleIdentity& request);
  // wait_reply is take_reply repeated until the deadline (checked before each drain), sleeping
  // between drains until the reply reader has new data.
  std::optional<RawPayload> wait_reply(const SampleIdentity& request, std::chrono::steady_clock::time_point deadline);

  // Polls the endpoints' statuses: true when the request writer matches at least one reader and the
  // reply reader at least one writer (by the last reported matched counts).
  bool server_is_ready();

  int32_t matched_readers() const { return matched_readers_; }
  int32_t matched_writers() const { return matched_writers_; }
  Guid request_writer_guid() const { return request_writer_->guid(); }
  Guid reply_reader_guid() const { return reply_reader_->guid(); }
  // Notified whenever a sample arrives on the reply topic.
  const std::shared_ptr<DataSignal>& reply_signal() const { return signal_; }
  WaitSource wait_source() const { return {signal_, reply_reader_}; }

 private:
  RawClient() = default;
  // True when a reply with related identity `related` answers the request `request`.
  bool answers(const SampleIdentity& related, const SampleIdentity& request) const;

  TopicPair topics_;
  std::shared_ptr<DataSignal> signal_;
  std::shared_ptr<Publisher> publisher_;
  std::shared_ptr<Writer> request_writer_;
  std::shared_ptr<Subscriber> subscriber_;
  std::shared_ptr<Reader> reply_reader_;
  int32_t matched_readers_ = 0;
  int32_t matched_writers_ = 0;
};

}  // namespace vlm::ros
