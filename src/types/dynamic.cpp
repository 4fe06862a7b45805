/*
 * Builds a DynamicType from a resolved program and manages the memory of message blocks laid out
 * to match it. compile turns each message's field layouts into a flat op list and inlines nested
 * messages held by value. From that list it derives a minimum wire size, the ops that own heap
 * memory, and a native list in which adjacent primitives merge into byte blocks. Initialiser fills
 * a zeroed block with field defaults and allocates strings and sequences; fini_plan walks the
 * owned ops to free them again. The file also provides helpers for string and sequence records and
 * a JSON dump of the layouts.
 */
#include "types/dynamic.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "util/json_write.hpp"
#include "util/utf8.hpp"
#include "types/dynamic_plan.hpp"
#include "types/type_names.hpp"

namespace vlm {

using detail::Compiled;
using detail::ElemCode;
using detail::Op;
using detail::OpCode;
using detail::Plan;
using detail::fini_plan;

// Any kind the switch does not name falls back to the bare detail text.
std::string DynError::text() const {
  switch (kind) {
    case Kind::missing_message: return "unknown nested message `" + detail + "`";
    case Kind::cdr: return "cdr error: " + std::string(cdr::error_text(cdr));
    case Kind::alloc_failed: return detail;
    case Kind::too_large: return "message `" + detail + "` is too large for memory";
    case Kind::too_deep:
      return "cdr error: message nesting deeper than " + std::to_string(detail::kMaxDepth) + " levels";
  }
  return detail;
}

// ---- Compilation of the codec plans ----

namespace {

// Both helpers saturate at kWireCap so that minimum wire sizes of large arrays or deep nesting
// never wrap; sat_mul tests a against kWireCap / b before multiplying.
size_t sat_add(size_t a, size_t b) { return std::min(a + b, detail::kWireCap); }
size_t sat_mul(size_t a, size_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > detail::kWireCap / b) return detail::kWireCap;
  return a * b;
}

// The fewest CDR bytes an op can take. A block takes its byte count and a bool one byte each. A
// string takes five bytes, a four-byte length plus the terminator. A sequence takes only its
// four-byte length, since it may be empty.
size_t op_min_wire(const Op& op, const std::vector<Plan>& plans) {
  switch (op.code) {
    case OpCode::block: return op.count;
    case OpCode::prim: return sat_mul(op.count, op.prim_size);
    case OpCode::boolean: return op.count;
    case OpCode::text: return sat_mul(op.count, 5);
    case OpCode::msg: return sat_mul(op.count, plans[op.msg].min_wire);
    case OpCode::seq: return 4;
  }
  return 0;
}

// An op owns heap memory when it is text, a sequence, or a message that itself owns something;
// fini_plan visits only these.
bool owns(const Op& op, const std::vector<Plan>& plans) {
  switch (op.code) {
    case OpCode::text: case OpCode::seq: return true;
    case OpCode::msg: return !plans[op.msg].owned.empty();
    default: return false;
  }
}

// Merges runs of non-bool primitives that sit back to back in memory into blocks. A run stays
// free of CDR padding as long as each next primitive's alignment divides the previous one's end.
std::vector<Op> merge_blocks(const std::vector<Op>& exact) {
  std::vector<Op> out;
  for (const Op& op : exact) {
    if (op.code != OpCode::prim) {
      out.push_back(op);
      continue;
    }
    Op b = op;
    b.code = OpCode::block;
    b.count = op.count * op.prim_size;
    b.tail_size = op.prim_size;
    if (!out.empty()) {
      Op& last = out.back();
      // Merges when this primitive starts exactly where the block ends and is no larger than the
      // block's last primitive. For example, an int32 at offset 8 after a double at 0 grows an
      // 8-byte block to 12. A larger primitive after a smaller one starts a new block, since CDR
      // might pad before it.
      if (last.code == OpCode::block && last.offset + last.count == op.offset && op.prim_size <= last.tail_size) {
        last.count += b.count;
        last.tail_size = op.prim_size;
        continue;
      }
    }
    // A zero-length run is dropped rather than kept as an empty block.
    if (b.count == 0) continue;
    out.push_back(b);
  }
  return out;
}

}  // namespace

