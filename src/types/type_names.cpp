/*
 * Converts ROS interface type names between the slash form "pkg/kind/Name" and the DDS form, and
 * infers the kind of a generated message name from its suffix. ros_type_name builds the slash form
 * from a MsgId by calling interface_kind on the bare name.
 */
#include "types/type_names.hpp"

#include <vector>

namespace vlm {

// Splits on every slash, so "a/msg/b/c" gives four parts and comes back unchanged. Example:
// "std_msgs/msg/String" gives "std_msgs::msg::dds_::String_".
std::string ros_type_to_dds_type(std::string_view type) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = type.find('/', start);
    parts.push_back(type.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // An empty part still counts: "/msg/X" has three parts and converts to "::msg::dds_::X_".
  if (parts.size() != 3 || (parts[1] != "msg" && parts[1] != "srv" && parts[1] != "action")) return std::string(type);
  std::string out;
  out.reserve(type.size() + 12);
  out.append(parts[0]).append("::").append(parts[1]).append("::dds_::").append(parts[2]).append("_");
  return out;
}

// Action tests come first. "Fibonacci_SendGoal_Request" ends with _Request but contains
// _SendGoal_, so it is classed as action, not srv.
std::string_view interface_kind(std::string_view n) {
  if (n.find("_SendGoal_") != std::string_view::npos || n.find("_GetResult_") != std::string_view::npos ||
      n.ends_with("_Goal") || n.ends_with("_Result") || n.ends_with("_Feedback") || n.ends_with("_FeedbackMessage"))
    return "action";
  if (n.ends_with("_Request") || n.ends_with("_Response")) return "srv";
  return "msg";
}

std::string ros_type_name(const MsgId& id) {
  std::string out = id.package;
  out.append("/").append(interface_kind(id.name)).append("/").append(id.name);
  return out;
}

}  // namespace vlm
