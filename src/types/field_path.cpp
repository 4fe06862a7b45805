/*
 * Turns a dotted field path with optional `[i]` indexes into parts, walks those parts through the
 * message layouts of a DynamicType from its root to a byte offset, and describes the field it
 * reaches as JSON. parse_field_path checks only the syntax. locate_field passes each part to
 * find_field, adds up the offsets and descends into nested messages. field_json reads the
 * FieldLocation that locate_field produced. Error texts name the root type and the path up to the
 * part that failed.
 */
#include "types/field_path.hpp"

#include <charconv>

#include "types/type_names.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"

namespace vlm {

std::expected<std::vector<PathPart>, std::string> parse_field_path(std::string_view path) {
  auto malformed = [&] { return std::unexpected("malformed field path `" + util::sanitize_utf8(path) + "`"); };
  std::vector<PathPart> parts;
  size_t i = 0;
  while (true) {
    size_t start = i;
    while (i < path.size() && path[i] != '.' && path[i] != '[' && path[i] != ']') ++i;
    // A name runs up to the next '.', '[' or ']', so an empty name fails here. Examples are a
    // leading dot, `a..b` and a path that starts with `[`.
    if (i == start) return malformed();
    PathPart part{path.substr(start, i - start), std::nullopt};
    if (i < path.size() && path[i] == '[') {
      size_t close = path.find(']', i);
      // The brackets must hold at least one character, so `a[]` fails.
      if (close == std::string_view::npos || close == i + 1) return malformed();
      size_t index = 0;
      auto [end, ec] = std::from_chars(path.data() + i + 1, path.data() + close, index);
      // from_chars must use every byte up to ']', so a sign, a space or `a[1x]` fails. For
      // example, `a[12]` gives index 12.
      if (ec != std::errc() || end != path.data() + close) return malformed();
      part.index = index;
      i = close + 1;
    }
    parts.push_back(part);
    if (i == path.size()) return parts;
    // Only '.' may follow a name or its index, so `a[1][2]` fails. A trailing '.' fails on the
    // empty name in the next round.
    if (path[i] != '.') return malformed();
    ++i;
  }
}

std::string no_field_text(const MsgId& type, std::string_view path) {
  return "`" + ros_type_name(type) + "` has no field `" + util::sanitize_utf8(path) + "`";
}

std::optional<FieldInfo> find_field(const DynamicType& type, const MsgId& id, std::string_view name) {
  auto m = type.messages().find(id);
  const TypeLayout* tl = type.message_layout(id);
  if (m == type.messages().end() || !tl) return std::nullopt;
  const auto& fields = m->second.fields;
  for (size_t i = 0; i < fields.size() && i < tl->fields.size(); ++i)
    if (fields[i].name == name) return FieldInfo{&fields[i], &tl->fields[i]};
  return std::nullopt;
}

std::expected<FieldLocation, std::string> locate_field(const DynamicType& type, std::string_view path) {
  auto parts = parse_field_path(path);
  if (!parts) return std::unexpected(std::move(parts.error()));
  MsgId current = type.root();
  FieldLocation at;
  size_t consumed = 0;  // bytes of the path up to the current part
  for (size_t k = 0; k < parts->size(); ++k) {
    const PathPart& part = (*parts)[k];
    size_t name_end = consumed + part.name.size();
    // The ']' is found again in the original text so that error prefixes can be cut from `path`.
    // For `a.b[2].c`, part b has name_end 3 and part_end 6, and `consumed` becomes 7 for c.
    size_t part_end = part.index ? path.find(']', name_end) + 1 : name_end;
    auto info = find_field(type, current, part.name);
    if (!info) return std::unexpected(no_field_text(type.root(), path.substr(0, name_end)));
    const FieldLayout& fl = *info->layout;
    at.info = *info;
    // Each layout offset is relative to its containing message, so the sum gives the offset from
    // the root.
    at.offset += fl.offset;
    // This is reset at every step so that it describes only the last part.
    at.element = false;
    const std::string name(path.substr(0, name_end));
    if (part.index) {
      if (fl.multiplicity == Multiplicity::sequence)
        return std::unexpected("`" + ros_type_name(type.root()) + "` field `" + name +
                               "` is a sequence: its elements live in a separate buffer");
      // An index on a scalar is reported as a missing field whose path includes the brackets.
      if (fl.multiplicity == Multiplicity::scalar)
        return std::unexpected(no_field_text(type.root(), path.substr(0, part_end)));
      if (*part.index >= fl.array_len)
        return std::unexpected("`" + ros_type_name(type.root()) + "` field `" + name + "`: index " +
                               std::to_string(*part.index) + " out of range for an array of " +
                               std::to_string(fl.array_len));
      // For example, elem_size 8 and index 2 add 16.
      at.offset += *part.index * fl.elem_size;
      at.element = true;
    }
    consumed = part_end + 1;
    if (k + 1 == parts->size()) break;
    // Further parts need a single nested message here.
    const MsgId* nested = std::get_if<MsgId>(&fl.element);
    // The walk goes on only through a scalar message field or one indexed element of a message
    // array. For example, `transforms.header` on an array fails with the prefix
    // `transforms.header`.
    bool single = fl.multiplicity == Multiplicity::scalar || at.element;
    if (!nested || !single) {
      size_t next_end = consumed + (*parts)[k + 1].name.size();
      return std::unexpected(no_field_text(type.root(), path.substr(0, next_end)));
    }
    current = *nested;
  }
  return at;
}

std::string field_json(const FieldLocation& at, std::string_view path) {
  const FieldLayout& fl = *at.info.layout;
  std::string out;
  auto num = [&](size_t v) { out.append(std::to_string(v)); };
  auto key = [&](std::string_view k) {
    out.push_back(',');
    util::json_escape(out, k);
    out.push_back(':');
  };
  out.append("{\"name\":");
  util::json_escape(out, path);
  key("offset");
  num(at.offset);
  // An indexed element is described as a scalar of the element type.
  Multiplicity mult = at.element ? Multiplicity::scalar : fl.multiplicity;
  // An array of 3 elements of 8 bytes gives size 24. A sequence takes kRecordSize in message
  // memory, whatever its elements are.
  size_t size = mult == Multiplicity::scalar ? fl.elem_size
                : mult == Multiplicity::array ? fl.elem_size * fl.array_len
                                              : kRecordSize;
  size_t align = mult == Multiplicity::sequence ? kRecordAlign : fl.elem_align;
  key("size");
  num(size);
  key("align");
  num(align);
  key("multiplicity");
  util::json_escape(out, mult == Multiplicity::scalar ? "scalar" : mult == Multiplicity::array ? "array" : "sequence");
  if (mult == Multiplicity::array) {
    key("array_len");
    num(fl.array_len);
  }
  if (mult == Multiplicity::sequence) {
    // A bound is written only when the definition is a bounded ir::Sequence.
    if (const auto* seq = std::get_if<ir::Sequence>(&at.info.field->type); seq && seq->bound) {
      key("bound");
      num(*seq->bound);
    }
  }
  key("element");
  append_element_json(out, fl);
  out.push_back('}');
  return out;
}

}  // namespace vlm
