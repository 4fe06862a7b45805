// CDR encoding and decoding of message memory.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "types/dynamic.hpp"
#include "types/dynamic_plan.hpp"

namespace vlm {

using detail::ElemCode;
using detail::Op;
using detail::OpCode;
using detail::Plan;

namespace {

// Chooses the op list. When the wire byte order equals the host's, the merged `native` plans are
// used and their blocks are copied byte for byte. Otherwise the `exact` plans are used, with one
// op per field run.
constexpr bool kLittleHost = std::endian::native == std::endian::little;

// Writes message memory through W: cdr::Writer (a growing buffer), cdr::SpanWriter (caller memory)
// or cdr::SizeCounter (only the length).
template <class W>
struct Encoder {
  const std::vector<Plan>& plans;
  // True selects plan.native, whose block ops copy memory unchanged. This is only correct when the
  // writer's byte order is the host's.
  bool native;
  W& w;

  // A null data word or a size of 0 writes the empty string. Records left {null, 0, 0} by fini
  // therefore encode as "" without being dereferenced.
  void text(const uint8_t* at) {
    const auto* rec = reinterpret_cast<const RosText*>(at);
    if (rec->data == nullptr || rec->size == 0) w.write_string({});
    else w.write_string(std::string_view(rec->data, rec->size));
  }

  // Text records sit kRecordSize apart and nested messages op.elem_size apart. Any non-zero bool
  // byte is written as 1.
  void elements(const Op& op, ElemCode elem, const uint8_t* base, size_t n) {
    switch (elem) {
      case ElemCode::prim: w.write_array(base, n, op.prim_size); break;
      case ElemCode::boolean:
        for (size_t j = 0; j < n; ++j) w.write_u8(base[j] != 0 ? 1 : 0);
        break;
      case ElemCode::text:
        for (size_t j = 0; j < n; ++j) text(base + j * kRecordSize);
        break;
      case ElemCode::msg:
        for (size_t j = 0; j < n; ++j) message(plans[op.msg], base + j * op.elem_size);
        break;
    }
  }

  void message(const Plan& plan, const uint8_t* mem) {
    for (const Op& op : native ? plan.native : plan.exact) {
      const uint8_t* at = mem + op.offset;
      switch (op.code) {
        case OpCode::block:
          // A block aligns once, to the size of its first primitive, then copies its count bytes
          // exactly as they lie in memory.
          w.align_prim(op.prim_size);
          w.write_bytes(at, op.count);
          break;
        case OpCode::prim: elements(op, ElemCode::prim, at, op.count); break;
        case OpCode::boolean: elements(op, ElemCode::boolean, at, op.count); break;
        case OpCode::text: elements(op, ElemCode::text, at, op.count); break;
        case OpCode::msg: elements(op, ElemCode::msg, at, op.count); break;
        case OpCode::seq: {
          const auto* rec = reinterpret_cast<const RosSeq*>(at);
          // Only the count is written for an empty sequence, so the library's empty data word
          // (elem_align, not a pointer) is never read.
          w.write_u32(static_cast<uint32_t>(rec->size));
          if (rec->size != 0) elements(op, op.elem, static_cast<const uint8_t*>(rec->data), rec->size);
          break;
        }
      }
    }
  }
};

struct Decoder {
  const std::vector<Plan>& plans;
  bool native;
  cdr::Reader& r;
  // The number of nested() levels currently open below the root.
  size_t depth = 0;

  static std::unexpected<DynError> fail(cdr::CdrError e) { return std::unexpected(DynError::from_cdr(e)); }

  // Into the record's own buffer when it is large enough, else into a new one.
  DynResult<void> text(uint8_t* at) {
    auto s = r.read_string();
    if (!s) return fail(s.error());
    if (!replace_ros_string(reinterpret_cast<RosText*>(at), *s))
      return std::unexpected(DynError::alloc(kTextAllocFailed));
    return {};
  }

