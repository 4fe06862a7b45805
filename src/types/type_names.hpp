// ROS type names in their DDS form.
#pragma once

#include <string>
#include <string_view>

#include "types/model.hpp"

namespace vlm {

// pkg/msg/Name -> pkg::msg::dds_::Name_ (likewise srv and action); any other text unchanged.
std::string ros_type_to_dds_type(std::string_view type);

// "msg", "srv" or "action": the kind a message name belongs to (parts of services and actions by
// their name suffixes).
std::string_view interface_kind_of(std::string_view name);

// "pkg/kind/Name".
std::string ros_type_name(const MsgId& id);

}  // namespace vlm
