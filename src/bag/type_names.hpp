// Type names as bags record them and their DDS form.
#pragma once

#include <string>
#include <string_view>

#include "types/dynamic.hpp"
#include "types/type_names.hpp"

namespace vlm::bag {

// package/kind/Name with kind "msg", "srv" or "action" becomes package::kind::dds_::Name_; any
// other text is returned unchanged.
using vlm::ros_type_to_dds_type;

// The name a bag records for a message type: package/kind/Name with the kind text of the type's
// DDS name, so that the name maps back to that DDS name.
std::string bag_type_name(const DynamicType& type);

}  // namespace vlm::bag