  DynResult<void> nested(uint32_t msg, uint8_t* base, size_t elem_size, size_t n) {
    if (n == 0) return {};
    // Only non-empty nested runs count. The root is level 0, so with kMaxDepth 1000 the 1001st
    // nested level fails with too_deep. After a failure the decode stops, so depth is not
    // restored.
    if (++depth > detail::kMaxDepth) return std::unexpected(DynError{DynError::Kind::too_deep, {}, {}});
    for (size_t j = 0; j < n; ++j)
      if (auto res = message(plans[msg], base + j * elem_size); !res) return res;
    --depth;
    return {};
  }

  DynResult<void> bools(uint8_t* base, size_t n) {
    for (size_t j = 0; j < n; ++j) {
      auto v = r.read_bool();
      if (!v) return fail(v.error());
      base[j] = *v ? 1 : 0;
    }
    return {};
  }

  DynResult<void> texts(uint8_t* base, size_t n) {
    for (size_t j = 0; j < n; ++j)
      if (auto res = text(base + j * kRecordSize); !res) return res;
    return {};
  }

  DynResult<void> sequence(const Op& op, uint8_t* at) {
    auto count = r.read_u32();
    if (!count) return fail(count.error());
    size_t n = *count;
    // Every element takes at least min_wire bytes: a count the rest cannot hold fails before any
    // allocation.
    size_t per = op.min_wire != 0 ? op.min_wire : 1;
    // Example: elements of min_wire 4 with 10 bytes left allow at most 10 / 4 = 2 elements. A
    // count of 3 therefore fails before anything is allocated. `per` is at least 1, so the
    // division is defined.
    if (n > r.remaining() / per) return fail(cdr::CdrError::end_of_buffer);
    auto* rec = reinterpret_cast<RosSeq*>(at);
    void* buf = reinterpret_cast<void*>(op.elem_align);
    // The record's buffer is reused only when it holds at least n elements of non-zero size.
    if (n != 0 && op.elem_size != 0 && rec->capacity >= n) {
      // The record's own buffer: elements past the new length are released, new ones start zeroed.
      // (Elements past the old length own nothing, or come from the caller and are not read.)
      buf = rec->data;
      auto* base = static_cast<uint8_t*>(buf);
      const size_t old = rec->size;
      // Shrinking, for example from old 5 to n 2, releases elements 2 to 4.
      if (n < old) detail::fini_elements(plans, op.elem, op.msg, op.elem_size, base + n * op.elem_size, old - n);
      // Growing zeroes only the new text and message elements, so their records start empty before
      // they are decoded into. Primitive buffers are overwritten whole by read_array.
      if (n > old && op.elem != ElemCode::prim) std::memset(base + old * op.elem_size, 0, (n - old) * op.elem_size);
      rec->size = n;
    } else {
      // fini_seq leaves the record empty, which is already the correct result for a count of 0.
      detail::fini_seq(plans, op, rec);
      if (n == 0) return {};
      if (op.elem_size != 0) {
        // Primitive buffers are overwritten whole; the rest start zeroed.
        buf = op.elem == ElemCode::prim ? std::malloc(n * op.elem_size) : std::calloc(n, op.elem_size);
        if (!buf) return std::unexpected(DynError::alloc(kSeqAllocFailed));
      }
      *rec = {buf, n, n};
    }
    auto* base = static_cast<uint8_t*>(buf);
    switch (op.elem) {
      case ElemCode::prim:
        if (auto res = r.read_array(base, n, op.prim_size); !res) {
          // A failed primitive read leaves a zeroed buffer rather than a partly read one, while
          // keeping size n.
          std::memset(base, 0, n * op.elem_size);
          return fail(res.error());
        }
        return {};
      case ElemCode::boolean: return bools(base, n);
      case ElemCode::text: return texts(base, n);
      case ElemCode::msg: return nested(op.msg, base, op.elem_size, n);
    }
    return {};
  }

