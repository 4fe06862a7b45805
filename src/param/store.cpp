/*
 * Keeps one node's parameter values and descriptors in two maps ordered by name, and turns changes
 * and service requests into results. apply and set_local are the only methods that change the
 * maps. Each returns EventLists naming what was new, changed or deleted, and the caller publishes
 * them. The read-only answers copy the request's names into std::string, look each one up, and
 * fill the generated reply in request order, using a not-set value or a default descriptor for
 * unknown names. When a reply sequence cannot be allocated, that reply is returned with the
 * sequence unfilled.
 */
#include "param/store.hpp"

#include <algorithm>
#include <set>

namespace vlm::param {

namespace {

// Copies generated strings into std::string so the maps can be searched with them.
std::vector<std::string> texts(const RosString__Sequence& s) {
  std::vector<std::string> out;
  for (const RosString& x : msgs::items(s)) out.emplace_back(msgs::str(x));
  return out;
}

// On allocation failure, out is left untouched and nothing is filled.
void fill_texts(RosString__Sequence& out, const std::vector<std::string>& xs) {
  if (!msgs::seq_alloc(out, xs.size())) return;
  for (size_t i = 0; i < xs.size(); ++i) out.data[i] = msgs::ros_string_alloc(xs[i]);
}

}  // namespace

ListResult list_parameters(std::span<const std::string> names, std::span<const std::string> prefixes, uint64_t depth) {
  ListResult out;
  std::set<std::string> found;
  for (const std::string& name : names) {
    if (!prefixes.empty()) {
      const bool passes = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
        // A prefix matches only whole segments: with prefix "a.b", both "a.b" and "a.b.c" pass but
        // "a.bc" does not.
        return name == p || (name.size() > p.size() && name.starts_with(p) && name[p.size()] == '.');
      });
      if (!passes) continue;
    }
    // Levels count the segments of a name: "a.b.c" has 3, so it is listed only with depth 0, which
    // means no limit, or with depth 3 or more.
    const uint64_t levels = static_cast<uint64_t>(std::count(name.begin(), name.end(), '.')) + 1;
    if (depth == 0 || levels <= depth) out.names.push_back(name);
    // The parent prefix is recorded even when depth leaves the name out: "a.b.c" adds "a.b". The
    // set keeps prefixes distinct and sorted.
    if (auto dot = name.rfind('.'); dot != std::string::npos) found.insert(name.substr(0, dot));
  }
  out.prefixes.assign(found.begin(), found.end());
  return out;
}

EventLists ParameterStore::apply(const std::vector<Parameter>& parameters) {
  EventLists ev;
  for (const Parameter& p : parameters) {
    if (p.value.is_set()) {
      const bool present = values_.contains(p.name);
      auto d = descriptors_.find(p.name);
      // A new descriptor is created with kind 0, and the next line sets its type from the value,
      // so new and existing descriptors both end up typed like the value.
      if (d == descriptors_.end()) d = descriptors_.emplace(p.name, ParameterDescriptor::default_for(p.name, 0)).first;
      d->second.type = p.value.kind();
      // present was read before this insert, so it decides whether the parameter is reported as
      // new or as changed.
      values_.insert_or_assign(p.name, p.value);
      (present ? ev.changed_parameters : ev.new_parameters).push_back(p);
    } else {
      if (auto v = values_.find(p.name); v != values_.end()) values_.erase(v);
      if (auto d = descriptors_.find(p.name); d != descriptors_.end()) descriptors_.erase(d);
      // A deletion is reported with a not-set value whether or not the name was stored.
      ev.deleted_parameters.push_back(Parameter{p.name, ParameterValue{}});
    }
  }
  return ev;
}

EventLists ParameterStore::set_local(std::string_view name, ParameterValue value) {
  EventLists ev;
  std::string key(name);
  const bool present = values_.contains(key);
  // Only a missing descriptor is created, typed from this value; an existing descriptor keeps its
  // old type even when the value's kind changes.
  if (!descriptors_.contains(key)) descriptors_.emplace(key, ParameterDescriptor::default_for(key, value.kind()));
  values_.insert_or_assign(key, value);
  (present ? ev.changed_parameters : ev.new_parameters).push_back(Parameter{std::move(key), std::move(value)});
  return ev;
}

