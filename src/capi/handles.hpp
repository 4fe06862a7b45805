// The process-wide handle table: 64-bit handles (generation << 32 | slot index) naming shared objects.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vlm::capi {

enum class Kind : uint8_t {
  context = 0,
  type = 1,
  publisher = 2,
  subscriber = 3,
  service = 4,
  client = 5,
  message = 6,
  param_server = 7,
  action_client = 8,
  action_server = 9,
  bag_writer = 10,
  bag_reader = 11,
  tf = 12,
};

enum class HandleError : uint8_t { null = 0, stale = 1, wrong_kind = 2 };

std::string_view handle_error_text(HandleError e);

// -2, -3 or -4.
inline int32_t handle_error_code(HandleError e) { return -static_cast<int32_t>(e) - 2; }

// A payload behind its own mutex. Each payload type T names its kind with
// `static constexpr Kind kKind = Kind::...;`.
template <class T>
struct Object {
  template <class... A>
  explicit Object(A&&... args) : value(std::forward<A>(args)...) {}
  std::mutex mu;
  T value;
};

template <class T>
using Ref = std::shared_ptr<Object<T>>;

class HandleTable {
 public:
  static HandleTable& instance();

  uint64_t insert(std::optional<uint64_t> parent, Kind kind, std::shared_ptr<void> payload);
  std::expected<std::shared_ptr<void>, HandleError> lookup(uint64_t handle, Kind kind);
  // The kind of a live handle.
  std::optional<Kind> kind_of(uint64_t handle);
  std::expected<std::shared_ptr<void>, HandleError> remove(uint64_t handle, Kind kind);
  void invalidate_children(uint64_t parent);

  // For tests of the generation wrap: sets the generation of an occupied or vacant slot.
  void set_generation_for_test(uint32_t index, uint32_t generation);

 private:
  struct Slot {
    std::shared_ptr<void> payload;  // null while vacant
    std::optional<uint64_t> parent;
    Kind kind = Kind::context;
    uint32_t generation = 1;
  };
  std::optional<uint32_t> live_index(uint64_t handle) const;  // the slot of a live handle
  std::expected<uint32_t, HandleError> check(uint64_t handle, Kind kind) const;
  void vacate(uint32_t index);

  std::mutex mu_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
};

template <class T>
uint64_t insert(std::optional<uint64_t> parent, Ref<T> object) {
  return HandleTable::instance().insert(parent, T::kKind, std::move(object));
}

template <class T, class... A>
uint64_t make_handle(std::optional<uint64_t> parent, A&&... args) {
  return insert<T>(parent, std::make_shared<Object<T>>(std::forward<A>(args)...));
}

template <class T>
std::expected<Ref<T>, HandleError> lookup(uint64_t handle) {
  auto r = HandleTable::instance().lookup(handle, T::kKind);
  if (!r) return std::unexpected(r.error());
  return std::static_pointer_cast<Object<T>>(std::move(*r));
}

template <class T>
std::expected<Ref<T>, HandleError> remove(uint64_t handle) {
  auto r = HandleTable::instance().remove(handle, T::kKind);
  if (!r) return std::unexpected(r.error());
  return std::static_pointer_cast<Object<T>>(std::move(*r));
}

void report_handle_error(std::string_view function, HandleError e);

// Looks a handle up; on failure stores "{function}: {text}" and returns null with the status in *code.
template <class T>
Ref<T> lookup_or_report(uint64_t handle, std::string_view function, int32_t* code = nullptr) {
  auto r = lookup<T>(handle);
  if (r) return std::move(*r);
  report_handle_error(function, r.error());
  if (code) *code = handle_error_code(r.error());
  return nullptr;
}

// The body of every release function: remove, then drop the table's reference.
template <class T>
int32_t free_handle(uint64_t handle, std::string_view function) {
  auto r = remove<T>(handle);
  if (!r) {
    report_handle_error(function, r.error());
    return handle_error_code(r.error());
  }
  return 0;
}

}  // namespace vlm::capi
