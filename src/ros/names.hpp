// ROS 2 names on DDS: topic prefixes, service topics and type names in both directions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "types/type_names.hpp"

namespace vlm::ros {

// "rt" + the ROS topic name unchanged (/chatter -> rt/chatter, chatter -> rtchatter).
std::string dds_topic_name(std::string_view ros_topic);

// The request and reply topics of a service: leading "/" removed, then "rq/{}Request" and "rr/{}Reply".
std::pair<std::string, std::string> service_topic_names(std::string_view service);

// pkg/msg/Name -> pkg::msg::dds_::Name_ (likewise srv and action); any other text unchanged.
using vlm::ros_type_to_dds_type;

// DDS type name back to the ROS form: split at "::", drop "dds_" parts, join with "/", drop one
// trailing "_" (std_msgs::msg::dds_::Header_ -> std_msgs/msg/Header).
std::string ros_type(std::string_view dds_type);

enum class ServiceSide : uint8_t { request, reply };

// rq/NAMERequest -> (/NAME, request); rr/NAMEReply -> (/NAME, reply); anything else: none.
std::optional<std::pair<std::string, ServiceSide>> service_name(std::string_view dds_topic);

// rt/NAME -> /NAME; anything else: none.
std::optional<std::string> ros_topic_name(std::string_view dds_topic);

}  // namespace vlm::ros
