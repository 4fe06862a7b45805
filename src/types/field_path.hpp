// Field paths: `name`, `a.b.c`, with `[i]` after an array or sequence field
// (`transforms[3].header.frame_id`, `position[2]`).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/dynamic.hpp"

namespace vlm {

struct PathPart {
  std::string_view name;
  std::optional<size_t> index;
};

// The parts of a path; "malformed field path `{path}`" when it is empty or not of the form above.
std::expected<std::vector<PathPart>, std::string> parse_field_path(std::string_view path);

// "`{type}` has no field `{path}`": the type the path starts from and the path up to its first
// part that does not exist.
std::string no_field_text(const MsgId& type, std::string_view path);

// One field of a message: its definition and layout.
struct FieldInfo {
  const ir::ResolvedField* field = nullptr;
  const FieldLayout* layout = nullptr;
};

// The field of message `id` with this name, if any.
std::optional<FieldInfo> find_field(const DynamicType& type, const MsgId& id, std::string_view name);

// Where a path leads in message memory of the root, without following sequence buffers.
struct FieldLocation {
  FieldInfo info;
  size_t offset = 0;     // from the start of the root's memory
  bool element = false;  // the path ends with an index into a fixed array: one element
};

// Fails with no_field_text for an unknown name, and for an index on a sequence or a fixed array
// index out of range.
std::expected<FieldLocation, std::string> locate_field(const DynamicType& type, std::string_view path);

// The description of a located field as JSON, in the words of the layout JSON: name, offset,
// size, align, multiplicity, array_len or bound, element {size, align, kind, prim | wide, bound | message}.
std::string field_json(const FieldLocation& at, std::string_view path);

}  // namespace vlm
