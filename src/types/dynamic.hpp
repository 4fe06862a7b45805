// A loaded message type: a resolved program, the C layout of each of its messages, and the
// operations on message memory (allocation, defaults, finalisation, CDR encode and decode).
//
// Message memory, in short (see layout.hpp for the arithmetic):
//   - primitives, fixed arrays and nested messages are held in place;
//   - a string or wstring is a RosText record {data, size, capacity}; data is NUL-terminated in
//     buffers this library fills; capacity 0 means the library does not own the buffer;
//   - a sequence is a RosSeq record {data, size, capacity} in elements; an empty sequence written
//     by the library is {(void*)elem_align, 0, 0} and its data word must not be dereferenced;
//   - every block and buffer comes from the C heap (malloc/free), so C callers may take buffers
//     over or install their own (with a non-zero capacity) and leave their release to the library.
//
// Typical use:
//   void* m = t.alloc_zeroed();                 // null when out of memory
//   if (!m || !t.init_default(m)) ...           // defaults; fini + dealloc on failure
//   auto bytes = t.encode(m);                   // CDR_LE header + payload
//   std::vector<uint8_t> buf(t.encoded_size(m)); t.encode_to(m, buf);  // the same bytes, in place
//   auto r = t.decode(m, bytes);                // again and again into the same memory
//   t.fini(m); DynamicType::dealloc(m);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/cdr.hpp"
#include "types/layout.hpp"
#include "types/model.hpp"

namespace vlm {

struct RosText {
  char* data;
  size_t size;
  size_t capacity;
};

struct RosSeq {
  void* data;
  size_t size;
  size_t capacity;
};

static_assert(sizeof(RosText) == kRecordSize && sizeof(RosSeq) == kRecordSize);

struct DynError {
  enum class Kind : uint8_t {
    missing_message,  // "unknown nested message `{detail}`"
    cdr,              // "cdr error: {cdr text}"
    alloc_failed,     // detail is the whole text, e.g. "allocation failed for sequence buffer"
    too_large,        // "message `{detail}` is too large for memory"
    too_deep,         // "cdr error: message nesting deeper than {kMaxDepth} levels"
  };
  Kind kind = Kind::missing_message;
  std::string detail;
  cdr::CdrError cdr = cdr::CdrError::end_of_buffer;

  static DynError missing(std::string id_text) { return {Kind::missing_message, std::move(id_text), {}}; }
  static DynError from_cdr(cdr::CdrError e) { return {Kind::cdr, {}, e}; }
  static DynError alloc(std::string_view what) { return {Kind::alloc_failed, std::string(what), {}}; }

  // The display text.
  std::string text() const;
};

template <class T>
using DynResult = std::expected<T, DynError>;

inline constexpr std::string_view kSeqAllocFailed = "allocation failed for sequence buffer";
inline constexpr std::string_view kTextAllocFailed = "allocation failed for string buffer";

namespace detail {
struct Plan;
struct Compiled;
struct JsonPlan;

// The JSON tables of a type (message_json.cpp), made on first use and shared by copies of the
// type (they hold no pointers into it); a move takes them along.
class JsonPlanSlot {
 public:
  JsonPlanSlot() = default;
  JsonPlanSlot(const JsonPlanSlot& o) noexcept : plan_(share(o.plan_.load(std::memory_order_acquire))) {}
  JsonPlanSlot(JsonPlanSlot&& o) noexcept : plan_(o.plan_.exchange(nullptr)) {}
  JsonPlanSlot& operator=(const JsonPlanSlot& o) noexcept {
    if (this != &o) reset(share(o.plan_.load(std::memory_order_acquire)));
    return *this;
  }
  JsonPlanSlot& operator=(JsonPlanSlot&& o) noexcept {
    if (this != &o) reset(o.plan_.exchange(nullptr));
    return *this;
  }
  ~JsonPlanSlot() { reset(nullptr); }

  std::atomic<const JsonPlan*>& plan() const { return plan_; }

 private:
  // Counts one more holder of the plan (if any) and returns it.
  static const JsonPlan* share(const JsonPlan* plan) noexcept;
  void reset(const JsonPlan* next) noexcept;
  mutable std::atomic<const JsonPlan*> plan_{nullptr};
};
}  // namespace detail

class DynamicType {
 public:
  // An empty type (no messages, size 0); only useful as a placeholder to assign to.
  DynamicType();
  DynamicType(const DynamicType&);
  DynamicType(DynamicType&&) noexcept;
  DynamicType& operator=(const DynamicType&);
  DynamicType& operator=(DynamicType&&) noexcept;
  ~DynamicType();

  // Lays out every message of the program. Fails with missing_message ("pkg/Name") when the root or a
  // nested message is not in the program, too_large when a size does not fit in memory.
  static DynResult<DynamicType> from_program(const ir::Program& program, const MsgId& root);

  const MsgId& root() const { return root_; }
  // Every identity of the type, in MsgId order.
  std::vector<MsgId> message_ids() const;
  const std::map<MsgId, ir::Message>& messages() const { return messages_; }
  const std::map<MsgId, TypeLayout>& layouts() const { return layouts_; }
  // The root's layout.
  const TypeLayout& layout() const;
  const TypeLayout* message_layout(const MsgId& id) const;
  size_t size() const;
  size_t align() const;
  // Offset of the root's field with this name, if it has one.
  std::optional<size_t> field_offset(std::string_view name) const;