// Messages are compiled in program order, so a plan can copy the finished plans of the messages it
// holds by value; index maps each id to its plan position.
static DynResult<std::unique_ptr<Compiled>> compile(const ir::Program& program, const LayoutMap& layouts) {
  auto c = std::make_unique<Compiled>();
  for (uint32_t i = 0; i < program.messages.size(); ++i) c->index[program.messages[i].id] = i;
  c->plans.resize(program.messages.size());
  for (uint32_t i = 0; i < program.messages.size(); ++i) {
    const auto& msg = program.messages[i];
    const TypeLayout& tl = layouts.at(msg.id);
    Plan& plan = c->plans[i];
    plan.size = tl.size;
    plan.align = tl.align;
    for (const auto& fl : tl.fields) {
      Op op;
      op.offset = fl.offset;
      op.count = fl.multiplicity == Multiplicity::array ? fl.array_len : 1;
      op.elem_size = fl.elem_size;
      op.elem_align = fl.elem_align;
      const MsgId* nested = ir::message_of(fl.element);
      uint32_t target = 0;
      if (nested) {
        auto it = c->index.find(*nested);
        // A nested id the program lacks fails as a missing message.
        if (it == c->index.end()) return std::unexpected(DynError::missing(nested->text()));
        target = it->second;
        // Held by value: must be laid out before its holder.
        if (fl.multiplicity != Multiplicity::sequence && target >= i)
          return std::unexpected(DynError::missing(nested->text()));
        op.msg = target;
      }
      // A sequence becomes one seq op whatever its element. Primitive and text details are set
      // here; message element sizes are set after every plan exists.
      if (fl.multiplicity == Multiplicity::sequence) {
        op.code = OpCode::seq;
        if (const auto* p = std::get_if<ir::PrimKind>(&fl.element)) {
          op.elem = *p == ir::PrimKind::Bool ? ElemCode::boolean : ElemCode::prim;
          op.prim_size = static_cast<uint8_t>(prim_size(*p));
        } else if (std::holds_alternative<ir::Text>(fl.element)) {
          op.elem = ElemCode::text;
        } else {
          op.elem = ElemCode::msg;
        }
        plan.exact.push_back(op);
        continue;
      }
      if (const auto* p = std::get_if<ir::PrimKind>(&fl.element)) {
        op.code = *p == ir::PrimKind::Bool ? OpCode::boolean : OpCode::prim;
        op.prim_size = static_cast<uint8_t>(prim_size(*p));
        // Zero-length arrays produce no op.
        if (op.count > 0) plan.exact.push_back(op);
      } else if (std::holds_alternative<ir::Text>(fl.element)) {
        op.code = OpCode::text;
        if (op.count > 0) plan.exact.push_back(op);
      } else if (fl.multiplicity == Multiplicity::scalar) {
        // A nested message in place: its ops, shifted by the field offset.
        for (Op inner : c->plans[target].exact) {
          inner.offset += fl.offset;
          plan.exact.push_back(inner);
        }
      } else {
        op.code = OpCode::msg;
        if (op.count > 0) plan.exact.push_back(op);
      }
    }
    // min_wire and owned come from the unmerged exact list; they read only earlier plans, which
    // the by-value order check above ensures.
    for (const Op& op : plan.exact) {
      plan.min_wire = sat_add(plan.min_wire, op_min_wire(op, c->plans));
      if (owns(op, c->plans)) plan.owned.push_back(op);
    }
    plan.native = merge_blocks(plan.exact);
  }
  // Element sizes of sequences whose element message comes later (or is the holder itself).
  for (auto& plan : c->plans) {
    // The fix is applied to all three lists because each holds its own copy of the seq ops.
    for (auto* list : {&plan.native, &plan.exact, &plan.owned}) {
      for (Op& op : *list) {
        if (op.code != OpCode::seq) continue;
        switch (op.elem) {
          case ElemCode::prim: op.min_wire = op.prim_size; break;
          case ElemCode::boolean: op.min_wire = 1; break;
          case ElemCode::text: op.min_wire = 5; break;
          case ElemCode::msg:
            op.min_wire = c->plans[op.msg].min_wire;
            op.elem_size = c->plans[op.msg].size;
            op.elem_align = c->plans[op.msg].align;
            break;
        }
      }
    }
  }
  return c;
}

// ---- DynamicType ----

DynamicType::DynamicType() : compiled_(std::make_unique<Compiled>()) {}
// Deep-copies the compiled plans; a moved-from source, whose compiled_ is null, yields an empty
// Compiled.
DynamicType::DynamicType(const DynamicType& o)
    : root_(o.root_), messages_(o.messages_), layouts_(o.layouts_),
      compiled_(std::make_unique<Compiled>(o.compiled_ ? *o.compiled_ : Compiled{})) {}
