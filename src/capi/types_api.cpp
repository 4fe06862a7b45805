// C functions for types and message memory.
#include <bit>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "capi/type_objects.hpp"
#include "types/loaders.hpp"
#include "types/type_hash.hpp"
#include "velmora/velmora.h"

using namespace vlm;
using namespace vlm::capi;

namespace fs = std::filesystem;

namespace vlm::capi {

// Each accepted entry is copied into a std::string before it becomes a path, and entry order is
// kept: {"a", NULL, "b"} with count 3 gives the two paths a and b. The array must hold at least
// count entries.
std::vector<fs::path> collect_paths(const char* const* paths, size_t count) {
  std::vector<fs::path> out;
  // A null array gives an empty list whatever count says, so callers may pass NULL with any count.
  if (!paths) return out;
  for (size_t i = 0; i < count; ++i)
    if (auto p = text_arg(paths[i])) out.emplace_back(std::string(*p));
  return out;
}

// The type is moved into a TypeObject, whose constructor works out the DDS name once, so later
// name queries only copy it.
uint64_t new_type_handle(DynamicType type) { return make_handle<TypeObject>(std::nullopt, std::move(type)); }

}  // namespace vlm::capi

namespace {

void store_pair(workspace::ServiceTypes types, uint64_t* out_request, uint64_t* out_response) {
  *out_request = new_type_handle(std::move(types.first));
  *out_response = new_type_handle(std::move(types.second));
}

// The record at `offset` of the message, or null with "{function}: offset out of range for message".
uint8_t* record_at(MessageObject& m, size_t offset, std::string_view function) {
  size_t size = m.type.size();
  // The first test rejects a released message. The second keeps offset + kRecordSize from wrapping
  // around before it is compared. The third requires the whole record to lie inside the type's
  // block.
  if (!m.memory || offset > std::numeric_limits<size_t>::max() - kRecordSize || offset + kRecordSize > size) {
    set_error(function, "offset out of range for message");
    return nullptr;
  }
  return static_cast<uint8_t*>(m.memory) + offset;
}

}  // namespace

extern "C" {

uint64_t vlm_type_load(const char* path, const char* const* includes, size_t include_count) {
  return guard([&]() -> uint64_t {
    constexpr std::string_view fn = "vlm_type_load";
    auto p = text_arg(path);
    if (!p) {
      set_error(fn, "null message path");
      return 0;
    }
    auto paths = collect_paths(includes, include_count);
    auto t = workspace::load_message(fs::path(std::string(*p)), paths);
    if (!t) {
      set_error(fn, t.error().text());
      return 0;
    }
    return new_type_handle(std::move(*t));
  });
}

int32_t vlm_type_load_srv(const char* path, const char* const* includes, size_t include_count, uint64_t* out_request,
                          uint64_t* out_response) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_type_load_srv";
    auto p = text_arg(path);
    if (!p) {
      set_error(fn, "null service path");
      return kFailed;
    }
    // The path is checked before the out pointers, so a call with both faults reports the null
    // path; neither output is written unless the load succeeds.
    if (!out_request || !out_response) {
      set_error(fn, "null out pointer");
      return kFailed;
    }
    auto paths = collect_paths(includes, include_count);
    auto t = workspace::load_service(fs::path(std::string(*p)), paths);
    if (!t) {
      set_error(fn, t.error().text());
      return kFailed;
    }
    store_pair(std::move(*t), out_request, out_response);
    return kOk;
  });
}

uint64_t vlm_type_resolve(const char* reference, const char* const* roots, size_t root_count) {
  return guard([&]() -> uint64_t {
    constexpr std::string_view fn = "vlm_type_resolve";
    auto ref = text_arg(reference);
    if (!ref) {
      set_error(fn, "null reference");
      return 0;
    }
    auto paths = collect_paths(roots, root_count);
    auto t = workspace::load_message_ref(paths, *ref);
    if (!t) {
      set_error(fn, t.error().text());
      return 0;
    }
    return new_type_handle(std::move(*t));
  });
}

int32_t vlm_type_resolve_srv(const char* reference, const char* const* roots, size_t root_count, uint64_t* out_request,
                             uint64_t* out_response) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_type_resolve_srv";
    auto ref = text_arg(reference);
    if (!ref) {
      set_error(fn, "null reference");
      return kFailed;
    }
    if (!out_request || !out_response) {
      set_error(fn, "null out pointer");
      return kFailed;
    }
    auto paths = collect_paths(roots, root_count);
    auto t = workspace::load_service_ref(paths, *ref);
    if (!t) {
      set_error(fn, t.error().text());
      return kFailed;
    }
    store_pair(std::move(*t), out_request, out_response);
    return kOk;
  });
}

// Messages made from this type keep their own copy of it (see vlm_msg_alloc), so freeing the type
// handle leaves them usable.
int32_t vlm_type_free(uint64_t type) {
  return guard([&] { return free_handle<TypeObject>(type, "vlm_type_free"); });
}

char* vlm_type_dds_name(uint64_t type) {
  return guard([&]() -> char* {
    auto ref = lookup_or_report<TypeObject>(type, "vlm_type_dds_name");
    if (!ref) return nullptr;
    std::lock_guard lock(ref->mu);
    return return_text(ref->value.dds_name);
  });
}

