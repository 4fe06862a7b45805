#include "bag/type_names.hpp"

namespace vlm::bag {

std::string bag_type_name(const DynamicType& type) {
  const MsgId& root = type.root();
  // The DDS name is "{package}::{kind}::dds_::{name}_"; its kind follows the package.
  std::string dds = dds_type_name(root);
  size_t kind_start = root.package.size() + 2;
  std::string_view kind = std::string_view(dds).substr(kind_start, dds.find("::", kind_start) - kind_start);
  std::string out;
  out.reserve(root.package.size() + kind.size() + root.name.size() + 2);
  out.append(root.package).append("/").append(kind).append("/").append(root.name);
  return out;
}

}  // namespace vlm::bag
