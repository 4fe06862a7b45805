// The parameter store of one node: the value table and the descriptor table, the rules that change
// them, and the answers of the read-only parameter services. No DDS here; ParameterServer adds it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgs/codec.hpp"
#include "param/parameter.hpp"

namespace vlm::param {

// What one change reports in its event.
struct EventLists {
  std::vector<Parameter> new_parameters;
  std::vector<Parameter> changed_parameters;
  std::vector<Parameter> deleted_parameters;

  bool empty() const { return new_parameters.empty() && changed_parameters.empty() && deleted_parameters.empty(); }
};

struct ListResult {
  std::vector<std::string> names;     // in the order given
  std::vector<std::string> prefixes;  // distinct, byte-wise ascending
};

// The listing rule over names in table order (see ParameterStore::list).
ListResult list_parameters(std::span<const std::string> names, std::span<const std::string> prefixes, uint64_t depth);

class ParameterStore {
 public:
  // Byte-wise ordered by name.
  using Values = std::map<std::string, ParameterValue, std::less<>>;
  using Descriptors = std::map<std::string, ParameterDescriptor, std::less<>>;

  // A remote set list, in order: a set value creates or replaces the entry and makes the
  // descriptor's type follow it; a not_set value deletes the name (reported also when it was absent).
  EventLists apply(const std::vector<Parameter>& parameters);
  // A local set: creates or replaces the value; an existing descriptor is left as it is.
  EventLists set_local(std::string_view name, ParameterValue value);

  const Values& values() const { return values_; }
  const Descriptors& descriptors() const { return descriptors_; }
  // The stored value, or null.
  const ParameterValue* find(std::string_view name) const;

  // The answers of the four read-only services.
  msgs::rcl_interfaces::GetParameters_Response get(const rcl_interfaces__GetParameters_Request& rq) const;
  msgs::rcl_interfaces::GetParameterTypes_Response types(const rcl_interfaces__GetParameterTypes_Request& rq) const;
  msgs::rcl_interfaces::DescribeParameters_Response describe(const rcl_interfaces__DescribeParameters_Request& rq) const;
  msgs::rcl_interfaces::ListParameters_Response list(const rcl_interfaces__ListParameters_Request& rq) const;
  // Every name of the value table, listed with the prefixes and depth.
  ListResult list(std::span<const std::string> prefixes, uint64_t depth) const;

 private:
  Values values_;
  Descriptors descriptors_;
};

// The answers of the two set services: one successful result per parameter, or a single one.
msgs::rcl_interfaces::SetParameters_Response set_response(size_t count);
msgs::rcl_interfaces::SetParametersAtomically_Response set_atomically_response();

}  // namespace vlm::param
