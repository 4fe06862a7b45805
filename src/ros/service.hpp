// Service servers over DDS. A request is answered by writing the reply with the request's own sample
// identity (writer GUID + sequence number) as related sample identity; nothing is added to the
// payload. ROS 2 clients on Fast DDS accept exactly that, whether their request carried no related
// identity or one naming their reply reader. When a request names the client's reply reader, the
// reply waits (at most the reply writer's max blocking time, counted from when the request was
// taken) until the reply writer has matched that reader, so a client's first reply is not lost.
//
//   auto svc = RawService::create(dds, "/add_two_ints",
//                                 "example_interfaces::srv::dds_::AddTwoInts_Request_",
//                                 "example_interfaces::srv::dds_::AddTwoInts_Response_");
//   while (auto req = svc->take_request()) svc->send_reply(req->token, answer(*req->payload));
//
// None of these classes locks: use each object from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ros/dds.hpp"
#include "ros/topic_pair.hpp"
#include "ros/transport.hpp"

namespace vlm::ros {

// What a reply needs of its request: the request's identity and, when the request named the
// client's reply reader, that reader and how long the reply may wait for it to match.
struct RequestRef {
  SampleIdentity identity;
  std::optional<Guid> reader;
  std::chrono::steady_clock::time_point match_deadline{};
};

// The request reader and reply writer of one service. Creation errors name the failing step:
// "request topic", "reply topic", "subscriber", "request reader", "publisher", "reply writer".
class ServiceEndpoints {
 public:
  static std::expected<ServiceEndpoints, std::string> create(const Dds& dds,
                                                             std::string_view service, std::string_view request_type,
                                                             std::string_view reply_type);

  // The next request sample, or nullopt when none is waiting. Never blocks.
  std::optional<TakenSample> take() { return request_reader_->take(); }
  // The reference a reply to the request sample `request`, taken just now, needs.
  RequestRef ref(const TakenSample& request) const;
  // Writes a reply correlated with the request. When the request named a reply reader that the
  // reply writer has not matched yet, first waits for the match until ref.match_deadline (then
  // writes anyway). Write failures are ignored.
  void reply(const RequestRef& request, std::span<const uint8_t> payload);
  // Notified whenever a request arrives; lets a caller sleep until there is work.
  const std::shared_ptr<DataSignal>& request_signal() const { return signal_; }
  WaitSource wait_source() const { return {signal_, request_reader_}; }
  Guid request_reader_guid() const { return request_reader_->guid(); }
  Guid reply_writer_guid() const { return reply_writer_->guid(); }

 private:
  TopicPair topics_;
  std::chrono::nanoseconds max_blocking_{};
  std::shared_ptr<DataSignal> signal_;
  std::shared_ptr<Subscriber> subscriber_;
  std::shared_ptr<Reader> request_reader_;
  std::shared_ptr<Publisher> publisher_;
  std::shared_ptr<Writer> reply_writer_;
};

// A request handed to the caller with the token that answers it.
struct TakenRequest {
  RawPayload payload;  // complete CDR bytes, header included
  uint64_t token = 0;
};

// A server over raw CDR bytes. Each taken request gets a new token (1, 2, 3, ... per object, never
// reused); the token stays pending until one reply is sent for it. At most max_pending() tokens are
// pending: taking one more forgets the oldest unanswered (a request_dropped event).
class RawService {
 public:
  static constexpr size_t kDefaultMaxPending = 4096;

  static std::expected<RawService, std::string> create(const Dds& dds,
                                                       std::string_view service, std::string_view request_type,
                                                       std::string_view reply_type);

  // The next request with a new pending token, or nullopt when none is waiting (samples without data
  // are skipped). Never blocks.
  std::optional<TakenRequest> take_request();
  // Sends the reply for a pending token and forgets the token. False (and nothing written) when the
  // token is not pending.
  bool send_reply(uint64_t token, std::span<const uint8_t> reply);
  // Forgets a pending token without replying; false when it was not pending.
  bool drop_request(uint64_t token) { return pending_.erase(token) != 0; }
  size_t pending_count() const { return pending_.size(); }
  size_t max_pending() const { return max_pending_; }
  void set_max_pending(size_t n) { max_pending_ = n < 1 ? 1 : n; }
  // request_dropped with the number of requests forgotten since the last call, if any.
  std::vector<QosEvent> poll_events();

  const ServiceEndpoints& endpoints() const { return endpoints_; }

 private:
  explicit RawService(ServiceEndpoints endpoints) : endpoints_(std::move(endpoints)) {}

  ServiceEndpoints endpoints_;
  std::unordered_map<uint64_t, RequestRef> pending_;
  uint64_t next_token_ = 1;
  size_t max_pending_ = kDefaultMaxPending;
  int32_t dropped_ = 0;
};

// How Service reads a request type and writes a response type with a fixed codec. The primary
// template uses the members of the fixed message records:
//   static std::string_view T::dds_type_name();              e.g. "rcl_interfaces::srv::dds_::GetParameters_Request_"
//   static <optional-like of T> T::decode(std::span<const uint8_t> complete_cdr);
//   std::vector<uint8_t> t.encode() const;                   complete CDR, header included
// Specialise it for records that spell these differently.
template <class T>
struct FixedCodec {
  static std::string_view dds_type_name() { return T::dds_type_name(); }
  static std::optional<T> decode(std::span<const uint8_t> bytes) {
    auto r = T::decode(bytes);
    if (!r) return std::nullopt;
    return std::optional<T>(std::move(*r));
  }
  static std::vector<uint8_t> encode(const T& value) { return value.encode(); }
};

// A server for one request/response pair of fixed message types.
template <class Request, class Response>
class Service {
 public:
  static std::expected<Service, std::string> create(const Dds& dds,
                                                    std::string_view service) {
    auto ep = ServiceEndpoints::create(dds, service, FixedCodec<Request>::dds_type_name(),
                                       FixedCodec<Response>::dds_type_name());
    if (!ep) return std::unexpected(std::move(ep.error()));
    return Service(std::move(*ep));
  }

  // Answers every request waiting now, in arrival order: handler(const Request&) -> Response, and the
  // response goes back correlated with the request, until no sample is left (samples without data
  // are skipped). A request that fails to decode is dropped unanswered. Returns the number
  // of requests answered.
  template <class Handler>
  size_t serve_pending(Handler&& handler) {
    size_t answered = 0;
    while (auto sample = endpoints_.take()) {
      if (!sample->payload) continue;
      auto request = FixedCodec<Request>::decode(*sample->payload);
      if (!request) continue;
      const RequestRef ref = endpoints_.ref(*sample);
      const Response response = handler(static_cast<const Request&>(*request));
      endpoints_.reply(ref, FixedCodec<Response>::encode(response));
      ++answered;
    }
    return answered;
  }

  const ServiceEndpoints& endpoints() const { return endpoints_; }

 private:
  explicit Service(ServiceEndpoints endpoints) : endpoints_(std::move(endpoints)) {}
  ServiceEndpoints endpoints_;
};

}  // namespace vlm::ros
