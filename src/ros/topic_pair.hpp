// The two DDS topics of a ROS 2 service: requests on "rq/{name}Request", replies on "rr/{name}Reply"
// (every leading "/" of the service name removed; see service_topic_names in names.hpp).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ros/dds.hpp"
#include "ros/transport.hpp"

namespace vlm::ros {

struct TopicPair {
  std::shared_ptr<Topic> request;
  std::shared_ptr<Topic> reply;
};

// Creates the request topic, then the reply topic, on the context's participant with the given DDS
// type names unchanged and the context's default policies. Errors read "request topic: {detail}" or
// "reply topic: {detail}".
std::expected<TopicPair, std::string> topic_pair(const Dds& dds, std::string_view service,
                                                 std::string_view request_type, std::string_view reply_type);

}  // namespace vlm::ros