  // "pkg::msg::dds_::Name_" (kind msg, srv or action from the root's name).
  std::string dds_type_name() const;

  // Largest root block alloc_zeroed hands out (fixed arrays make sizes up to a quarter of the
  // address space possible; nothing real comes near this).
  static constexpr size_t kMaxBlockSize = size_t{1} << 30;
  // too_large ("message `{root}` is too large for memory") when the root's block exceeds kMaxBlockSize.
  DynResult<void> check_block_size() const;
  // A zero-filled block of max(size, 1) bytes aligned for the root; null when out of memory or
  // above kMaxBlockSize.
  void* alloc_zeroed() const;
  // Releases a block from alloc_zeroed (does not finalise it).
  static void dealloc(void* block);

  // Stores the defaults into zero-filled memory of the root (or of message `id`). Fails only when
  // a buffer cannot be allocated; the memory must then still be finalised.
  DynResult<void> init_default(void* memory) const;
  DynResult<void> init_message(const MsgId& id, void* memory) const;

  // Releases every owned text and sequence buffer: texts become {null, 0, 0}, sequences empty.
  void fini(void* memory) const;
  void fini_message(const MsgId& id, void* memory) const;

  // CDR_LE header then payload. Memory is only read; never fails for memory of this type.
  DynResult<std::vector<uint8_t>> encode(const void* memory) const;
  // As encode, reusing the storage of `out` (its contents are discarded).
  DynResult<void> encode_into(const void* memory, std::vector<uint8_t>& out) const;
  // The exact length encode gives (header included), computed without writing.
  size_t encoded_size(const void* memory) const;
  // As encode, into caller memory (at least encoded_size bytes); returns the length written. Fails
  // with end of buffer when `out` is too short, writing nothing past its end.
  DynResult<size_t> encode_to(const void* memory, std::span<uint8_t> out) const;
  // As encode, with another encapsulation (cdr::kCdrBe, kCdrLe, kCdr2Be or kCdr2Le; any other
  // value gives CDR_LE). For tools and tests: the library itself always writes CDR_LE.
  DynResult<std::vector<uint8_t>> encode_as(const void* memory, uint8_t encapsulation) const;
  // Decodes any of the four encapsulations into zero-filled, finalised or initialised memory of the
  // type (a message decoded before, say). Owned text and sequence buffers large enough for the new
  // contents are reused, the others released and replaced; elements a sequence no longer holds are
  // released. On failure the memory holds what was decoded so far and must be finalised.
  DynResult<void> decode(void* memory, std::span<const uint8_t> bytes) const;

 private:
  MsgId root_;
  std::map<MsgId, ir::Message> messages_;
  std::map<MsgId, TypeLayout> layouts_;
  std::unique_ptr<detail::Compiled> compiled_;  // flattened codec plans, rebuilt from the above

 public:
  const detail::JsonPlanSlot& json_plan_slot() const { return json_plan_; }

 private:
  detail::JsonPlanSlot json_plan_;
};

// The DDS type name of the type's root.
std::string dds_type_name(const DynamicType& type);
// The DDS type name for a root identity: "{package}::{msg|srv|action}::dds_::{name}_".
std::string dds_type_name(const MsgId& root);

// The layout as one JSON object (root, dds_type, size, align, messages).
std::string layout_json(const DynamicType& type);
// The layout JSON of a field's element: {"size","align","kind", then "prim", "wide" and "bound" or "message"}.
void append_element_json(std::string& out, const FieldLayout& f);

// Fills the record with a new NUL-terminated copy of the bytes; the old contents are overwritten,
// not released. False when out of memory (the record is then untouched).
bool store_ros_string(RosText* record, std::string_view bytes);

// Releases the record's owned buffer (none when capacity is 0) and leaves it {null, 0, 0}.
void release_ros_string(RosText* record);

// Replaces the record's text with a copy of the bytes: in the buffer the record owns when it is
// large enough, else in a new one (the old one released). False when out of memory (the record is
// then untouched).
bool replace_ros_string(RosText* record, std::string_view bytes);

// Releases the record's owned buffer, then installs a copy of the bytes, or the empty text when
// bytes is null, count is 0 or the bytes are not valid UTF-8. False when out of memory (the record
// is then {null, 0, 0}).
bool assign_string(RosText* record, const char* bytes, size_t count);

// Releases the record's owned buffer (when capacity and elem_size are not 0), then installs a copy
// of count plain elements ({(void*)elem_align, 0, 0} for count 0). elem_align must be a power of
// two and count * elem_size must not overflow (checked by the caller). False when out of memory
// (the record is then empty).
bool assign_prim_sequence(RosSeq* record, size_t elem_size, size_t elem_align, const void* src, size_t count);

// The empty sequence record for an element alignment.
inline RosSeq empty_seq(size_t elem_align) { return {reinterpret_cast<void*>(elem_align), 0, 0}; }

}  // namespace vlm
