#include "types/message_json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// RapidJSON: tells int64, uint64 and double numbers apart exactly, reports the byte offset of an
// error, and parses iteratively (deep nesting cannot exhaust the stack).
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "types/dynamic_plan.hpp"
#include "types/field_path.hpp"
#include "types/resolve.hpp"
#include "types/type_names.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"

namespace vlm {

namespace {

using ir::PrimKind;
using Json = rapidjson::Value;
using Error = std::unexpected<std::string>;

struct MessageView {
  const ir::Message* msg = nullptr;
  const TypeLayout* layout = nullptr;
};

MessageView view_of(const DynamicType& t, const MsgId& id) {
  auto it = t.messages().find(id);
  return {it == t.messages().end() ? nullptr : &it->second, t.message_layout(id)};
}

// A message whose only member is the placeholder of an empty definition.
bool placeholder_only(const ir::Message& m) {
  return m.fields.size() == 1 && m.fields[0].name == resolve::kPlaceholderField;
}

template <class T>
T load(const uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

template <class T>
void store(uint8_t* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

// ---- Writing ----

struct U8Text {
  char s[3];
  uint8_t n;
};

constexpr std::array<U8Text, 256> make_u8_texts() {
  std::array<U8Text, 256> t{};
  for (int i = 0; i < 256; ++i) {
    if (i >= 100) t[i] = {{char('0' + i / 100), char('0' + i / 10 % 10), char('0' + i % 10)}, 3};
    else if (i >= 10) t[i] = {{char('0' + i / 10), char('0' + i % 10), 0}, 2};
    else t[i] = {{char('0' + i), 0, 0}, 1};
  }
  return t;
}
constexpr std::array<U8Text, 256> kU8Texts = make_u8_texts();

template <class F>
void append_float(std::string& out, F v) {
  if (std::isnan(v)) {
    out.append("\"nan\"");
    return;
  }
  if (std::isinf(v)) {
    out.append(v < 0 ? "\"-inf\"" : "\"inf\"");
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  out.append(s);
  // "-0" and "1" would read back as integers.
  if (s.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

template <class I>
void append_int(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void append_prim(std::string& out, PrimKind k, const uint8_t* at) {
  switch (k) {
    case PrimKind::Bool: out.append(*at ? "true" : "false"); break;
    case PrimKind::Byte:
    case PrimKind::Char:
    case PrimKind::Uint8: out.append(kU8Texts[*at].s, kU8Texts[*at].n); break;
    case PrimKind::Int8: append_int(out, load<int8_t>(at)); break;
    case PrimKind::Int16: append_int(out, load<int16_t>(at)); break;
    case PrimKind::Uint16: append_int(out, load<uint16_t>(at)); break;
    case PrimKind::Int32: append_int(out, load<int32_t>(at)); break;
    case PrimKind::Uint32: append_int(out, load<uint32_t>(at)); break;
    case PrimKind::Int64: append_int(out, load<int64_t>(at)); break;
    case PrimKind::Uint64: append_int(out, load<uint64_t>(at)); break;
    case PrimKind::Float32: append_float(out, load<float>(at)); break;
    case PrimKind::Float64: append_float(out, load<double>(at)); break;
  }
}

void append_text(std::string& out, const uint8_t* at) {
  const auto* rec = reinterpret_cast<const RosText*>(at);
  util::json_escape(out, rec->data && rec->size ? std::string_view(rec->data, rec->size) : std::string_view());
}

struct Writer {
  const DynamicType& t;
  std::string& out;
  size_t depth = 0;

  bool message(const MsgId& id, const uint8_t* mem) {
    MessageView v = view_of(t, id);
    if (!v.msg || !v.layout || ++depth > detail::kMaxDepth) return false;
    out.push_back('{');
    if (!placeholder_only(*v.msg)) {
      for (size_t i = 0; i < v.layout->fields.size(); ++i) {
        const FieldLayout& fl = v.layout->fields[i];
        if (i) out.push_back(',');
        out.push_back('"');
        out.append(fl.name);
        out.append("\":");
        if (!field(fl, mem + fl.offset)) return false;
      }
    }
    out.push_back('}');
    --depth;
    return true;
  }

  bool field(const FieldLayout& fl, const uint8_t* at) {
    switch (fl.multiplicity) {
      case Multiplicity::scalar: return element(fl, at);
      case Multiplicity::array: return elements(fl, at, fl.array_len);
      case Multiplicity::sequence: {
        const auto* rec = reinterpret_cast<const RosSeq*>(at);
        return elements(fl, rec->size ? static_cast<const uint8_t*>(rec->data) : nullptr, rec->size);
      }
    }
    return true;
  }

  bool elements(const FieldLayout& fl, const uint8_t* base, size_t n) {
    out.push_back('[');
    if (const auto* p = std::get_if<PrimKind>(&fl.element);
        p && (*p == PrimKind::Uint8 || *p == PrimKind::Byte || *p == PrimKind::Char)) {
      out.reserve(out.size() + n * 4 + 1);
      for (size_t j = 0; j < n; ++j) {
        if (j) out.push_back(',');
        out.append(kU8Texts[base[j]].s, kU8Texts[base[j]].n);
      }
    } else {
      for (size_t j = 0; j < n; ++j) {
        if (j) out.push_back(',');
        if (!element(fl, base + j * fl.elem_size)) return false;
      }
    }
    out.push_back(']');
    return true;
  }

  bool element(const FieldLayout& fl, const uint8_t* at) {
    if (const auto* p = std::get_if<PrimKind>(&fl.element)) {
      append_prim(out, *p, at);
      return true;
    }
    if (std::holds_alternative<ir::Text>(fl.element)) {
      append_text(out, at);
      return true;
    }
    return message(std::get<MsgId>(fl.element), at);
  }
};

std::string too_deep_text() {
  return "message nesting deeper than " + std::to_string(detail::kMaxDepth) + " levels";
}

// ---- Finalising and copying parts of message memory ----

void release_text(RosText* rec) {
  if (rec->data && rec->capacity != 0) std::free(rec->data);
  *rec = {nullptr, 0, 0};
}

// Releases what the elements own (not the buffer).
void release_elements(const DynamicType& t, const FieldLayout& fl, uint8_t* base, size_t n) {
  if (std::holds_alternative<ir::Text>(fl.element)) {
    for (size_t j = 0; j < n; ++j) release_text(reinterpret_cast<RosText*>(base + j * kRecordSize));
  } else if (const auto* m = std::get_if<MsgId>(&fl.element)) {
    for (size_t j = 0; j < n; ++j) t.fini_message(*m, base + j * fl.elem_size);
  }
}

void release_sequence(const DynamicType& t, const FieldLayout& fl, RosSeq* rec) {
  if (rec->size) release_elements(t, fl, static_cast<uint8_t*>(rec->data), rec->size);
  if (rec->capacity != 0 && fl.elem_size != 0) std::free(rec->data);
  *rec = empty_seq(fl.elem_align);
}

// Deep copy after a flat copy of the block: every owned record of `to` still points into `from`
// and is replaced by a copy (by an empty record once a copy has failed).
struct Copier {
  const DynamicType& t;
  bool failed = false;
  size_t depth = 0;

  void message(const MsgId& id, uint8_t* to) {
    const TypeLayout* tl = t.message_layout(id);
    if (!tl) return;
    if (++depth > detail::kMaxDepth) failed = true;
    for (const FieldLayout& fl : tl->fields) {
      uint8_t* at = to + fl.offset;
      switch (fl.multiplicity) {
        case Multiplicity::scalar: element(fl, at); break;
        case Multiplicity::array:
          if (!std::holds_alternative<PrimKind>(fl.element))
            for (size_t j = 0; j < fl.array_len; ++j) element(fl, at + j * fl.elem_size);
          break;
        case Multiplicity::sequence: sequence(fl, reinterpret_cast<RosSeq*>(at)); break;
      }
    }
    --depth;
  }

  void element(const FieldLayout& fl, uint8_t* at) {
    if (std::holds_alternative<ir::Text>(fl.element)) {
      auto* rec = reinterpret_cast<RosText*>(at);
      if (!rec->data) return;
      std::string_view bytes(rec->data, rec->size);
      if (failed || !store_ros_string(rec, bytes)) {
        failed = true;
        *rec = {nullptr, 0, 0};
      }
    } else if (const auto* m = std::get_if<MsgId>(&fl.element)) {
      message(*m, at);
    }
  }

  void sequence(const FieldLayout& fl, RosSeq* rec) {
    size_t n = rec->size;
    if (n == 0 || fl.elem_size == 0) {
      if (n == 0) *rec = empty_seq(fl.elem_align);
      else *rec = {reinterpret_cast<void*>(fl.elem_align), n, n};
      return;
    }
    void* buf = failed ? nullptr : std::malloc(n * fl.elem_size);
    if (!buf) {
      failed = true;
      *rec = empty_seq(fl.elem_align);
      return;
    }
    std::memcpy(buf, rec->data, n * fl.elem_size);
    *rec = {buf, n, n};
    if (!std::holds_alternative<PrimKind>(fl.element))
      for (size_t j = 0; j < n; ++j) element(fl, static_cast<uint8_t*>(buf) + j * fl.elem_size);
  }
};

// ---- Reading ----

std::string_view kind_name(const Json& v) {
  if (v.IsNull()) return "null";
  if (v.IsBool()) return "a bool";
  if (v.IsNumber()) return "a number";
  if (v.IsString()) return "a string";
  if (v.IsObject()) return "an object";
  return "an array";
}

std::string number_text(const Json& v) {
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  if (v.IsUint64()) return std::to_string(v.GetUint64());
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v.GetDouble());
  return std::string(buf, static_cast<size_t>(r.ptr - buf));
}

struct IntRange {
  __int128 min;
  __int128 max;
};

IntRange range_of(PrimKind k) {
  switch (k) {
    case PrimKind::Int8: return {INT8_MIN, INT8_MAX};
    case PrimKind::Int16: return {INT16_MIN, INT16_MAX};
    case PrimKind::Int32: return {INT32_MIN, INT32_MAX};
    case PrimKind::Int64: return {INT64_MIN, INT64_MAX};
    case PrimKind::Uint16: return {0, UINT16_MAX};
    case PrimKind::Uint32: return {0, UINT32_MAX};
    case PrimKind::Uint64: return {0, UINT64_MAX};
    default: return {0, UINT8_MAX};
  }
}

std::string_view prim_name(PrimKind k) {
  static constexpr std::string_view names[] = {"bool",  "byte",  "char",   "int8",   "uint8",   "int16",  "uint16",
                                               "int32", "uint32", "int64", "uint64", "float32", "float64"};
  return names[static_cast<size_t>(k)];
}

struct Reader {
  const DynamicType& t;
  std::string path;  // of the value being read
  size_t depth = 0;

  Error fail(std::string_view what) const {
    std::string where = path.empty() ? ros_type_name(t.root()) : util::sanitize_utf8(path);
    return Error("`" + where + "`: " + std::string(what));
  }
  Error wrong_kind(std::string_view want, const Json& v) const {
    return fail("expected " + std::string(want) + ", got " + std::string(kind_name(v)));
  }

  std::expected<void, std::string> message(const MsgId& id, uint8_t* mem, const Json& v) {
    if (!v.IsObject()) return wrong_kind("an object", v);
    if (++depth > detail::kMaxDepth) return fail(too_deep_text());
    MessageView mv = view_of(t, id);
    if (!mv.msg || !mv.layout) return fail("unknown message `" + id.text() + "`");
    const size_t base = path.size();
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
      std::string_view name(it->name.GetString(), it->name.GetStringLength());
      if (base) path.push_back('.');
      path.append(name);
      size_t i = 0;
      while (i < mv.msg->fields.size() && mv.msg->fields[i].name != name) ++i;
      if (i == mv.msg->fields.size() || placeholder_only(*mv.msg)) return Error(no_field_text(t.root(), path));
      auto r = field(mv.msg->fields[i], mv.layout->fields[i], mem + mv.layout->fields[i].offset, it->value);
      if (!r) return r;
      path.resize(base);
    }
    --depth;
    return {};
  }

  std::expected<void, std::string> field(const ir::ResolvedField& f, const FieldLayout& fl, uint8_t* at,
                                         const Json& v) {
    switch (fl.multiplicity) {
      case Multiplicity::scalar: return element(fl, at, v);
      case Multiplicity::array: {
        if (!v.IsArray()) return wrong_kind("an array", v);
        if (v.Size() != fl.array_len)
          return fail("expected an array of " + std::to_string(fl.array_len) + " elements, got " +
                      std::to_string(v.Size()));
        if (const auto* m = std::get_if<MsgId>(&fl.element)) {
          for (size_t j = 0; j < fl.array_len; ++j) {
            uint8_t* e = at + j * fl.elem_size;
            t.fini_message(*m, e);
            std::memset(e, 0, fl.elem_size);
            if (auto r = t.init_message(*m, e); !r) return fail(r.error().text());
          }
        }
        return elements(fl, at, v);
      }
      case Multiplicity::sequence: {
        if (!v.IsArray()) return wrong_kind("an array", v);
        const auto& seq = std::get<ir::Sequence>(f.type);
        size_t n = v.Size();
        if (seq.bound && n > *seq.bound)
          return fail(std::to_string(n) + " elements exceed the bound " + std::to_string(*seq.bound));
        auto* rec = reinterpret_cast<RosSeq*>(at);
        release_sequence(t, fl, rec);
        if (n == 0) return {};
        if (fl.elem_size == 0) {
          *rec = {reinterpret_cast<void*>(fl.elem_align), n, n};
          return {};
        }
        void* buf = std::calloc(n, fl.elem_size);
        if (!buf) return fail(kSeqAllocFailed);
        *rec = {buf, n, n};
        if (const auto* m = std::get_if<MsgId>(&fl.element)) {
          for (size_t j = 0; j < n; ++j)
            if (auto r = t.init_message(*m, static_cast<uint8_t*>(buf) + j * fl.elem_size); !r)
              return fail(r.error().text());
        }
        return elements(fl, static_cast<uint8_t*>(buf), v);
      }
    }
    return {};
  }

  std::expected<void, std::string> elements(const FieldLayout& fl, uint8_t* base, const Json& v) {
    const size_t mark = path.size();
    for (rapidjson::SizeType j = 0; j < v.Size(); ++j) {
      path.push_back('[');
      append_int(path, j);
      path.push_back(']');
      auto r = element(fl, base + j * fl.elem_size, v[j]);
      if (!r) return r;
      path.resize(mark);
    }
    return {};
  }

  std::expected<void, std::string> element(const FieldLayout& fl, uint8_t* at, const Json& v) {
    if (const auto* p = std::get_if<PrimKind>(&fl.element)) return prim(*p, at, v);
    if (const auto* text = std::get_if<ir::Text>(&fl.element)) return string(*text, reinterpret_cast<RosText*>(at), v);
    return message(std::get<MsgId>(fl.element), at, v);
  }

  std::expected<void, std::string> string(const ir::Text& text, RosText* rec, const Json& v) {
    if (!v.IsString()) return wrong_kind("a string", v);
    std::string_view s(v.GetString(), v.GetStringLength());
    if (!util::valid_utf8(s)) return fail("invalid UTF-8 in string");
    if (text.bound) {
      // A wstring's bound counts characters, a string's bytes.
      size_t n = s.size();
      if (text.wide)
        for (char c : s) n -= (static_cast<unsigned char>(c) & 0xC0) == 0x80;
      if (n > *text.bound)
        return fail(std::to_string(n) + (text.wide ? " characters" : " bytes") + " exceed the bound " +
                    std::to_string(*text.bound));
    }
    RosText fresh;
    if (!store_ros_string(&fresh, s)) return fail(kTextAllocFailed);
    release_text(rec);
    *rec = fresh;
    return {};
  }

  std::expected<void, std::string> prim(PrimKind k, uint8_t* at, const Json& v) {
    if (k == PrimKind::Bool) {
      if (!v.IsBool()) return wrong_kind("a bool", v);
      *at = v.GetBool() ? 1 : 0;
      return {};
    }
    if (k == PrimKind::Float32 || k == PrimKind::Float64) {
      double d;
      if (v.IsNumber()) {
        d = v.GetDouble();
      } else if (v.IsString()) {
        std::string_view s(v.GetString(), v.GetStringLength());
        if (s == "nan") d = std::numeric_limits<double>::quiet_NaN();
        else if (s == "inf") d = std::numeric_limits<double>::infinity();
        else if (s == "-inf") d = -std::numeric_limits<double>::infinity();
        else return fail("expected a number, \"nan\", \"inf\" or \"-inf\", got a string");
      } else {
        return wrong_kind("a number", v);
      }
      if (k == PrimKind::Float64) {
        store(at, d);
        return {};
      }
      float f = static_cast<float>(d);
      if (std::isinf(f) && std::isfinite(d)) return fail(number_text(v) + " is out of range for float32");
      store(at, f);
      return {};
    }
    if (!v.IsNumber()) return wrong_kind("a number", v);
    __int128 value;
    if (v.IsInt64()) {
      value = v.GetInt64();
    } else if (v.IsUint64()) {
      value = v.GetUint64();
    } else {
      double d = v.GetDouble();
      if (std::trunc(d) != d) return fail(number_text(v) + " is not an integer (" + std::string(prim_name(k)) + ")");
      // A double at -2^63 may be a rounded integer below it: integers that fit came as int64 or uint64.
      if (!(d > -0x1p63 && d < 0x1p64))
        return fail(number_text(v) + " is out of range for " + std::string(prim_name(k)));
      value = static_cast<__int128>(d);
    }
    IntRange range = range_of(k);
    if (value < range.min || value > range.max)
      return fail(number_text(v) + " is out of range for " + std::string(prim_name(k)));
    auto bits = static_cast<uint64_t>(static_cast<unsigned __int128>(value));
    std::memcpy(at, &bits, prim_size(k));  // little-endian: the low bytes come first
    return {};
  }
};

std::expected<rapidjson::Document, std::string> parse(std::string_view json) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag>(json.data(), json.size());
  if (doc.HasParseError())
    return Error("malformed JSON at byte " + std::to_string(doc.GetErrorOffset()) + ": " +
                 rapidjson::GetParseError_En(doc.GetParseError()));
  return doc;
}

// Where a path leads in message memory: one field (whole) or one element of an array or sequence.
struct Target {
  FieldInfo info;
  uint8_t* at = nullptr;  // the field, or the element
  bool element = false;
};

std::expected<Target, std::string> find_target(const DynamicType& t, uint8_t* mem, std::string_view path) {
  auto parts = parse_field_path(path);
  if (!parts) return Error(std::move(parts.error()));
  MsgId current = t.root();
  Target target;
  size_t consumed = 0;
  for (size_t k = 0; k < parts->size(); ++k) {
    const PathPart& part = (*parts)[k];
    size_t name_end = consumed + part.name.size();
    size_t part_end = part.index ? path.find(']', name_end) + 1 : name_end;
    auto info = find_field(t, current, part.name);
    if (!info) return Error(no_field_text(t.root(), path.substr(0, name_end)));
    const FieldLayout& fl = *info->layout;
    target = {*info, mem + fl.offset, false};
    if (part.index) {
      size_t n = fl.array_len;
      uint8_t* base = target.at;
      if (fl.multiplicity == Multiplicity::sequence) {
        auto* rec = reinterpret_cast<RosSeq*>(target.at);
        n = rec->size;
        base = static_cast<uint8_t*>(rec->data);
      } else if (fl.multiplicity == Multiplicity::scalar) {
        return Error(no_field_text(t.root(), path.substr(0, part_end)));
      }
      if (*part.index >= n)
        return Error("`" + util::sanitize_utf8(path.substr(0, part_end)) + "`: index " + std::to_string(*part.index) +
                     " out of range for " +
                     (fl.multiplicity == Multiplicity::sequence ? "a sequence of " : "an array of ") +
                     std::to_string(n));
      target.at = base + *part.index * fl.elem_size;
      target.element = true;
    }
    consumed = part_end + 1;
    if (k + 1 == parts->size()) break;
    const MsgId* nested = std::get_if<MsgId>(&fl.element);
    if (!nested || !(fl.multiplicity == Multiplicity::scalar || target.element))
      return Error(no_field_text(t.root(), path.substr(0, consumed + (*parts)[k + 1].name.size())));
    current = *nested;
    mem = target.at;
  }
  return target;
}

// Applies `apply` to a deep copy of the message, then moves the copy into place.
template <class F>
std::expected<void, std::string> atomically(const DynamicType& t, void* memory, F&& apply) {
  auto* scratch = static_cast<uint8_t*>(t.alloc_zeroed());
  if (!scratch) return Error("allocation failed for message");
  auto r = copy_message(t, memory, scratch);
  if (r) r = apply(scratch);
  if (!r) {
    t.fini(scratch);
    DynamicType::dealloc(scratch);
    return r;
  }
  t.fini(memory);
  std::memcpy(memory, scratch, t.size());
  DynamicType::dealloc(scratch);
  return {};
}

}  // namespace

std::expected<std::string, std::string> message_to_json(const DynamicType& type, const void* memory) {
  std::string out;
  Writer w{type, out};
  if (!w.message(type.root(), static_cast<const uint8_t*>(memory))) return Error(too_deep_text());
  return out;
}

std::expected<std::string, std::string> message_get_json(const DynamicType& type, const void* memory,
                                                         std::string_view path) {
  if (path.empty()) return message_to_json(type, memory);
  auto target = find_target(type, static_cast<uint8_t*>(const_cast<void*>(memory)), path);
  if (!target) return Error(std::move(target.error()));
  std::string out;
  Writer w{type, out};
  const FieldLayout& fl = *target->info.layout;
  bool ok = target->element ? w.element(fl, target->at) : w.field(fl, target->at);
  if (!ok) return Error(too_deep_text());
  return out;
}

std::expected<void, std::string> message_from_json(const DynamicType& type, void* memory, std::string_view json) {
  auto doc = parse(json);
  if (!doc) return Error(std::move(doc.error()));
  return atomically(type, memory, [&](uint8_t* scratch) {
    Reader r{type, {}};
    return r.message(type.root(), scratch, *doc);
  });
}

std::expected<void, std::string> message_set_json(const DynamicType& type, void* memory, std::string_view path,
                                                  std::string_view json) {
  if (path.empty()) return message_from_json(type, memory, json);
  auto doc = parse(json);
  if (!doc) return Error(std::move(doc.error()));
  // Check the path on the message itself first, so its errors need no copy.
  if (auto t = find_target(type, static_cast<uint8_t*>(memory), path); !t) return Error(std::move(t.error()));
  return atomically(type, memory, [&](uint8_t* scratch) -> std::expected<void, std::string> {
    auto target = find_target(type, scratch, path);
    if (!target) return Error(std::move(target.error()));
    Reader r{type, std::string(path)};
    const FieldLayout& fl = *target->info.layout;
    if (target->element) return r.element(fl, target->at, *doc);
    return r.field(*target->info.field, fl, target->at, *doc);
  });
}

std::expected<void, std::string> copy_message(const DynamicType& type, const void* from, void* to) {
  std::memcpy(to, from, type.size());
  Copier c{type};
  c.message(type.root(), static_cast<uint8_t*>(to));
  if (c.failed) return Error("allocation failed for message copy");
  return {};
}

}  // namespace vlm