DynamicType::DynamicType(DynamicType&& o) noexcept = default;
// The copy is built first and then moved in, so *this is left as it was if copying throws.
DynamicType& DynamicType::operator=(const DynamicType& o) {
  if (this != &o) *this = DynamicType(o);
  return *this;
}
DynamicType& DynamicType::operator=(DynamicType&& o) noexcept = default;
DynamicType::~DynamicType() = default;

// Computes layouts and compiles plans, then keeps a copy of every program message. compute_layouts
// names the oversized message through `big` when it fails.
DynResult<DynamicType> DynamicType::from_program(const ir::Program& program, const MsgId& root) {
  if (!program.find(root)) return std::unexpected(DynError::missing(root.text()));
  MsgId big;
  auto layouts = compute_layouts(program, &big);
  if (!layouts) return std::unexpected(DynError{DynError::Kind::too_large, big.text(), {}});
  auto compiled = compile(program, *layouts);
  if (!compiled) return std::unexpected(compiled.error());
  DynamicType t;
  t.root_ = root;
  for (const auto& m : program.messages) t.messages_.insert_or_assign(m.id, m);
  t.layouts_ = std::move(*layouts);
  t.compiled_ = std::move(*compiled);
  // The index holds every program message and the root was checked above, so at() finds it.
  t.compiled_->root = t.compiled_->index.at(root);
  return t;
}

std::vector<MsgId> DynamicType::message_ids() const {
  std::vector<MsgId> ids;
  ids.reserve(messages_.size());
  for (const auto& [id, m] : messages_) ids.push_back(id);
  return ids;
}

// A default-constructed type has no layouts and gets a shared empty one, so callers always receive
// a reference.
const TypeLayout& DynamicType::layout() const {
  static const TypeLayout kEmpty;
  auto it = layouts_.find(root_);
  return it == layouts_.end() ? kEmpty : it->second;
}

const TypeLayout* DynamicType::message_layout(const MsgId& id) const {
  auto it = layouts_.find(id);
  return it == layouts_.end() ? nullptr : &it->second;
}

// From the root's plan when there is one: no lookup by name.
size_t DynamicType::size() const {
  return compiled_ && !compiled_->plans.empty() ? compiled_->plans[compiled_->root].size : layout().size;
}
size_t DynamicType::align() const {
  return compiled_ && !compiled_->plans.empty() ? compiled_->plans[compiled_->root].align : layout().align;
}

// Searches only the root's top-level fields by exact name; the first match wins.
std::optional<size_t> DynamicType::field_offset(std::string_view name) const {
  for (const auto& f : layout().fields)
    if (f.name == name) return f.offset;
  return std::nullopt;
}

std::string DynamicType::dds_type_name() const { return vlm::dds_type_name(root_); }

std::string dds_type_name(const DynamicType& type) { return dds_type_name(type.root()); }

// For package std_msgs and name String this gives "std_msgs::", the text from interface_kind,
// "::dds_::String_".
std::string dds_type_name(const MsgId& root) {
  std::string_view kind = interface_kind(root.name);
  std::string out;
  out.reserve(root.package.size() + root.name.size() + 16);
  out.append(root.package).append("::").append(kind).append("::dds_::").append(root.name).append("_");
  return out;
}

// ---- Memory ----

