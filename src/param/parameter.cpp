/*
 * Converts parameter values, parameters, descriptors, set results and events between
 * standard-library types and the fixed rcl_interfaces C structures. from_gen copies out of a
 * structure into std::string and std::vector and leaves the structure untouched. to_gen allocates
 * strings and sequences into the output through the msgs helpers. The anonymous-namespace helpers
 * do the per-element work for each kind of sequence, and bools travel as single bytes through
 * memcpy, normalised to 0 or 1. The value and descriptor to_gen reset and fini their output before
 * filling it.
 */
#include "param/parameter.hpp"

#include <array>
#include <cstring>

namespace vlm::param {

namespace {

std::string text(const RosString& s) { return std::string(msgs::str(s)); }

template <class S>
std::vector<std::remove_cv_t<msgs::ElementOf<S>>> plain_items(const S& s) {
  auto xs = msgs::items(s);
  return {xs.begin(), xs.end()};
}

// Copies the raw bytes, one per element, then makes every nonzero byte 1; the memcpy is skipped
// when the sequence is empty.
std::vector<uint8_t> bool_bytes(const velmora_bool__Sequence& s) {
  auto xs = msgs::items(s);
  std::vector<uint8_t> out(xs.size());
  if (!xs.empty()) std::memcpy(out.data(), xs.data(), xs.size());
  for (auto& b : out) b = b != 0 ? 1 : 0;
  return out;
}

std::vector<std::string> texts(const RosString__Sequence& s) {
  std::vector<std::string> out;
  for (const RosString& x : msgs::items(s)) out.push_back(text(x));
  return out;
}

void fill_texts(RosString__Sequence& out, const std::vector<std::string>& xs) {
  // When seq_alloc reports failure nothing is written; otherwise each slot gets a newly allocated
  // copy of the matching text.
  if (!msgs::seq_alloc(out, xs.size())) return;
  for (size_t i = 0; i < xs.size(); ++i) out.data[i] = msgs::ros_string_alloc(xs[i]);
}

// Views the vector as a span of the sequence's element type, so X must be that same type; the
// result of assign is discarded.
template <class S, class X>
void fill_plain(S& out, const std::vector<X>& xs) {
  (void)msgs::assign(out, std::span<const msgs::ElementOf<S>>(xs.data(), xs.size()));
}

void fill_bools(velmora_bool__Sequence& out, const std::vector<uint8_t>& xs) {
  // An empty input still goes through seq_alloc before stopping.
  if (!msgs::seq_alloc(out, xs.size()) || xs.empty()) return;
  for (size_t i = 0; i < xs.size(); ++i) {
    const uint8_t b = xs[i] != 0 ? 1 : 0;
    std::memcpy(&out.data[i], &b, 1);
  }
}

void fill_parameters(rcl_interfaces__Parameter__Sequence& out, const std::vector<Parameter>& xs) {
  if (!msgs::seq_alloc(out, xs.size())) return;
  // Each slot is filled in place by Parameter::to_gen, which allocates its name and value.
  for (size_t i = 0; i < xs.size(); ++i) xs[i].to_gen(out.data[i]);
}

std::vector<Parameter> parameters(const rcl_interfaces__Parameter__Sequence& s) {
  std::vector<Parameter> out;
  for (const auto& p : msgs::items(s)) out.push_back(Parameter::from_gen(p));
  return out;
}

}  // namespace

std::string_view kind_name(uint8_t kind) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "not_set",    "bool",       "integer",       "double",       "string",
      "byte_array", "bool_array", "integer_array", "double_array", "string_array"};
  // Kinds past the table fall back to not_set: kind 12 gives "not_set".
  return kind < kNames.size() ? kNames[kind] : kNames[0];
}

ParameterValue ParameterValue::from_gen(const rcl_interfaces__ParameterValue& g) {
  switch (g.type) {
    case kBool: {
      uint8_t b;
      // The bool member is read as one raw byte, so any nonzero byte gives true.
      std::memcpy(&b, &g.bool_value, 1);
      return make<kBool>(b != 0);
    }
    case kInteger: return make<kInteger>(g.integer_value);
    case kDouble: return make<kDouble>(g.double_value);
    case kString: return make<kString>(text(g.string_value));
    case kByteArray: return make<kByteArray>(plain_items(g.byte_array_value));
    case kBoolArray: return make<kBoolArray>(bool_bytes(g.bool_array_value));
    case kIntegerArray: return make<kIntegerArray>(plain_items(g.integer_array_value));
    case kDoubleArray: return make<kDoubleArray>(plain_items(g.double_array_value));
    case kStringArray: return make<kStringArray>(texts(g.string_array_value));
    // Type 0 and any type above 9 give the default, not_set.
    default: return {};
  }
}

