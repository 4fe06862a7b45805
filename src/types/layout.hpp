// C memory layout of resolved messages: the shape of the structs rosidl_generator_c writes
// (primitives in place, 24-byte text and sequence records, fixed arrays and nested messages in place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "types/model.hpp"

namespace vlm {

enum class Multiplicity : uint8_t { scalar, array, sequence };

struct FieldLayout {
  Multiplicity multiplicity = Multiplicity::scalar;
  size_t array_len = 0;  // N for an array
  std::string name;
  ir::ElementType element;
  size_t elem_size = 0;
  size_t elem_align = 1;
  size_t offset = 0;
};

struct TypeLayout {
  std::vector<FieldLayout> fields;
  size_t size = 0;
  size_t align = 1;
};

// Size of a text or sequence record: data, size, capacity.
inline constexpr size_t kRecordSize = 24;
inline constexpr size_t kRecordAlign = 8;

// Size (= alignment) of one primitive in memory.
size_t prim_size(ir::PrimKind k);

// The layout JSON name of a primitive ("bool", "u8", "i32", "f64", ...).
std::string_view prim_json_name(ir::PrimKind k);

// Rounds offset up to a multiple of align (a power of two); nullopt on overflow.
inline std::optional<size_t> align_up(size_t offset, size_t align) {
  size_t mask = align - 1;
  if (offset > SIZE_MAX - mask) return std::nullopt;
  return (offset + mask) & ~mask;
}

// Layouts of every message of the program, in program order. On overflow of a size the identity of
// the offending message is returned as the error.
using LayoutMap = std::map<MsgId, TypeLayout>;
std::optional<LayoutMap> compute_layouts(const ir::Program& program, MsgId* too_large);

}  // namespace vlm
