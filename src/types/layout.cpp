/*
 * Computes the C memory layout of each message of a program: for every field, its offset, element
 * size and alignment, array length and multiplicity, plus each message's total size and alignment.
 * compute_layouts walks program.messages once and places fields in declaration order. Through
 * element_size it looks nested messages up in the map it is filling, so a message laid out earlier
 * contributes its real size. A second pass over the finished map refreshes the element size and
 * alignment of every message-typed field. A size overflow stops the walk and names the offending
 * message.
 */
#include "types/layout.hpp"

#include <limits>

namespace vlm {

size_t prim_size(ir::PrimKind k) {
  using P = ir::PrimKind;
  switch (k) {
    case P::Bool: case P::Byte: case P::Char: case P::Int8: case P::Uint8: return 1;
    case P::Int16: case P::Uint16: return 2;
    case P::Int32: case P::Uint32: case P::Float32: return 4;
    case P::Int64: case P::Uint64: case P::Float64: return 8;
  }
  // Reached only for a value outside the listed kinds, which is then treated as one byte.
  return 1;
}

std::string_view prim_json_name(ir::PrimKind k) {
  using P = ir::PrimKind;
  switch (k) {
    case P::Bool: return "bool";
    case P::Byte: case P::Char: case P::Uint8: return "u8";
    case P::Int8: return "i8";
    case P::Int16: return "i16";
    case P::Uint16: return "u16";
    case P::Int32: return "i32";
    case P::Uint32: return "u32";
    case P::Int64: return "i64";
    case P::Uint64: return "u64";
    case P::Float32: return "f32";
    case P::Float64: return "f64";
  }
  return "u8";
}

namespace {

struct SizeAlign {
  size_t size;
  size_t align;
};

SizeAlign element_size(const ir::ElementType& e, const LayoutMap& done) {
  if (const auto* p = std::get_if<ir::PrimKind>(&e)) return {prim_size(*p), prim_size(*p)};
  if (std::holds_alternative<ir::Text>(e)) return {kRecordSize, kRecordAlign};
  auto it = done.find(std::get<MsgId>(e));
  if (it == done.end()) return {0, 1};  // laid out later: only reachable through a sequence
  return {it->second.size, it->second.align};
}

}  // namespace

std::optional<LayoutMap> compute_layouts(const ir::Program& program, MsgId* too_large) {
  LayoutMap out;
  for (const auto& msg : program.messages) {
    TypeLayout tl;
    size_t offset = 0;
    size_t align = 1;
    bool overflow = false;
    for (const auto& f : msg.fields) {
      FieldLayout fl;
      fl.name = f.name;
      fl.element = ir::element_of(f.type);
      auto es = element_size(fl.element, out);
      fl.elem_size = es.size;
      fl.elem_align = es.align;
      size_t fsize = es.size;
      size_t falign = es.align;
      if (const auto* a = std::get_if<ir::Array>(&f.type)) {
        fl.multiplicity = Multiplicity::array;
        fl.array_len = a->length;
        // Tests the product before forming it: with an 8-byte element, any length above SIZE_MAX /
        // 8 would wrap.
        if (es.size != 0 && a->length > std::numeric_limits<size_t>::max() / es.size) overflow = true;
        fsize = es.size * a->length;
      } else if (std::holds_alternative<ir::Sequence>(f.type)) {
        fl.multiplicity = Multiplicity::sequence;
        fsize = kRecordSize;
        falign = kRecordAlign;
      }
      // The message aligns to its strictest field. For fields u8 then f64, the u8 sits at 0 and
      // the f64 at align_up(1, 8) = 8, ending at 16 with alignment 8.
      if (falign > align) align = falign;
      auto at = align_up(offset, falign);
      if (!at || *at > std::numeric_limits<size_t>::max() - fsize) overflow = true;
      if (overflow) break;
      fl.offset = *at;
      offset = *at + fsize;
      tl.fields.push_back(std::move(fl));
    }
    // Adds trailing padding up to the message alignment: fields i32 then u8 end at 5 and give size
    // 8.
    auto total = overflow ? std::nullopt : align_up(offset, align);
    // Keep sizes far from the top of the address space so offset sums in callers cannot wrap.
    if (!total || *total > (std::numeric_limits<size_t>::max() >> 2)) {
      // too_large may be null when the caller does not need the identity.
      if (too_large) *too_large = msg.id;
      return std::nullopt;
    }
    tl.size = *total;
    tl.align = align;
    out.insert_or_assign(msg.id, std::move(tl));
  }
  // Elements laid out after their holder (sequences of later messages or of the message itself).
  for (auto& [id, tl] : out) {
    for (auto& fl : tl.fields) {
      if (const auto* m = std::get_if<MsgId>(&fl.element)) {
        auto it = out.find(*m);
        if (it != out.end()) {
          fl.elem_size = it->second.size;
          fl.elem_align = it->second.align;
        }
      }
    }
  }
  return out;
}

}  // namespace vlm