namespace {

// A request for zero bytes becomes one byte, so a live pointer comes back. calloc covers ordinary
// alignments and posix_memalign larger ones; both can be released with std::free, which dealloc
// relies on.
void* heap_alloc_zeroed(size_t bytes, size_t align) {
  if (bytes == 0) bytes = 1;
  if (align <= alignof(std::max_align_t)) return std::calloc(1, bytes);
  void* p = nullptr;
  if (posix_memalign(&p, align, bytes) != 0) return nullptr;
  std::memset(p, 0, bytes);
  return p;
}

// Stores a default value into a primitive (memory already zero).
void store_prim(void* at, ir::PrimKind k, const ast::Value* d) {
  if (!d) return;
  using P = ir::PrimKind;
  if (k == P::Float32 || k == P::Float64) {
    double v;
    if (d->is_int()) v = static_cast<double>(d->as_int());
    else if (d->is_float()) v = d->as_float();
    else return;
    if (k == P::Float32) {
      float f = static_cast<float>(v);
      std::memcpy(at, &f, 4);
    } else {
      std::memcpy(at, &v, 8);
    }
    return;
  }
  unsigned __int128 bits;
  if (d->is_bool()) bits = d->as_bool() ? 1 : 0;
  else if (d->is_int()) bits = static_cast<unsigned __int128>(d->as_int());
  else return;
  // Any nonzero value makes a bool true.
  if (k == P::Bool) bits = bits != 0 ? 1 : 0;
  uint64_t low = static_cast<uint64_t>(bits);  // little-endian: the low bytes come first
  std::memcpy(at, &low, prim_size(k));
}

// Gives null when there is no default, it is not an array, or it is too short, so those entries
// keep their zero or empty value.
const ast::Value* nth(const ast::Value* d, size_t j) {
  if (!d || !d->is_array() || d->as_array().size() <= j) return nullptr;
  return &d->as_array()[j];
}

}  // namespace

DynResult<void> DynamicType::check_block_size() const {
  if (size() > kMaxBlockSize) return std::unexpected(DynError{DynError::Kind::too_large, root_.text(), {}});
  return {};
}

// Blocks above kMaxBlockSize give null without an allocation attempt.
void* DynamicType::alloc_zeroed() const {
  if (size() > kMaxBlockSize) return nullptr;
  return heap_alloc_zeroed(size(), align());
}

void DynamicType::dealloc(void* block) { std::free(block); }

// Always allocates length plus one with a trailing NUL, so even an empty string owns a buffer of
// capacity 1.
bool store_ros_string(RosText* record, std::string_view bytes) {
  auto* buf = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (!buf) return false;
  if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
  buf[bytes.size()] = '\0';
  *record = {buf, bytes.size(), bytes.size() + 1};
  return true;
}

// Capacity 0 marks a record whose data it does not own, which is left unfreed; the record is reset
// either way.
void release_ros_string(RosText* record) {
  if (record->data && record->capacity != 0) std::free(record->data);
  *record = {nullptr, 0, 0};
}

// Reuses the buffer when its capacity exceeds the new length, leaving room for the NUL; for
// example, capacity 6 holds up to 5 bytes. Otherwise the new buffer is made before the old is
// released, so a failed allocation leaves the record unchanged.
bool replace_ros_string(RosText* record, std::string_view bytes) {
  if (record->data && record->capacity > bytes.size()) {
    if (!bytes.empty()) std::memcpy(record->data, bytes.data(), bytes.size());
    record->data[bytes.size()] = '\0';
    record->size = bytes.size();
    return true;
  }
  RosText fresh;
  if (!store_ros_string(&fresh, bytes)) return false;
  release_ros_string(record);
  *record = fresh;
  return true;
}

// Null, empty and invalid UTF-8 input are all stored as an empty string. The old text is released
// first, so an allocation failure leaves the record empty.
bool assign_string(RosText* record, const char* bytes, size_t count) {
  release_ros_string(record);
  std::string_view text;
  if (bytes && count != 0) {
    text = std::string_view(bytes, count);
    if (!util::valid_utf8(text)) text = {};
  }
  return store_ros_string(record, text);
}

// Zero-size elements never get a buffer: the data pointer holds elem_align as a non-null marker,
// and only size and capacity count. A null src leaves the new buffer zeroed.
bool assign_prim_sequence(RosSeq* record, size_t elem_size, size_t elem_align, const void* src, size_t count) {
  if (record->capacity != 0 && elem_size != 0) std::free(record->data);
  *record = empty_seq(elem_align);
  if (count == 0) return true;
  if (elem_size == 0) {
    *record = {reinterpret_cast<void*>(elem_align), count, count};
    return true;
  }
  void* buf = heap_alloc_zeroed(count * elem_size, elem_align);
  if (!buf) return false;
  if (src) std::memcpy(buf, src, count * elem_size);
  *record = {buf, count, count};
  return true;
}

namespace {

// Writes defaults into a block that must already be zero, as from alloc_zeroed, by recursing
// through message and element; fields without defaults need no store.
struct Initialiser {
  const DynamicType& t;

