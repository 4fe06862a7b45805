#include "msgs/codec.hpp"

namespace vlm::msgs {

RosString ros_string_alloc(std::string_view bytes) {
  auto* p = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (!p) return RosString{nullptr, 0, 0};
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  p[bytes.size()] = '\0';
  return RosString{p, bytes.size(), bytes.size() + 1};
}

void assign(RosString& s, std::string_view bytes) {
  fini(s);
  s = ros_string_alloc(bytes);
}

std::string dds_type_name(std::string_view package, std::string_view name) {
  auto kind = "msg";
  if (name.find("_SendGoal_") != std::string_view::npos || name.find("_GetResult_") != std::string_view::npos ||
      name.ends_with("_Goal") || name.ends_with("_Result") || name.ends_with("_Feedback") ||
      name.ends_with("_FeedbackMessage")) {
    kind = "action";
  } else if (name.ends_with("_Request") || name.ends_with("_Response")) {
    kind = "srv";
  }
  std::string out;
  out.append(package).append("::").append(kind).append("::dds_::").append(name).append("_");
  return out;
}

}  // namespace vlm::msgs