const ParameterValue* ParameterStore::find(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

msgs::rcl_interfaces::GetParameters_Response ParameterStore::get(const rcl_interfaces__GetParameters_Request& rq) const {
  msgs::rcl_interfaces::GetParameters_Response out;
  msgs::fini(*out);
  const auto names = texts(rq.names);
  if (!msgs::seq_alloc(out->values, names.size())) return out;
  // One shared default value stands for every unknown name, so the reply still has one entry per
  // requested name.
  static const ParameterValue kNotSetValue;
  for (size_t i = 0; i < names.size(); ++i) {
    const ParameterValue* v = find(names[i]);
    (v ? *v : kNotSetValue).to_gen(out->values.data[i]);
  }
  return out;
}

msgs::rcl_interfaces::GetParameterTypes_Response ParameterStore::types(
    const rcl_interfaces__GetParameterTypes_Request& rq) const {
  msgs::rcl_interfaces::GetParameterTypes_Response out;
  msgs::fini(*out);
  std::vector<uint8_t> kinds;
  for (const std::string& name : texts(rq.names)) {
    const ParameterValue* v = find(name);
    // Unknown names report kNotSet, which keeps the types in step with the requested names.
    kinds.push_back(v ? v->kind() : uint8_t{kNotSet});
  }
  (void)msgs::assign(out->types, std::span<const uint8_t>(kinds));
  return out;
}

msgs::rcl_interfaces::DescribeParameters_Response ParameterStore::describe(
    const rcl_interfaces__DescribeParameters_Request& rq) const {
  msgs::rcl_interfaces::DescribeParameters_Response out;
  msgs::fini(*out);
  const auto names = texts(rq.names);
  if (!msgs::seq_alloc(out->descriptors, names.size())) return out;
  for (size_t i = 0; i < names.size(); ++i) {
    auto d = descriptors_.find(names[i]);
    if (d != descriptors_.end()) {
      d->second.to_gen(out->descriptors.data[i]);
    } else {
      // An unknown name gets a fresh descriptor of kind kNotSet instead of being skipped, so
      // indices match the request.
      ParameterDescriptor::default_for(names[i], kNotSet).to_gen(out->descriptors.data[i]);
    }
  }
  return out;
}

ListResult ParameterStore::list(std::span<const std::string> prefixes, uint64_t depth) const {
  std::vector<std::string> names;
  names.reserve(values_.size());
  for (const auto& [name, value] : values_) names.push_back(name);
  return list_parameters(names, prefixes, depth);
}

msgs::rcl_interfaces::ListParameters_Response ParameterStore::list(const rcl_interfaces__ListParameters_Request& rq) const {
  msgs::rcl_interfaces::ListParameters_Response out;
  msgs::fini(*out);
  // rq.depth is passed through unchanged, so a depth of 0 lists every matching name.
  const ListResult r = list(texts(rq.prefixes), rq.depth);
  fill_texts(out->result.names, r.names);
  fill_texts(out->result.prefixes, r.prefixes);
  return out;
}

msgs::rcl_interfaces::SetParameters_Response set_response(size_t count) {
  msgs::rcl_interfaces::SetParameters_Response out;
  msgs::fini(*out);
  if (!msgs::seq_alloc(out->results, count)) return out;
  // Every result is a success; the count comes only from the size of the request.
  for (size_t i = 0; i < count; ++i) SetParametersResult{true, {}}.to_gen(out->results.data[i]);
  return out;
}

msgs::rcl_interfaces::SetParametersAtomically_Response set_atomically_response() {
  msgs::rcl_interfaces::SetParametersAtomically_Response out;
  // One success result for the whole request, whatever it contained.
  SetParametersResult{true, {}}.to_gen(out->result);
  return out;
}

}  // namespace vlm::param