  DynResult<void> message(const MsgId& id, uint8_t* mem) {
    const auto& msg = t.messages().at(id);
    const auto* tl = t.message_layout(id);
    for (size_t i = 0; i < msg.fields.size(); ++i) {
      const auto& f = msg.fields[i];
      // Layout fields are read in step with message fields, so both lists must have the same
      // order.
      const auto& fl = tl->fields[i];
      const ast::Value* d = f.default_value ? &*f.default_value : nullptr;
      uint8_t* at = mem + fl.offset;
      DynResult<void> r;
      switch (fl.multiplicity) {
        case Multiplicity::scalar: r = element(fl, at, d); break;
        case Multiplicity::array: {
          // The memory is zero: primitives need only their defaulted entries.
          size_t n = fl.array_len;
          // Only primitive arrays are cut to the default's length. String and message arrays visit
          // every entry, since each string needs its own buffer and nested messages may carry
          // their own defaults.
          if (std::holds_alternative<ir::PrimKind>(fl.element))
            n = std::min(n, d && d->is_array() ? d->as_array().size() : size_t{0});
          for (size_t j = 0; j < n && r; ++j) r = element(fl, at + j * fl.elem_size, nth(d, j));
          break;
        }
        case Multiplicity::sequence: {
          auto* rec = reinterpret_cast<RosSeq*>(at);
          size_t n = d && d->is_array() ? d->as_array().size() : 0;
          if (n == 0) {
            *rec = empty_seq(fl.elem_align);
            break;
          }
          // Zero-size elements take the alignment value as a non-null data pointer without
          // allocating, the same marker assign_prim_sequence uses.
          void* buf = reinterpret_cast<void*>(fl.elem_align);
          if (fl.elem_size != 0) {
            buf = std::calloc(n, fl.elem_size);
            if (!buf) {
              *rec = empty_seq(fl.elem_align);
              return std::unexpected(DynError::alloc(kSeqAllocFailed));
            }
          }
          *rec = {buf, n, n};
          auto* base = static_cast<uint8_t*>(buf);
          for (size_t j = 0; j < n && r; ++j) r = element(fl, base + j * fl.elem_size, nth(d, j));
          break;
        }
      }
      if (!r) return r;
    }
    return {};
  }

  DynResult<void> element(const FieldLayout& fl, uint8_t* at, const ast::Value* d) {
    if (const auto* p = std::get_if<ir::PrimKind>(&fl.element)) {
      store_prim(at, *p, d);
      return {};
    }
    if (std::holds_alternative<ir::Text>(fl.element)) {
      std::string_view text = d && d->is_text() ? std::string_view(d->as_text()) : std::string_view();
      if (!store_ros_string(reinterpret_cast<RosText*>(at), text))
        return std::unexpected(DynError::alloc(kTextAllocFailed));
      return {};
    }
    // A nested message, whether held in place or as an array or sequence entry, recurses into
    // message at its address.
    return message(std::get<MsgId>(fl.element), at);
  }
};

}  // namespace

namespace detail {

// Text entries sit kRecordSize apart whatever elem_size says; message entries are visited only
// when that message owns something.
void fini_elements(const std::vector<Plan>& plans, ElemCode elem, uint32_t msg, size_t elem_size, uint8_t* base,
                   size_t n) {
  if (elem == ElemCode::text) {
    for (size_t j = 0; j < n; ++j) release_ros_string(reinterpret_cast<RosText*>(base + j * kRecordSize));
  } else if (elem == ElemCode::msg && !plans[msg].owned.empty()) {
    for (size_t j = 0; j < n; ++j) fini_plan(plans, plans[msg], base + j * elem_size);
  }
}

// Entries are released before their buffer; zero-size element sequences are never freed, because
// their data pointer is only an alignment marker.
void fini_seq(const std::vector<Plan>& plans, const Op& op, RosSeq* rec) {
  if (rec->size != 0) fini_elements(plans, op.elem, op.msg, op.elem_size, static_cast<uint8_t*>(rec->data), rec->size);
  if (rec->capacity != 0 && op.elem_size != 0) std::free(rec->data);
  *rec = empty_seq(op.elem_align);
}

// Only owned ops are visited, and nested messages held by value were inlined into owned when
// compiled, so a plan with nothing on the heap does no work.
void fini_plan(const std::vector<Plan>& plans, const Plan& plan, uint8_t* mem) {
  for (const Op& op : plan.owned) {
    uint8_t* at = mem + op.offset;
    switch (op.code) {
      case OpCode::text: fini_elements(plans, ElemCode::text, 0, kRecordSize, at, op.count); break;
      case OpCode::msg: fini_elements(plans, ElemCode::msg, op.msg, op.elem_size, at, op.count); break;
      case OpCode::seq: fini_seq(plans, op, reinterpret_cast<RosSeq*>(at)); break;
      default: break;
    }
  }
}

}  // namespace detail

