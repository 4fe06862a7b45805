/*
 * Out-of-line helpers of the fixed message codec: C-heap string copies and the DDS type name of a
 * package and name.
 */
#include "msgs/codec.hpp"
#include "types/dynamic.hpp"

namespace vlm::msgs {

// Even empty text gets a buffer, so the terminator always fits.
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
  return vlm::dds_type_name(MsgId(std::string(package), std::string(name)));
}

}  // namespace vlm::msgs