  DynResult<void> message(const Plan& plan, uint8_t* mem) {
    for (const Op& op : native ? plan.native : plan.exact) {
      uint8_t* at = mem + op.offset;
      // A default-constructed result holds success. The block and prim cases, which return on
      // their own errors, therefore pass the shared check at the end.
      DynResult<void> res;
      switch (op.code) {
        case OpCode::block: {
          auto a = r.align_prim(op.prim_size);
          if (!a) return fail(a.error());
          if (auto c = r.read_array(at, op.count, 1); !c) return fail(c.error());
          break;
        }
        case OpCode::prim:
          if (auto c = r.read_array(at, op.count, op.prim_size); !c) return fail(c.error());
          break;
        case OpCode::boolean: res = bools(at, op.count); break;
        case OpCode::text: res = texts(at, op.count); break;
        case OpCode::msg: res = nested(op.msg, at, op.elem_size, op.count); break;
        case OpCode::seq: res = sequence(op, at); break;
      }
      if (!res) return res;
    }
    return {};
  }
};

// Encodes the root message into a writer that already holds the header.
template <class W>
void encode_root(const detail::Compiled* compiled, const void* memory, bool native, W& w) {
  // A placeholder type with no plans writes nothing past the header.
  if (!compiled || compiled->plans.empty()) return;
  Encoder<W> enc{compiled->plans, native, w};
  enc.message(compiled->plans[compiled->root], static_cast<const uint8_t*>(memory));
}

}  // namespace

DynResult<void> DynamicType::encode_into(const void* memory, std::vector<uint8_t>& out) const {
  // The writer takes over out's storage and hands it back, so repeated calls reuse one allocation.
  // Nothing here can fail.
  cdr::Writer w(std::move(out));
  encode_root(compiled_.get(), memory, kLittleHost, w);
  out = w.take();
  return {};
}

size_t DynamicType::encoded_size(const void* memory) const {
  cdr::SizeCounter counter;
  // The same encoder runs over a counter, so the length matches encode's output exactly.
  encode_root(compiled_.get(), memory, kLittleHost, counter);
  return counter.size();
}

DynResult<size_t> DynamicType::encode_to(const void* memory, std::span<uint8_t> out) const {
  cdr::SpanWriter w(out);
  encode_root(compiled_.get(), memory, kLittleHost, w);
  // SpanWriter stops writing at the end of `out` and records the overflow. The overflow becomes
  // end_of_buffer only after the whole pass.
  if (w.overflowed()) return std::unexpected(DynError::from_cdr(cdr::CdrError::end_of_buffer));
  return w.size();
}

DynResult<std::vector<uint8_t>> DynamicType::encode(const void* memory) const {
  std::vector<uint8_t> out;
  out.reserve(64);
  // The result is ignored because encode_into always succeeds.
  encode_into(memory, out);
  return out;
}

DynResult<std::vector<uint8_t>> DynamicType::encode_as(const void* memory, uint8_t encapsulation) const {
  // Only kCdrBe and kCdr2Be are big-endian, so any unknown value writes little-endian. cap8 is set
  // for the two CDR2 kinds.
  bool little = encapsulation != cdr::kCdrBe && encapsulation != cdr::kCdr2Be;
  bool cap8 = encapsulation == cdr::kCdr2Be || encapsulation == cdr::kCdr2Le;
  cdr::Writer w(little, cap8);
  // The native plans are used only when the requested byte order equals the host's.
  encode_root(compiled_.get(), memory, little == kLittleHost, w);
  return w.take();
}

DynResult<void> DynamicType::decode(void* memory, std::span<const uint8_t> bytes) const {
  auto reader = cdr::Reader::open(bytes);
  // The header is checked first, so bad bytes fail even for a type with no plans.
  if (!reader) return std::unexpected(DynError::from_cdr(reader.error()));
  if (!compiled_ || compiled_->plans.empty()) return {};
  // The reader's header decides the byte order, so all four encapsulations decode through the same
  // plans.
  Decoder dec{compiled_->plans, reader->little_endian() == kLittleHost, *reader};
  return dec.message(compiled_->plans[compiled_->root], static_cast<uint8_t*>(memory));
}

}  // namespace vlm