DynResult<void> DynamicType::init_default(void* memory) const { return init_message(root_, memory); }

DynResult<void> DynamicType::init_message(const MsgId& id, void* memory) const {
  if (!messages_.contains(id)) return std::unexpected(DynError::missing(id.text()));
  Initialiser init{*this};
  return init.message(id, static_cast<uint8_t*>(memory));
}

// A default-constructed type has no plans and finalises nothing.
void DynamicType::fini(void* memory) const {
  if (!compiled_ || compiled_->plans.empty()) return;
  fini_plan(compiled_->plans, compiled_->plans[compiled_->root], static_cast<uint8_t*>(memory));
}

// Unknown ids are ignored, whereas init_message reports them as missing.
void DynamicType::fini_message(const MsgId& id, void* memory) const {
  if (!compiled_) return;
  auto it = compiled_->index.find(id);
  if (it == compiled_->index.end()) return;
  fini_plan(compiled_->plans, compiled_->plans[it->second], static_cast<uint8_t*>(memory));
}

// ---- Layout JSON ----

void append_element_json(std::string& out, const FieldLayout& f) {
  auto num = [&](size_t v) { out.append(std::to_string(v)); };
  auto key = [&](std::string_view k) {
    util::json_escape(out, k);
    out.push_back(':');
  };
  out.push_back('{');
  key("size");
  num(f.elem_size);
  out.push_back(',');
  key("align");
  num(f.elem_align);
  out.push_back(',');
  key("kind");
  if (const auto* p = std::get_if<ir::PrimKind>(&f.element)) {
    util::json_escape(out, "prim");
    out.push_back(',');
    key("prim");
    util::json_escape(out, prim_json_name(*p));
  } else if (const auto* s = std::get_if<ir::Text>(&f.element)) {
    util::json_escape(out, "string");
    out.push_back(',');
    key("wide");
    out.append(s->wide ? "true" : "false");
    if (s->bound) {
      out.push_back(',');
      key("bound");
      num(*s->bound);
    }
  } else {
    util::json_escape(out, "message");
    out.push_back(',');
    key("message");
    util::json_escape(out, std::get<MsgId>(f.element).text());
  }
  out.push_back('}');
}

// Emits the root's id, DDS name, size and align, then every layout the type keeps, keyed by id
// text; array fields add array_len before element.
std::string layout_json(const DynamicType& type) {
  std::string out;
  auto num = [&](size_t v) { out.append(std::to_string(v)); };
  auto key = [&](std::string_view k) {
    util::json_escape(out, k);
    out.push_back(':');
  };
  out.push_back('{');
  key("root");
  util::json_escape(out, type.root().text());
  out.push_back(',');
  key("dds_type");
  util::json_escape(out, type.dds_type_name());
  out.push_back(',');
  key("size");
  num(type.size());
  out.push_back(',');
  key("align");
  num(type.align());
  out.push_back(',');
  key("messages");
  out.push_back('{');
  bool first_msg = true;
  for (const auto& [id, tl] : type.layouts()) {
    if (!first_msg) out.push_back(',');
    first_msg = false;
    key(id.text());
    out.push_back('{');
    key("size");
    num(tl.size);
    out.push_back(',');
    key("align");
    num(tl.align);
    out.push_back(',');
    key("fields");
    out.push_back('[');
    bool first_field = true;
    for (const auto& f : tl.fields) {
      if (!first_field) out.push_back(',');
      first_field = false;
      out.push_back('{');
      key("name");
      util::json_escape(out, f.name);
      out.push_back(',');
      key("offset");
      num(f.offset);
      out.push_back(',');
      key("multiplicity");
      util::json_escape(out, f.multiplicity == Multiplicity::scalar  ? "scalar"
                             : f.multiplicity == Multiplicity::array ? "array"
                                                                     : "sequence");
      out.push_back(',');
      if (f.multiplicity == Multiplicity::array) {
        key("array_len");
        num(f.array_len);
        out.push_back(',');
      }
      key("element");
      append_element_json(out, f);
      out.push_back('}');
    }
    out.append("]}");
  }
  out.append("}}");
  return out;
}

}  // namespace vlm