void ParameterValue::to_gen(rcl_interfaces__ParameterValue& out) const {
  // Value-initialising overwrites whatever out held without releasing it, which is why out must
  // own nothing on entry.
  out = rcl_interfaces__ParameterValue{};
  msgs::fini(out);  // every sequence becomes the proper empty sequence
  // The type number is the variant index, so it matches the member the switch fills.
  out.type = kind();
  switch (kind()) {
    case kBool: out.bool_value = get<kBool>(); break;
    case kInteger: out.integer_value = get<kInteger>(); break;
    case kDouble: out.double_value = get<kDouble>(); break;
    case kString: out.string_value = msgs::ros_string_alloc(get<kString>()); break;
    case kByteArray: fill_plain(out.byte_array_value, get<kByteArray>()); break;
    case kBoolArray: fill_bools(out.bool_array_value, get<kBoolArray>()); break;
    case kIntegerArray: fill_plain(out.integer_array_value, get<kIntegerArray>()); break;
    case kDoubleArray: fill_plain(out.double_array_value, get<kDoubleArray>()); break;
    case kStringArray: fill_texts(out.string_array_value, get<kStringArray>()); break;
    default: break;
  }
}

Parameter Parameter::from_gen(const rcl_interfaces__Parameter& g) {
  return Parameter{text(g.name), ParameterValue::from_gen(g.value)};
}

void Parameter::to_gen(rcl_interfaces__Parameter& out) const {
  out.name = msgs::ros_string_alloc(name);
  value.to_gen(out.value);
}

ParameterDescriptor ParameterDescriptor::default_for(std::string name, uint8_t type) {
  ParameterDescriptor d;
  d.name = std::move(name);
  d.type = type;
  return d;
}

void ParameterDescriptor::to_gen(rcl_interfaces__ParameterDescriptor& out) const {
  // Same reset as ParameterValue::to_gen: the previous contents of out are overwritten, not
  // released.
  out = rcl_interfaces__ParameterDescriptor{};
  msgs::fini(out);
  out.name = msgs::ros_string_alloc(name);
  out.type = type;
  out.description = msgs::ros_string_alloc(description);
  out.additional_constraints = msgs::ros_string_alloc(additional_constraints);
  out.read_only = read_only;
  out.dynamic_typing = dynamic_typing;
  // Each range is copied as from, to, step; when seq_alloc fails, that range list is left
  // unfilled.
  if (msgs::seq_alloc(out.floating_point_range, floating_point_range.size()))
    for (size_t i = 0; i < floating_point_range.size(); ++i) {
      const auto& r = floating_point_range[i];
      out.floating_point_range.data[i] = {r.from_value, r.to_value, r.step};
    }
  if (msgs::seq_alloc(out.integer_range, integer_range.size()))
    for (size_t i = 0; i < integer_range.size(); ++i) {
      const auto& r = integer_range[i];
      out.integer_range.data[i] = {r.from_value, r.to_value, r.step};
    }
}

void SetParametersResult::to_gen(rcl_interfaces__SetParametersResult& out) const {
  out.successful = successful;
  out.reason = msgs::ros_string_alloc(reason);
}

msgs::rcl_interfaces::ParameterEvent ParameterEvent::to_gen() const {
  msgs::rcl_interfaces::ParameterEvent e;
  // The wrapper is dereferenced to its C structure and finalised before any member is filled.
  msgs::fini(*e);
  e->stamp = {sec, nanosec};
  e->node = msgs::ros_string_alloc(node);
  fill_parameters(e->new_parameters, new_parameters);
  fill_parameters(e->changed_parameters, changed_parameters);
  fill_parameters(e->deleted_parameters, deleted_parameters);
  return e;
}

ParameterEvent ParameterEvent::from_gen(const rcl_interfaces__ParameterEvent& g) {
  ParameterEvent e;
  // Every field is copied into owned strings and vectors, so the result does not depend on g's
  // memory.
  e.sec = g.stamp.sec;
  e.nanosec = g.stamp.nanosec;
  e.node = text(g.node);
  e.new_parameters = parameters(g.new_parameters);
  e.changed_parameters = parameters(g.changed_parameters);
  e.deleted_parameters = parameters(g.deleted_parameters);
  return e;
}

}  // namespace vlm::param
