// ROS type names in their DDS form.
#pragma once

#include <string>
#include <string_view>

#include "types/model.hpp"

namespace vlm {

// pkg/msg/Name -> pkg::msg::dds_::Name_ (likewise srv and action); any other text unchanged.
std::string ros_type_to_dds_type(std::string_view type);

// The interface kind a generated message name stands for: "action" for the action parts (_Goal,
// _Result, _Feedback, _FeedbackMessage, _SendGoal_*, _GetResult_*), "srv" for _Request and
// _Response, otherwise "msg".
std::string_view interface_kind(std::string_view name);

// "pkg/kind/Name".
std::string ros_type_name(const MsgId& id);

}  // namespace vlm