char* vlm_type_hash(uint64_t type) {
  return guard([&]() -> char* {
    auto ref = lookup_or_report<TypeObject>(type, "vlm_type_hash");
    if (!ref) return nullptr;
    std::lock_guard lock(ref->mu);
    auto h = typehash::type_hash(ref->value.type);
    if (!h) {
      set_error("vlm_type_hash", h.error());
      return nullptr;
    }
    return return_text(*h);
  });
}

char* vlm_type_layout_json(uint64_t type) {
  return guard([&]() -> char* {
    auto ref = lookup_or_report<TypeObject>(type, "vlm_type_layout_json");
    if (!ref) return nullptr;
    std::lock_guard lock(ref->mu);
    return return_text(layout_json(ref->value.type));
  });
}

uint64_t vlm_msg_alloc(uint64_t type) {
  return guard([&]() -> uint64_t {
    auto ref = lookup_or_report<TypeObject>(type, "vlm_msg_alloc");
    if (!ref) return 0;
    std::unique_lock lock(ref->mu);
    // The type is copied and the lock released at once, so the size check, allocation and default
    // initialisation do not hold up other users of the type handle, and the message owns a copy
    // that does not depend on the handle.
    DynamicType t = ref->value.type;
    lock.unlock();
    // The block size is checked before anything is allocated, so an unusable type costs no memory.
    if (auto ok = t.check_block_size(); !ok) {
      set_error("vlm_msg_alloc", ok.error().text());
      return 0;
    }
    void* mem = t.alloc_zeroed();
    if (!mem) {
      set_error("vlm_msg_alloc", "allocation failed for message");
      return 0;
    }
    // A failed default initialisation may leave some buffers set, so the block is finalised before
    // it is freed.
    if (auto r = t.init_default(mem); !r) {
      t.fini(mem);
      DynamicType::dealloc(mem);
      set_error("vlm_msg_alloc", r.error().text());
      return 0;
    }
    return make_handle<MessageObject>(std::nullopt, std::move(t), mem);
  });
}

void* vlm_msg_data(uint64_t msg) {
  return guard([&]() -> void* {
    auto ref = lookup_or_report<MessageObject>(msg, "vlm_msg_data");
    if (!ref) return nullptr;
    // The lock covers only the read of the pointer; the memory behind it is usable until
    // vlm_msg_free releases it.
    std::lock_guard lock(ref->mu);
    return ref->value.memory;
  });
}

int32_t vlm_msg_fini(uint64_t msg) {
  return guard([&]() -> int32_t {
    auto ref = lookup_or_report<MessageObject>(msg, "vlm_msg_fini");
    if (!ref) return kFailed;
    std::lock_guard lock(ref->mu);
    // Finalising keeps the block, so the handle stays valid and its memory can be filled again; a
    // message whose memory is already gone is skipped and still gives kOk.
    if (ref->value.memory) ref->value.type.fini(ref->value.memory);
    return kOk;
  });
}

int32_t vlm_msg_free(uint64_t msg) {
  return guard([&]() -> int32_t {
    // The handle is removed first so no new lookup finds it, then the lock is taken so release
    // waits for any call holding it; a call that looked the message up earlier and locks
    // afterwards finds memory null and reports a stale handle.
    auto r = remove<MessageObject>(msg);
    if (!r) {
      report_handle_error("vlm_msg_free", r.error());
      return handle_error_code(r.error());
    }
    std::lock_guard lock((*r)->mu);
    (*r)->value.release();
    return kOk;
  });
}

int32_t vlm_seq_assign(uint64_t msg, size_t offset, size_t elem_size, size_t elem_align, const void* src,
                       size_t count) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_seq_assign";
    auto ref = lookup_or_report<MessageObject>(msg, fn);
    if (!ref) return kFailed;
    std::lock_guard lock(ref->mu);
    uint8_t* at = record_at(ref->value, offset, fn);
    if (!at) return kFailed;
    // An alignment that is not a power of two, or a byte count that overflows, cannot describe
    // a buffer.
    if (!std::has_single_bit(elem_align) ||
        (elem_size != 0 && count > std::numeric_limits<size_t>::max() / elem_size)) {
      // Bad alignment and byte-count overflow share the out-of-range text; elem_size 0 skips the
      // overflow test because no count can overflow it. For example, elem_size 8 with a count
      // above SIZE_MAX / 8 is refused.
      set_error(fn, "offset out of range for message");
      return kFailed;
    }
    // A null source is accepted only when no bytes would be copied, that is when count or
    // elem_size is 0.
    if (count != 0 && elem_size != 0 && src == nullptr) {
      set_error(fn, "null source pointer");
      return kFailed;
    }
    // The bytes at offset are used as a RosSeq record, so the caller must give the offset of a
    // sequence field whose element size and alignment match.
    if (!assign_prim_sequence(reinterpret_cast<RosSeq*>(at), elem_size, elem_align, src, count)) {
      set_error(fn, kSeqAllocFailed);
      return kFailed;
    }
    return kOk;
  });
}

int32_t vlm_str_assign(uint64_t msg, size_t offset, const char* bytes, size_t count) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_str_assign";
    auto ref = lookup_or_report<MessageObject>(msg, fn);
    if (!ref) return kFailed;
    std::lock_guard lock(ref->mu);
    uint8_t* at = record_at(ref->value, offset, fn);
    if (!at) return kFailed;
    if (!assign_string(reinterpret_cast<RosText*>(at), bytes, count)) {
      set_error(fn, kTextAllocFailed);
      return kFailed;
    }
    return kOk;
  });
}

}  // extern "C"
