/*
 * Creates the request and reply topics of one service on the participant, stopping at the first
 * failure and prefixing its error with the step that failed.
 */
#include "ros/topic_pair.hpp"

#include "ros/names.hpp"

namespace vlm::ros {

std::expected<TopicPair, std::string> topic_pair(const Dds& dds, std::string_view service,
                                                 std::string_view request_type, std::string_view reply_type) {
  auto [request_name, reply_name] = service_topic_names(service);
  auto request = dds.participant->create_topic(request_name, request_type, dds.default_policies);
  if (!request) return std::unexpected("request topic: " + request.error());
  auto reply = dds.participant->create_topic(reply_name, reply_type, dds.default_policies);
  // On this failure the request topic already created is released when the function returns.
  if (!reply) return std::unexpected("reply topic: " + reply.error());
  return TopicPair{std::move(*request), std::move(*reply)};
}

}  // namespace vlm::ros
