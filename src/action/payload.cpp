/*
 * Instance owns one allocated, zero-filled message block and finalises it on destruction.
 * unwrap_nested moves or CDR-copies an envelope's payload field into a caller's message, and
 * inject_nested copies the other way through CDR.
 */
#include "action/payload.hpp"

#include <cstring>

namespace vlm::action {

DynResult<Instance> Instance::zeroed(const DynamicType& type) {
  if (auto ok = type.check_block_size(); !ok) return std::unexpected(std::move(ok.error()));
  void* mem = type.alloc_zeroed();
  if (!mem) return std::unexpected(DynError::alloc("allocation failed for message block"));
  return Instance(&type, mem);
}

DynResult<Instance> Instance::decoded(const DynamicType& type, std::span<const uint8_t> bytes) {
  auto inst = zeroed(type);
  if (!inst) return inst;
  // On a decode failure inst goes out of scope, and its destructor finalises whatever was partly
  // decoded and frees the block.
  if (auto r = type.decode(inst->get(), bytes); !r) return std::unexpected(std::move(r.error()));
  return inst;
}

Instance::~Instance() {
  if (!mem_) return;
  type_->fini(mem_);
  DynamicType::dealloc(mem_);
}

bool same_layout(const DynamicType& nested, const DynamicType& dest) {
  if (!(nested.root() == dest.root())) return false;
  const auto& a = nested.messages();
  const auto& b = dest.messages();
  if (!a.contains(dest.root()) || !b.contains(dest.root())) return false;
  // Only messages known to both sides are compared; a definition in just one set does not block
  // the raw move, but size and alignment must still match.
  for (const auto& [id, msg] : b) {
    auto it = a.find(id);
    if (it != a.end() && !(it->second == msg)) return false;
  }
  return nested.size() == dest.size() && nested.align() == dest.align();
}

DynResult<void> unwrap_nested(const DynamicType& nested, void* field, const DynamicType& dest_type, void* dest) {
  if (same_layout(nested, dest_type)) {
    dest_type.fini(dest);
    std::memcpy(dest, field, nested.size());
    // Zeroing the field after the raw copy hands its buffers to dest, so finalising the envelope
    // later frees nothing twice.
    std::memset(field, 0, nested.size());
    return {};
  }
  // Different definitions under one name: go through CDR into a fresh instance of the caller's type.
  auto bytes = nested.encode(field);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto copy = Instance::decoded(dest_type, *bytes);
  if (!copy) return std::unexpected(std::move(copy.error()));
  dest_type.fini(dest);
  std::memcpy(dest, copy->get(), dest_type.size());
  // The copy's buffers now belong to dest, so the block is freed without finalising it.
  DynamicType::dealloc(copy->release());
  return {};
}

std::expected<void, InjectError> inject_nested(const DynamicType& src_type, const void* src, const DynamicType& nested,
                                               void* field) {
  auto bytes = src_type.encode(src);
  if (!bytes) return std::unexpected(InjectError{true, std::move(bytes.error())});
  if (auto r = nested.decode(field, *bytes); !r) return std::unexpected(InjectError{false, std::move(r.error())});
  return {};
}

}  // namespace vlm::action
