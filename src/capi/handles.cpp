/*
 * Maps 64-bit handles to shared payloads in one process-wide table guarded by one mutex. An insert
 * reuses a vacated slot when there is one, and each vacate bumps that slot's generation, so an old
 * handle to a reused slot no longer matches and reads as stale. Lookups and removals check for
 * null first, then liveness, then kind. A payload is handed out as a shared reference, so an
 * object removed from the table stays alive for callers still holding it. invalidate_children
 * vacates every live slot recorded with a given parent.
 */
#include "capi/handles.hpp"

#include <cstdio>
#include <cstdlib>

#include "capi/error.hpp"

namespace vlm::capi {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "velmora: %s\n", what);
  std::abort();
}

// The generation wraps to 1 and never to 0: 0xFFFFFFFF becomes 1. With slot 0 at a nonzero
// generation, no live handle can equal 0, which is reserved for null.
uint32_t next_generation(uint32_t g) { return g == 0xFFFFFFFFu ? 1u : g + 1u; }

}  // namespace

std::string_view handle_error_text(HandleError e) {
  switch (e) {
    case HandleError::null: return "null handle";
    case HandleError::stale: return "stale handle (freed, double-freed, or invalidated by vlm_shutdown)";
    case HandleError::wrong_kind: return "handle is of the wrong kind";
  }
  return "handle is of the wrong kind";
}

void report_handle_error(std::string_view function, HandleError e) {
  set_error(function, handle_error_text(e));
}

HandleTable& HandleTable::instance() {
  static HandleTable* table = new HandleTable();  // never destroyed: handles may outlive static teardown
  return *table;
}

uint64_t HandleTable::insert(std::optional<uint64_t> parent, Kind kind, std::shared_ptr<void> payload) {
  std::lock_guard lock(mu_);
  uint32_t index;
  // The most recently vacated index is reused first. For example, slot 3 at generation 1 yields
  // handle 0x0000000100000003. After its removal the slot is at generation 2, so the next insert
  // there yields 0x0000000200000003 and the old handle is stale.
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    if (slots_.size() > 0xFFFFFFFFu) die("handle table exhausted");
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[index];
  s.payload = std::move(payload);
  s.parent = parent;
  s.kind = kind;
  return (static_cast<uint64_t>(s.generation) << 32) | index;
}

std::optional<uint32_t> HandleTable::live_index(uint64_t handle) const {
  uint64_t index = handle & 0xFFFFFFFFu;
  if (handle == 0 || index >= slots_.size()) return std::nullopt;
  const Slot& s = slots_[index];
  // A mismatched generation or an empty payload means the slot was vacated after this handle was
  // issued.
  if (s.generation != static_cast<uint32_t>(handle >> 32) || !s.payload) return std::nullopt;
  return static_cast<uint32_t>(index);
}

std::expected<uint32_t, HandleError> HandleTable::check(uint64_t handle, Kind kind) const {
  if (handle == 0) return std::unexpected(HandleError::null);
  auto index = live_index(handle);
  if (!index) return std::unexpected(HandleError::stale);
  if (slots_[*index].kind != kind) return std::unexpected(HandleError::wrong_kind);
  return *index;
}

std::expected<std::shared_ptr<void>, HandleError> HandleTable::lookup(uint64_t handle, Kind kind) {
  std::lock_guard lock(mu_);
  auto index = check(handle, kind);
  if (!index) return std::unexpected(index.error());
  return slots_[*index].payload;
}

std::optional<Kind> HandleTable::kind_of(uint64_t handle) {
  std::lock_guard lock(mu_);
  auto index = live_index(handle);
  if (!index) return std::nullopt;
  return slots_[*index].kind;
}

void HandleTable::vacate(uint32_t index) {
  Slot& s = slots_[index];
  s.parent.reset();
  s.generation = next_generation(s.generation);
  free_.push_back(index);
}

std::expected<std::shared_ptr<void>, HandleError> HandleTable::remove(uint64_t handle, Kind kind) {
  std::lock_guard lock(mu_);
  auto index = check(handle, kind);
  if (!index) return std::unexpected(index.error());
  // Moving the payload out leaves the slot's pointer null, which is what marks it vacant for
  // live_index.
  std::shared_ptr<void> payload = std::move(slots_[*index].payload);
  vacate(*index);
  return payload;
}

void HandleTable::invalidate_children(uint64_t parent) {
  std::vector<std::shared_ptr<void>> dropped;  // destroyed after the table lock is released
  {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& s = slots_[i];
      // Only live slots whose recorded parent is exactly this handle are dropped. The children of
      // those children keep their own parent and are not touched by this pass.
      if (!s.payload || s.parent != parent) continue;
      if (i > 0xFFFFFFFFu) die("slot index fits u32");
      dropped.push_back(std::move(s.payload));
      vacate(static_cast<uint32_t>(i));
    }
  }
}

void HandleTable::set_generation_for_test(uint32_t index, uint32_t generation) {
  std::lock_guard lock(mu_);
  if (index < slots_.size()) slots_[index].generation = generation;
}

}  // namespace vlm::capi
