// Payloads of type handles (kind type) and message handles (kind message).
//
// Objects that work with messages copy the type they are given (clone_type) and compare DDS type
// names byte for byte. A message object owns its memory: finalised and released when the object
// goes away (or earlier by release()).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capi/handles.hpp"
#include "types/dynamic.hpp"

namespace vlm::capi {

struct TypeObject {
  static constexpr Kind kKind = Kind::type;

  explicit TypeObject(DynamicType t) : type(std::move(t)), dds_name(vlm::dds_type_name(type)) {}

  DynamicType type;
  std::string dds_name;
};

// The paths of a C path array: a null array or count 0 is empty; null or non-UTF-8 entries are skipped.
std::vector<std::filesystem::path> collect_paths(const char* const* paths, size_t count);

// A new type handle (no parent) holding the type.
uint64_t new_type_handle(DynamicType type);

struct MessageObject {
  static constexpr Kind kKind = Kind::message;

  // Takes over `mem` (a block of `t`, initialised or zero-filled).
  MessageObject(DynamicType t, void* mem)
      : type(std::move(t)), dds_name(vlm::dds_type_name(type)), memory(mem) {}
  MessageObject(const MessageObject&) = delete;
  MessageObject& operator=(const MessageObject&) = delete;
  ~MessageObject() { release(); }

  // Finalises and frees the memory; the object then has none.
  void release() {
    if (!memory) return;
    type.fini(memory);
    DynamicType::dealloc(memory);
    memory = nullptr;
  }

  // Finalises the memory, then decodes the bytes into it (the memory holds a partly decoded
  // message on failure and stays valid for fini). Call with the object's mutex held.
  DynResult<void> decode(std::span<const uint8_t> bytes) {
    type.fini(memory);
    return type.decode(memory, bytes);
  }

  DynamicType type;
  std::string dds_name;
  void* memory = nullptr;  // null once released
};

// A copy of the type behind a type handle; on a handle failure stores "{function}: {handle error}"
// and returns nothing (the status code is in *code when given).
inline std::optional<DynamicType> clone_type(uint64_t handle, std::string_view function, int32_t* code = nullptr) {
  auto ref = lookup_or_report<TypeObject>(handle, function, code);
  if (!ref) return std::nullopt;
  std::lock_guard lock(ref->mu);
  return ref->value.type;
}

}  // namespace vlm::capi
