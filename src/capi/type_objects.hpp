// Payloads of type handles (kind type) and message handles (kind message).
//
// Objects that work with messages copy the type they are given (clone_type) and compare DDS type
// names byte for byte. A message object owns its memory: finalised and released when the object
// goes away (or earlier by release()).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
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

  // Decodes the bytes into the memory, reusing its buffers where they are large enough (the memory
  // holds a partly decoded message on failure and stays valid for fini). Call with the object's
  // mutex held.
  DynResult<void> decode(std::span<const uint8_t> bytes) { return type.decode(memory, bytes); }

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

// An entity and N messages pinned and locked for one call (as Cyclone's dds_entity_pin): the
// references keep the objects alive, the locks are held until the value goes away, and every
// message still has its memory. The entity is locked first, then all messages at once; a message
// named twice is locked once.
template <class E, size_t N = 1>
struct Pinned {
  Ref<E> entity_ref;
  std::array<Ref<MessageObject>, N> message_refs;
  std::unique_lock<std::mutex> entity_lock;
  std::array<std::unique_lock<std::mutex>, N> message_locks;

  E& entity() { return entity_ref->value; }
  MessageObject& message(size_t i = 0) { return message_refs[i]->value; }
};

// Looks up, pins and locks the entity and the messages. A failure is stored as "{function}: ..." for
// the entity and "{function}: {label}: ..." for a message (labels default to "message"); a message
// freed between its lookup and its lock is reported as a stale handle. Returns the status code.
template <class E, size_t N = 1>
std::expected<Pinned<E, N>, int32_t> pin(uint64_t entity, const std::array<uint64_t, N>& messages,
                                         std::string_view function,
                                         const std::array<std::string_view, N>& labels = {"message"}) {
  Pinned<E, N> p;
  int32_t code = 0;
  p.entity_ref = lookup_or_report<E>(entity, function, &code);
  if (!p.entity_ref) return std::unexpected(code);
  auto prefix = [&](size_t i) {
    std::string s(function);
    s += ": ";
    s += labels[i].empty() ? std::string_view("message") : labels[i];
    return s;
  };
  for (size_t i = 0; i < N; ++i) {
    auto m = lookup<MessageObject>(messages[i]);
    if (!m) {
      report_handle_error(prefix(i), m.error());
      return std::unexpected(handle_error_code(m.error()));
    }
    p.message_refs[i] = std::move(*m);
  }
  p.entity_lock = std::unique_lock(p.entity_ref->mu);
  for (size_t i = 0; i < N; ++i) {
    bool seen = false;
    for (size_t j = 0; j < i; ++j) seen = seen || p.message_refs[j] == p.message_refs[i];
    if (!seen) p.message_locks[i] = std::unique_lock(p.message_refs[i]->mu, std::defer_lock);
  }
  if constexpr (N == 1) {
    p.message_locks[0].lock();
  } else {
    static_assert(N == 2, "pin locks one or two messages");
    if (p.message_locks[1].mutex())
      std::lock(p.message_locks[0], p.message_locks[1]);
    else
      p.message_locks[0].lock();
  }
  for (size_t i = 0; i < N; ++i) {
    if (!p.message_refs[i]->value.memory) {  // freed between the lookup and the lock
      report_handle_error(prefix(i), HandleError::stale);
      return std::unexpected(handle_error_code(HandleError::stale));
    }
  }
  return p;
}

}  // namespace vlm::capi
