// ROS type names in their DDS form.
#pragma once

#include <string>
#include <string_view>

namespace vlm {

// pkg/msg/Name -> pkg::msg::dds_::Name_ (likewise srv and action); any other text unchanged.
std::string ros_type_to_dds_type(std::string_view type);

}  // namespace vlm
