// Parameter values, parameters, descriptors, set results and events, with their conversions from and
// to the fixed rcl_interfaces structures (from_gen / to_gen).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "msgs/codec.hpp"

namespace vlm::param {

// Kind numbers: the type field of rcl_interfaces/msg/ParameterValue.
enum Kind : uint8_t {
  kNotSet = 0,
  kBool = 1,
  kInteger = 2,
  kDouble = 3,
  kString = 4,
  kByteArray = 5,
  kBoolArray = 6,
  kIntegerArray = 7,
  kDoubleArray = 8,
  kStringArray = 9,
};

// The JSON name of a kind ("not_set", "bool", ..., "string_array"); "not_set" above 9.
std::string_view kind_name(uint8_t kind);

// A tagged value; the variant index is the kind number. Bool arrays hold one byte 0 or 1 per element.
struct ParameterValue {
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>,
                               std::vector<uint8_t>, std::vector<int64_t>, std::vector<double>,
                               std::vector<std::string>>;
  Storage v;

  ParameterValue() = default;
  template <size_t K, class X>
  static ParameterValue make(X&& x) {
    ParameterValue p;
    p.v.template emplace<K>(std::forward<X>(x));
    return p;
  }

  uint8_t kind() const { return static_cast<uint8_t>(v.index()); }
  bool is_set() const { return kind() != kNotSet; }
  template <size_t K>
  const auto& get() const { return std::get<K>(v); }

  // Reads only the member the type number selects; a type outside 1..9 gives not_set.
  static ParameterValue from_gen(const rcl_interfaces__ParameterValue& g);
  // Fills the member of this kind; every other member is left zero or empty. `out` must own nothing.
  void to_gen(rcl_interfaces__ParameterValue& out) const;

  friend bool operator==(const ParameterValue&, const ParameterValue&) = default;
};

struct Parameter {
  std::string name;
  ParameterValue value;

  static Parameter from_gen(const rcl_interfaces__Parameter& g);
  void to_gen(rcl_interfaces__Parameter& out) const;
  friend bool operator==(const Parameter&, const Parameter&) = default;
};

struct FloatingPointRange {
  double from_value = 0;
  double to_value = 0;
  double step = 0;
  friend bool operator==(const FloatingPointRange&, const FloatingPointRange&) = default;
};

struct IntegerRange {
  int64_t from_value = 0;
  int64_t to_value = 0;
  uint64_t step = 0;
  friend bool operator==(const IntegerRange&, const IntegerRange&) = default;
};

struct ParameterDescriptor {
  std::string name;
  uint8_t type = kNotSet;
  std::string description;
  std::string additional_constraints;
  bool read_only = false;
  bool dynamic_typing = false;
  std::vector<FloatingPointRange> floating_point_range;
  std::vector<IntegerRange> integer_range;

  // The name and type with empty texts, false flags and no ranges.
  static ParameterDescriptor default_for(std::string name, uint8_t type);
  void to_gen(rcl_interfaces__ParameterDescriptor& out) const;
  friend bool operator==(const ParameterDescriptor&, const ParameterDescriptor&) = default;
};

struct SetParametersResult {
  bool successful = false;
  std::string reason;

  void to_gen(rcl_interfaces__SetParametersResult& out) const;
};

// rcl_interfaces/msg/ParameterEvent.
struct ParameterEvent {
  int32_t sec = 0;
  uint32_t nanosec = 0;
  std::string node;
  std::vector<Parameter> new_parameters;
  std::vector<Parameter> changed_parameters;
  std::vector<Parameter> deleted_parameters;

  static const std::string& dds_type_name() { return msgs::dds_type_name<rcl_interfaces__ParameterEvent>(); }
  msgs::rcl_interfaces::ParameterEvent to_gen() const;
  static ParameterEvent from_gen(const rcl_interfaces__ParameterEvent& g);
  // Complete little-endian CDR bytes.
  std::vector<uint8_t> encode() const { return to_gen().encode(); }
};

}  // namespace vlm::param
