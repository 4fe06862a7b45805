/*
 * Serves raw ROS service requests. ServiceEndpoints holds a request reader and a reply writer on
 * the service's topic pair. ref records a request's identity and, when the request names its reply
 * reader, a deadline to wait for that reader before replying. RawService gives each taken request
 * a token and keeps its ref in pending_ until send_reply uses it. The oldest entries are dropped
 * beyond max_pending_, and the drop count is reported once through poll_events.
 */
#include "ros/service.hpp"

namespace vlm::ros {

namespace {
// The reply writer's max blocking time, at most one second.
std::chrono::nanoseconds match_wait(const DdsPolicies& p) {
  using namespace std::chrono;
  // A negative blocking time gives no wait at all.
  if (p.max_blocking.seconds < 0) return {};
  // Any blocking time of one second or more is capped at one second.
  if (p.max_blocking.seconds >= 1) return seconds(1);
  // The fraction is converted to nanoseconds, truncating: 0x80000000 gives 500000000 ns.
  return nanoseconds((uint64_t{p.max_blocking.fraction} * 1000000000ull) >> 32);
}
}  // namespace

RequestRef ServiceEndpoints::ref(const TakenSample& request) const {
  RequestRef out{request.identity, std::nullopt, {}};
  // A match wait is set up only when the related writer names a reader. The deadline counts from
  // when the request is taken, not from when the reply is sent.
  if (names_reader(request.related.writer)) {
    out.reader = request.related.writer;
    out.match_deadline = std::chrono::steady_clock::now() + max_blocking_;
  }
  return out;
}

void ServiceEndpoints::reply(const RequestRef& request, std::span<const uint8_t> payload) {
  // The wait's result is ignored, so the reply is written even if the reader never matched; it
  // carries the request's identity.
  if (request.reader) (void)reply_writer_->wait_matched(*request.reader, request.match_deadline);
  (void)reply_writer_->write(payload, request.identity);
}

std::expected<ServiceEndpoints, std::string> ServiceEndpoints::create(const Dds& dds, std::string_view service,
                                                                      std::string_view request_type,
                                                                      std::string_view reply_type) {
  ServiceEndpoints ep;
  auto topics = topic_pair(dds, service, request_type, reply_type);
  if (!topics) return std::unexpected(std::move(topics.error()));
  ep.topics_ = std::move(*topics);
  // The match wait comes from the participant's default max blocking time.
  ep.max_blocking_ = match_wait(dds.default_policies);
  ep.signal_ = std::make_shared<DataSignal>();

  // Entities are created in order, and the first failure returns its prefixed error.
  auto sub = dds.participant->create_subscriber(dds.default_policies);
  if (!sub) return std::unexpected("subscriber: " + sub.error());
  ep.subscriber_ = std::move(*sub);
  auto reader = ep.subscriber_->create_reader(ep.topics_.request, ep.signal_);
  if (!reader) return std::unexpected("request reader: " + reader.error());
  ep.request_reader_ = std::move(*reader);

  auto pub = dds.participant->create_publisher(dds.default_policies);
  if (!pub) return std::unexpected("publisher: " + pub.error());
  ep.publisher_ = std::move(*pub);
  auto writer = ep.publisher_->create_writer(ep.topics_.reply);
  if (!writer) return std::unexpected("reply writer: " + writer.error());
  ep.reply_writer_ = std::move(*writer);
  return ep;
}

std::expected<RawService, std::string> RawService::create(const Dds& dds,
                                                          std::string_view service, std::string_view request_type,
                                                          std::string_view reply_type) {
  auto ep = ServiceEndpoints::create(dds, service, request_type, reply_type);
  if (!ep) return std::unexpected(std::move(ep.error()));
  return RawService(std::move(*ep));
}

std::optional<TakenRequest> RawService::take_request() {
  auto sample = endpoints_.take();
  while (sample && !sample->payload) sample = endpoints_.take();
  if (!sample) return std::nullopt;
  // Tokens come from an increasing counter, so each request gets a distinct token.
  const uint64_t token = next_token_++;
  pending_.emplace(token, endpoints_.ref(*sample));
  while (pending_.size() > max_pending_) {
    // Tokens grow, so the smallest is the oldest.
    auto oldest = pending_.begin();
    // The smallest token is found by a full scan, which does not depend on the container's order.
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if (it->first < oldest->first) oldest = it;
    pending_.erase(oldest);
    // The drop count stops at INT32_MAX instead of overflowing.
    if (dropped_ < INT32_MAX) ++dropped_;
  }
  return TakenRequest{std::move(sample->payload), token};
}

std::vector<QosEvent> RawService::poll_events() {
  std::vector<QosEvent> out;
  // Returns nothing when no drops occurred. Otherwise one event reports the count, and the count
  // resets.
  if (dropped_ == 0) return out;
  QosEvent e;
  e.kind = QosEvent::Kind::request_dropped;
  e.count = dropped_;
  dropped_ = 0;
  out.push_back(e);
  return out;
}

bool RawService::send_reply(uint64_t token, std::span<const uint8_t> reply) {
  auto it = pending_.find(token);
  // An unknown, already answered or dropped token returns false, and nothing is written.
  if (it == pending_.end()) return false;
  const RequestRef request = it->second;
  // The entry is erased before replying, so each token can be answered only once.
  pending_.erase(it);
  endpoints_.reply(request, reply);
  return true;
}

}  // namespace vlm::ros
