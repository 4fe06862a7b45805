/*
 * Turns interface references or explicit definition files into DynamicType values. Each public
 * function first obtains a resolved program and the ids of its root messages, then hands them to
 * build. build makes one DynamicType per id, in the given order, and turns the first DynError into
 * the caller's error type. Callers then pick types by position, so they depend on that order.
 */
#include "types/loaders.hpp"

namespace vlm::workspace {
namespace {

// Stops at the first type that fails to build; the vector is reserved for all roots and filled in
// root order.
template <class Error>
std::expected<std::vector<DynamicType>, Error> build(const ir::Program& program, const std::vector<MsgId>& roots,
                                                     Error (*wrap)(const DynError&)) {
  std::vector<DynamicType> out;
  out.reserve(roots.size());
  for (const auto& id : roots) {
    auto t = DynamicType::from_program(program, id);
    if (!t) return std::unexpected(wrap(t.error()));
    out.push_back(std::move(*t));
  }
  return out;
}

// These adapters are passed as function pointers so that build can report in either the
// ResolveRefError or the LoadError form.
ResolveRefError ref_error(const DynError& e) { return ResolveRefError{e.text()}; }
LoadError load_error(const DynError& e) { return LoadError::dyn(e.text()); }

}  // namespace

std::expected<DynamicType, ResolveRefError> load_message_ref(std::span<const fs::path> roots, std::string_view reference) {
  auto ref = resolve_ref(roots, reference, InterfaceKind::Message);
  if (!ref) return std::unexpected(std::move(ref.error()));
  auto types = build(ref->program, {ref->id}, ref_error);
  if (!types) return std::unexpected(std::move(types.error()));
  return std::move((*types)[0]);
}

std::expected<ServiceTypes, ResolveRefError> load_service_ref(std::span<const fs::path> roots, std::string_view reference) {
  auto ref = resolve_ref(roots, reference, InterfaceKind::Service);
  if (!ref) return std::unexpected(std::move(ref.error()));
  auto types = build(ref->program, service_ids(ref->id), ref_error);
  if (!types) return std::unexpected(std::move(types.error()));
  // Positions 0 and 1 become the request and response of ServiceTypes, following the order
  // service_ids yields.
  return ServiceTypes{std::move((*types)[0]), std::move((*types)[1])};
}

std::expected<ActionTypes, ResolveRefError> load_action_ref(std::span<const fs::path> roots, std::string_view reference) {
  auto ref = resolve_ref(roots, reference, InterfaceKind::Action);
  if (!ref) return std::unexpected(std::move(ref.error()));
  auto types = build(ref->program, action_ids(ref->id), ref_error);
  if (!types) return std::unexpected(std::move(types.error()));
  ActionTypes out;
  out.id = ref->id;
  // Moves exactly eight built types by position into the fixed array, so action_ids must yield
  // them in the order of the ActionTypes accessors.
  for (size_t i = 0; i < out.types.size(); ++i) out.types[i] = std::move((*types)[i]);
  return out;
}

std::expected<DynamicType, LoadError> load_message(const fs::path& path, std::span<const fs::path> includes) {
  auto loaded = load_message_program(path, includes);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto types = build(loaded->program, loaded->roots, load_error);
  if (!types) return std::unexpected(std::move(types.error()));
  return std::move((*types)[0]);
}

std::expected<ServiceTypes, LoadError> load_service(const fs::path& path, std::span<const fs::path> includes) {
  auto loaded = load_service_program(path, includes);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto types = build(loaded->program, loaded->roots, load_error);
  if (!types) return std::unexpected(std::move(types.error()));
  return ServiceTypes{std::move((*types)[0]), std::move((*types)[1])};
}

}  // namespace vlm::workspace
