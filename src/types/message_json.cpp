#include "types/message_json.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

// RapidJSON: tells int64, uint64 and double numbers apart exactly, reports the byte offset of an
// error, and parses iteratively (deep nesting cannot exhaust the stack).
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "types/dynamic_plan.hpp"
#include "types/field_path.hpp"
#include "types/json_values.hpp"
#include "types/resolve.hpp"
#include "types/type_names.hpp"
#include "util/float_text.hpp"
#include "util/json_write.hpp"
#include "util/utf8.hpp"

namespace vlm {

namespace {

using ir::PrimKind;
using Json = rapidjson::Value;
using Error = std::unexpected<std::string>;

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

}  // namespace

// ---- Per-type tables ----

namespace detail {

inline constexpr uint32_t kNoMessage = UINT32_MAX;

enum class JsonElem : uint8_t { prim, text, msg };

// One field with everything the JSON codec needs, nested messages resolved to indexes.
struct JsonField {
  std::string name;
  std::string key;  // ,"name":
  json_values::KeyProbe probe;  // for comparing keys in the streaming reader
  Multiplicity multiplicity = Multiplicity::scalar;
  JsonElem elem = JsonElem::prim;
  PrimKind prim = PrimKind::Bool;
  ir::Text text;
  uint32_t msg = kNoMessage;  // in JsonPlan::messages; kNoMessage when absent from the type
  MsgId msg_id;
  size_t offset = 0, array_len = 0, elem_size = 0, elem_align = 1;
  std::optional<size_t> seq_bound;
};

struct JsonMessage {
  MsgId id;
  std::vector<JsonField> fields;
  bool found = false;             // definition and layout present
  bool placeholder_only = false;  // the placeholder member of an empty definition
  bool flat = false;              // owns nothing, nested messages included: copied with its block
  // Defaults: the initialised block with its text records emptied, and the texts to store into
  // it; empty `image` when the defaults hold a non-empty sequence (initialised the long way).
  std::vector<uint8_t> image;
  std::vector<std::pair<size_t, std::string>> default_texts;
};

struct JsonPlan {
  mutable std::atomic<size_t> holders{1};  // slots of the type and its copies
  std::vector<JsonMessage> messages;
  std::map<MsgId, uint32_t> index;
  uint32_t root = kNoMessage;
  mutable std::atomic<size_t> last_json_size{0};  // to reserve the next text in one go

  uint32_t find(const MsgId& id) const {
    auto it = index.find(id);
    return it == index.end() ? kNoMessage : it->second;
  }
};

const JsonPlan* JsonPlanSlot::share(const JsonPlan* plan) noexcept {
  if (plan) plan->holders.fetch_add(1, std::memory_order_relaxed);
  return plan;
}

void JsonPlanSlot::reset(const JsonPlan* next) noexcept {
  const JsonPlan* old = plan_.exchange(next);
  if (old && old->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete old;
}

}  // namespace detail

namespace {

using detail::JsonElem;
using detail::JsonField;
using detail::JsonMessage;
using detail::JsonPlan;
using detail::kNoMessage;

// Collects the text records of message `m` at `base` (fixed arrays and nested messages included);
// false when a sequence holds elements.
bool collect_defaults(const JsonPlan& plan, uint32_t m, const uint8_t* block, size_t base, JsonMessage& into) {
  for (const JsonField& f : plan.messages[m].fields) {
    size_t n = f.multiplicity == Multiplicity::array ? f.array_len : 1;
    for (size_t j = 0; j < n; ++j) {
      size_t at = base + f.offset + j * f.elem_size;
      if (f.multiplicity == Multiplicity::sequence) {
        if (reinterpret_cast<const RosSeq*>(block + at)->size != 0) return false;
      } else if (f.elem == JsonElem::text) {
        const auto* rec = reinterpret_cast<const RosText*>(block + at);
        into.default_texts.emplace_back(at, rec->data ? std::string(rec->data, rec->size) : std::string());
        std::memset(into.image.data() + at, 0, sizeof(RosText));
      } else if (f.elem == JsonElem::msg && f.msg != kNoMessage) {
        if (!collect_defaults(plan, f.msg, block, at, into)) return false;
      }
    }
  }
  return true;
}

void mark_flat(JsonPlan& plan) {
  for (JsonMessage& jm : plan.messages)
    jm.flat = jm.found && std::all_of(jm.fields.begin(), jm.fields.end(), [](const JsonField& f) {
                return f.multiplicity != Multiplicity::sequence && f.elem != JsonElem::text;
              });
  for (bool changed = true; changed;) {
    changed = false;
    for (JsonMessage& jm : plan.messages) {
      if (!jm.flat) continue;
      for (const JsonField& f : jm.fields)
        if (f.elem == JsonElem::msg && (f.msg == kNoMessage || !plan.messages[f.msg].flat)) {
          jm.flat = false;
          changed = true;
          break;
        }
    }
  }
}

std::unique_ptr<JsonPlan> build_plan(const DynamicType& t) {
  auto plan = std::make_unique<JsonPlan>();
  for (const auto& [id, layout] : t.layouts()) {
    plan->index.emplace(id, static_cast<uint32_t>(plan->messages.size()));
    plan->messages.emplace_back().id = id;
  }
  for (JsonMessage& jm : plan->messages) {
    auto it = t.messages().find(jm.id);
    const TypeLayout* tl = t.message_layout(jm.id);
    if (it == t.messages().end() || !tl) continue;
    const ir::Message& msg = it->second;
    jm.found = true;
    jm.placeholder_only = placeholder_only(msg);
    for (size_t i = 0; i < tl->fields.size() && i < msg.fields.size(); ++i) {
      const FieldLayout& fl = tl->fields[i];
      JsonField& f = jm.fields.emplace_back();
      f.name = fl.name;
      f.key = ",\"" + fl.name + "\":";
      f.probe = json_values::KeyProbe(fl.name);
      f.multiplicity = fl.multiplicity;
      f.offset = fl.offset;
      f.array_len = fl.array_len;
      f.elem_size = fl.elem_size;
      f.elem_align = fl.elem_align;
      if (const auto* p = std::get_if<PrimKind>(&fl.element)) {
        f.prim = *p;
      } else if (const auto* text = std::get_if<ir::Text>(&fl.element)) {
        f.elem = JsonElem::text;
        f.text = *text;
      } else {
        f.elem = JsonElem::msg;
        f.msg_id = std::get<MsgId>(fl.element);
        f.msg = plan->find(f.msg_id);
      }
      if (const auto* seq = std::get_if<ir::Sequence>(&msg.fields[i].type)) f.seq_bound = seq->bound;
    }
  }
  plan->root = plan->find(t.root());
  mark_flat(*plan);
  // Default images, where the defaults own nothing but texts.
  for (uint32_t m = 0; m < plan->messages.size(); ++m) {
    JsonMessage& jm = plan->messages[m];
    const TypeLayout* tl = t.message_layout(jm.id);
    if (!jm.found || !tl || tl->size == 0) continue;
    std::vector<uint8_t> block(tl->size);
    bool ok = static_cast<bool>(t.init_message(jm.id, block.data()));
    jm.image = block;
    if (!ok || !collect_defaults(*plan, m, block.data(), 0, jm)) {
      jm.image.clear();
      jm.default_texts.clear();
    }
    t.fini_message(jm.id, block.data());
  }
  return plan;
}

const JsonPlan& plan_of(const DynamicType& t) {
  auto& slot = t.json_plan_slot().plan();
  if (const JsonPlan* p = slot.load(std::memory_order_acquire)) return *p;
  auto made = build_plan(t);
  const JsonPlan* expected = nullptr;
  if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
  return *expected;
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

// Most bytes put_prim writes.
constexpr size_t kPrimMax = util::kShortestCharsMax;

char* put_text(char* p, std::string_view t) {
  std::memcpy(p, t.data(), t.size());
  return p + t.size();
}

template <class F>
char* put_float(char* p, F v) {
  if (std::isfinite(v)) return util::json_float_chars(p, v);
  return put_text(p, std::isnan(v) ? "\"nan\"" : v < 0 ? "\"-inf\"" : "\"inf\"");
}

template <class I>
char* put_int(char* p, I v) {
  return std::to_chars(p, p + kPrimMax, v).ptr;
}

template <PrimKind K>
char* put_prim_as(char* p, const uint8_t* at) {
  if constexpr (K == PrimKind::Bool) return put_text(p, *at ? "true" : "false");
  if constexpr (K == PrimKind::Byte || K == PrimKind::Char || K == PrimKind::Uint8) {
    std::memcpy(p, kU8Texts[*at].s, 3);
    return p + kU8Texts[*at].n;
  }
  if constexpr (K == PrimKind::Int8) return put_int(p, load<int8_t>(at));
  if constexpr (K == PrimKind::Int16) return put_int(p, load<int16_t>(at));
  if constexpr (K == PrimKind::Uint16) return put_int(p, load<uint16_t>(at));
  if constexpr (K == PrimKind::Int32) return put_int(p, load<int32_t>(at));
  if constexpr (K == PrimKind::Uint32) return put_int(p, load<uint32_t>(at));
  if constexpr (K == PrimKind::Int64) return put_int(p, load<int64_t>(at));
  if constexpr (K == PrimKind::Uint64) return put_int(p, load<uint64_t>(at));
  if constexpr (K == PrimKind::Float32) return put_float(p, load<float>(at));
  if constexpr (K == PrimKind::Float64) return put_float(p, load<double>(at));
}

// Calls f.template operator()<K>() for the kind k.
template <class F>
decltype(auto) with_kind(PrimKind k, F&& f) {
  switch (k) {
    case PrimKind::Bool: return f.template operator()<PrimKind::Bool>();
    case PrimKind::Byte: return f.template operator()<PrimKind::Byte>();
    case PrimKind::Char: return f.template operator()<PrimKind::Char>();
    case PrimKind::Int8: return f.template operator()<PrimKind::Int8>();
    case PrimKind::Uint8: return f.template operator()<PrimKind::Uint8>();
    case PrimKind::Int16: return f.template operator()<PrimKind::Int16>();
    case PrimKind::Uint16: return f.template operator()<PrimKind::Uint16>();
    case PrimKind::Int32: return f.template operator()<PrimKind::Int32>();
    case PrimKind::Uint32: return f.template operator()<PrimKind::Uint32>();
    case PrimKind::Int64: return f.template operator()<PrimKind::Int64>();
    case PrimKind::Uint64: return f.template operator()<PrimKind::Uint64>();
    case PrimKind::Float32: return f.template operator()<PrimKind::Float32>();
    case PrimKind::Float64: break;
  }
  return f.template operator()<PrimKind::Float64>();
}

char* put_prim(char* p, PrimKind k, const uint8_t* at) {
  return with_kind(k, [&]<PrimKind K>() { return put_prim_as<K>(p, at); });
}

// Elements [from, to) of a primitive array, comma-separated.
char* put_prims(char* p, PrimKind k, const uint8_t* base, size_t stride, size_t from, size_t to) {
  return with_kind(k, [&]<PrimKind K>() {
    for (size_t i = from; i < to; ++i) {
      if (i) *p++ = ',';
      p = put_prim_as<K>(p, base + i * stride);
    }
    return p;
  });
}

// Appends at most `room` bytes that `put` writes from the pointer it gets, returning the end.
template <class Put>
void append_with(std::string& out, size_t room, Put&& put) {
  const size_t used = out.size();
  out.resize_and_overwrite(used + room, [&](char* p, size_t) { return static_cast<size_t>(put(p + used) - p); });
}

template <class I>
void append_int(std::string& out, I v) {
  append_with(out, kPrimMax, [&](char* p) { return put_int(p, v); });
}

void append_text(std::string& out, const uint8_t* at) {
  const auto* rec = reinterpret_cast<const RosText*>(at);
  util::json_escape(out, rec->data && rec->size ? std::string_view(rec->data, rec->size) : std::string_view());
}

struct Writer {
  const JsonPlan& plan;
  std::string& out;
  size_t depth = 0;

  bool message(uint32_t m, const uint8_t* mem) {
    if (m == kNoMessage || !plan.messages[m].found || ++depth > detail::kMaxDepth) return false;
    const JsonMessage& jm = plan.messages[m];
    if (jm.placeholder_only || jm.fields.empty()) {
      out.append("{}");
      --depth;
      return true;
    }
    for (size_t i = 0; i < jm.fields.size(); ++i) {
      const JsonField& f = jm.fields[i];
      // f.key is ,"name": and the first field has { in place of the comma.
      const auto put_key = [&](char* p) {
        p = put_text(p, f.key);
        if (i == 0) p[-static_cast<ptrdiff_t>(f.key.size())] = '{';
        return p;
      };
      const bool last = i + 1 == jm.fields.size();
      if (f.multiplicity == Multiplicity::scalar && f.elem == JsonElem::prim) {
        append_with(out, f.key.size() + kPrimMax + 1, [&](char* p) {
          p = put_prim(put_key(p), f.prim, mem + f.offset);
          if (last) *p++ = '}';
          return p;
        });
        continue;
      }
      append_with(out, f.key.size(), put_key);
      if (!field(f, mem + f.offset)) return false;
      if (last) out.push_back('}');
    }
    --depth;
    return true;
  }

  bool field(const JsonField& f, const uint8_t* at) {
    switch (f.multiplicity) {
      case Multiplicity::scalar: return element(f, at);
      case Multiplicity::array: return elements(f, at, f.array_len);
      case Multiplicity::sequence: {
        const auto* rec = reinterpret_cast<const RosSeq*>(at);
        return elements(f, rec->size ? static_cast<const uint8_t*>(rec->data) : nullptr, rec->size);
      }
    }
    return true;
  }

  bool elements(const JsonField& f, const uint8_t* base, size_t n) {
    if (f.elem == JsonElem::prim) {
      // Primitives straight into the string, a bounded run at a time, with the brackets.
      constexpr size_t kRun = 4096;
      size_t j = 0;
      do {
        const size_t end = std::min(n, j + kRun);
        append_with(out, (end - j) * (kPrimMax + 1) + 2, [&](char* p) {
          if (j == 0) *p++ = '[';
          p = put_prims(p, f.prim, base, f.elem_size, j, end);
          if (end == n) *p++ = ']';
          return p;
        });
        j = end;
      } while (j < n);
      return true;
    }
    out.push_back('[');
    for (size_t j = 0; j < n; ++j) {
      if (j) out.push_back(',');
      if (!element(f, base + j * f.elem_size)) return false;
    }
    out.push_back(']');
    return true;
  }

  bool element(const JsonField& f, const uint8_t* at) {
    switch (f.elem) {
      case JsonElem::prim: append_with(out, kPrimMax, [&](char* p) { return put_prim(p, f.prim, at); }); return true;
      case JsonElem::text: append_text(out, at); return true;
      case JsonElem::msg: break;
    }
    return message(f.msg, at);
  }
};

std::string too_deep_text() {
  return "message nesting deeper than " + std::to_string(detail::kMaxDepth) + " levels";
}

// ---- Finalising and copying parts of message memory ----

void release_message(const JsonPlan& plan, uint32_t m, uint8_t* mem);

// Releases what the elements own (not the buffer).
void release_elements(const JsonPlan& plan, const JsonField& f, uint8_t* base, size_t n) {
  if (f.elem == JsonElem::text) {
    for (size_t j = 0; j < n; ++j) release_ros_string(reinterpret_cast<RosText*>(base + j * kRecordSize));
  } else if (f.elem == JsonElem::msg && f.msg != kNoMessage) {
    for (size_t j = 0; j < n; ++j) release_message(plan, f.msg, base + j * f.elem_size);
  }
}

void release_sequence(const JsonPlan& plan, const JsonField& f, RosSeq* rec) {
  if (rec->size) release_elements(plan, f, static_cast<uint8_t*>(rec->data), rec->size);
  if (rec->capacity != 0 && f.elem_size != 0) std::free(rec->data);
  *rec = empty_seq(f.elem_align);
}

// What DynamicType::fini_message does, through the tables.
void release_message(const JsonPlan& plan, uint32_t m, uint8_t* mem) {
  for (const JsonField& f : plan.messages[m].fields) {
    uint8_t* at = mem + f.offset;
    switch (f.multiplicity) {
      case Multiplicity::scalar: release_elements(plan, f, at, 1); break;
      case Multiplicity::array: release_elements(plan, f, at, f.array_len); break;
      case Multiplicity::sequence: release_sequence(plan, f, reinterpret_cast<RosSeq*>(at)); break;
    }
  }
}

// Stores the defaults of message `m` into zero-filled memory; on failure the memory must still
// be finalised.
std::expected<void, std::string> init_defaults(const DynamicType& t, const JsonPlan& plan, uint32_t m, uint8_t* mem) {
  const JsonMessage& jm = plan.messages[m];
  if (jm.image.empty()) {
    if (auto r = t.init_message(jm.id, mem); !r) return Error(r.error().text());
    return {};
  }
  std::memcpy(mem, jm.image.data(), jm.image.size());
  for (const auto& [at, text] : jm.default_texts)
    if (!store_ros_string(reinterpret_cast<RosText*>(mem + at), text)) return Error(std::string(kTextAllocFailed));
  return {};
}

// Deep copy after a flat copy of the block: every owned record of `to` still points into `from`
// and is replaced by a copy (by an empty record once a copy has failed).
struct Copier {
  const JsonPlan& plan;
  bool failed = false;
  size_t depth = 0;

  void message(uint32_t m, uint8_t* to) {
    if (m == kNoMessage || plan.messages[m].flat) return;
    if (++depth > detail::kMaxDepth) failed = true;
    for (const JsonField& f : plan.messages[m].fields) field(f, to + f.offset);
    --depth;
  }

  void field(const JsonField& f, uint8_t* at) {
    switch (f.multiplicity) {
      case Multiplicity::scalar: element(f, at); break;
      case Multiplicity::array:
        if (f.elem != JsonElem::prim)
          for (size_t j = 0; j < f.array_len; ++j) element(f, at + j * f.elem_size);
        break;
      case Multiplicity::sequence: sequence(f, reinterpret_cast<RosSeq*>(at)); break;
    }
  }

  void element(const JsonField& f, uint8_t* at) {
    if (f.elem == JsonElem::text) {
      auto* rec = reinterpret_cast<RosText*>(at);
      if (!rec->data) return;
      std::string_view bytes(rec->data, rec->size);
      if (failed || !store_ros_string(rec, bytes)) {
        failed = true;
        *rec = {nullptr, 0, 0};
      }
    } else if (f.elem == JsonElem::msg) {
      message(f.msg, at);
    }
  }

  void sequence(const JsonField& f, RosSeq* rec) {
    size_t n = rec->size;
    if (n == 0 || f.elem_size == 0) {
      if (n == 0) *rec = empty_seq(f.elem_align);
      else *rec = {reinterpret_cast<void*>(f.elem_align), n, n};
      return;
    }
    void* buf = failed ? nullptr : std::malloc(n * f.elem_size);
    if (!buf) {
      failed = true;
      *rec = empty_seq(f.elem_align);
      return;
    }
    std::memcpy(buf, rec->data, n * f.elem_size);
    *rec = {buf, n, n};
    if (f.elem != JsonElem::prim)
      for (size_t j = 0; j < n; ++j) element(f, static_cast<uint8_t*>(buf) + j * f.elem_size);
  }
};

// ---- Reading ----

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

// Reads JSON values through the value access A (json_values::DomValues or StreamValues).
template <class A>
struct Reader {
  using V = typename A::Value;
  using Kind = json_values::Kind;
  using Result = typename A::Result;

  const DynamicType& t;
  const JsonPlan& plan;
  std::string prefix;  // the path the reading starts at
  // The rest of the path of the value being read: member names and element indexes, made into
  // text only for a failure.
  struct Step {
    std::string_view name;
    size_t index = 0;
    bool element = false;
  };
  std::vector<Step> steps;

  std::string path() const {
    std::string out = prefix;
    for (const Step& s : steps) {
      if (s.element) {
        out.push_back('[');
        append_int(out, s.index);
        out.push_back(']');
      } else {
        if (!out.empty()) out.push_back('.');
        out.append(s.name);
      }
    }
    return out;
  }
  size_t depth = 0;

  Error fail(std::string_view what) const {
    std::string p = path();
    std::string where = p.empty() ? ros_type_name(t.root()) : util::sanitize_utf8(p);
    return Error("`" + where + "`: " + std::string(what));
  }
  Error wrong_kind(std::string_view want, Kind got) const {
    return fail("expected " + std::string(want) + ", got " + std::string(json_values::kind_text(got)));
  }

  Result message(uint32_t m, const MsgId& id, uint8_t* mem, V v) {
    if (Kind k = A::kind(v); k != Kind::object) return wrong_kind("an object", k);
    if (++depth > detail::kMaxDepth) return fail(too_deep_text());
    if (m == kNoMessage || !plan.messages[m].found) return fail("unknown message `" + id.text() + "`");
    const JsonMessage& jm = plan.messages[m];
    size_t next = 0;  // members usually come in definition order
    if constexpr (A::kPaths) steps.emplace_back();  // one step for the member being read
    auto r = A::members(v, [&](const typename A::Key& key, V value) -> Result {
      size_t i = next;
      if (i >= jm.fields.size() || !A::key_is(key, jm.fields[i])) {
        i = 0;
        while (i < jm.fields.size() && !A::key_is(key, jm.fields[i])) ++i;
      }
      if (i == jm.fields.size() || jm.placeholder_only) {
        if constexpr (A::kPaths) steps.back() = {A::key_text(key)};
        return Error(no_field_text(t.root(), path()));
      }
      if constexpr (A::kPaths) steps.back() = {jm.fields[i].name};
      next = i + 1;
      const JsonField& f = jm.fields[i];
      if (f.multiplicity == Multiplicity::scalar && read_double(f, mem + f.offset, value)) return {};
      return field(f, mem + f.offset, value);
    });
    if (!r) return r;
    if constexpr (A::kPaths) steps.pop_back();
    --depth;
    return {};
  }

  // A float64 value read at once, without the dispatch through element(): the common case, taken
  // where fields and array elements are read. False leaves the value to element().
  [[gnu::always_inline]] bool read_double(const JsonField& f, uint8_t* at, V v) {
    double d;
    if (f.elem != JsonElem::prim || f.prim != PrimKind::Float64 || !A::real(v, d)) return false;
    store(at, d);
    return true;
  }

  // Fresh elements of message type for an array or sequence field.
  Result init_elements(const JsonField& f, uint8_t* base, size_t n) {
    if (f.msg == kNoMessage) return fail(DynError::missing(f.msg_id.text()).text());
    for (size_t j = 0; j < n; ++j)
      if (auto r = init_defaults(t, plan, f.msg, base + j * f.elem_size); !r) return fail(r.error());
    return {};
  }

  Result field(const JsonField& f, uint8_t* at, V v) {
    if (f.multiplicity == Multiplicity::scalar) return element(f, at, v);
    if (Kind k = A::kind(v); k != Kind::array) return wrong_kind("an array", k);
    uint8_t* base = at;  // of the elements; null when they are not read (sized but empty)
    auto sized = [&](size_t n) -> Result {
      if (f.multiplicity == Multiplicity::array) {
        if (n != f.array_len)
          return fail("expected an array of " + std::to_string(f.array_len) + " elements, got " + std::to_string(n));
        if (f.elem != JsonElem::msg) return {};
        if (f.msg != kNoMessage) release_elements(plan, f, at, f.array_len);
        std::memset(at, 0, f.array_len * f.elem_size);
        return init_elements(f, at, f.array_len);
      }
      if (f.seq_bound && n > *f.seq_bound)
        return fail(std::to_string(n) + " elements exceed the bound " + std::to_string(*f.seq_bound));
      auto* rec = reinterpret_cast<RosSeq*>(at);
      release_sequence(plan, f, rec);
      if (n == 0) return {};
      if (f.elem_size == 0) {
        *rec = {reinterpret_cast<void*>(f.elem_align), n, n};
        base = nullptr;
        return {};
      }
      void* buf = std::calloc(n, f.elem_size);
      if (!buf) return fail(kSeqAllocFailed);
      *rec = {buf, n, n};
      base = static_cast<uint8_t*>(buf);
      return f.elem == JsonElem::msg ? init_elements(f, base, n) : Result{};
    };
    auto sized_then_step = [&](size_t n) -> Result {
      if (auto r = sized(n); !r) return r;
      if constexpr (A::kPaths) steps.push_back({{}, 0, true});  // one step for the element being read
      return {};
    };
    auto r = A::array(v, sized_then_step, [&](size_t j, V e) -> Result {
      if constexpr (A::kPaths) steps.back().index = j;
      if (!base) return {};
      uint8_t* at = base + j * f.elem_size;
      if (read_double(f, at, e)) return {};
      return element(f, at, e);
    });
    if (!r) return r;
    if constexpr (A::kPaths) steps.pop_back();
    return {};
  }

  Result element(const JsonField& f, uint8_t* at, V v) {
    switch (f.elem) {
      case JsonElem::prim: return prim(f.prim, at, v);
      case JsonElem::text: return string(f.text, reinterpret_cast<RosText*>(at), v);
      case JsonElem::msg: break;
    }
    return message(f.msg, f.msg_id, at, v);
  }

  Result string(const ir::Text& text, RosText* rec, V v) {
    std::string_view s;
    if (Kind k = A::kind(v); k != Kind::string) return wrong_kind("a string", k);
    if (!A::string(v, s)) return fail("malformed string");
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
    if (!replace_ros_string(rec, s)) return fail(kTextAllocFailed);
    return {};
  }

  Result prim(PrimKind k, uint8_t* at, V v) {
    if (k == PrimKind::Float32 || k == PrimKind::Float64) return floating(k, at, v);
    if (k == PrimKind::Bool) {
      bool b;
      if (Kind kind = A::kind(v); kind != Kind::boolean) return wrong_kind("a bool", kind);
      if (!A::boolean(v, b)) return fail("malformed bool");
      *at = b ? 1 : 0;
      return {};
    }
    json_values::Number n;
    if (!A::number(v, n)) return not_a_number(v);
    __int128 value;
    if (n.type == json_values::Number::Type::i64) {
      value = n.i;
    } else if (n.type == json_values::Number::Type::u64) {
      value = n.u;
    } else {
      if (std::trunc(n.d) != n.d) return fail(n.text() + " is not an integer (" + std::string(prim_name(k)) + ")");
      // A double at -2^63 may be a rounded integer below it: integers that fit came as int64 or uint64.
      if (!(n.d > -0x1p63 && n.d < 0x1p64)) return fail(n.text() + " is out of range for " + std::string(prim_name(k)));
      value = static_cast<__int128>(n.d);
    }
    IntRange range = range_of(k);
    if (value < range.min || value > range.max)
      return fail(n.text() + " is out of range for " + std::string(prim_name(k)));
    auto bits = static_cast<uint64_t>(static_cast<unsigned __int128>(value));
    std::memcpy(at, &bits, prim_size(k));  // little-endian: the low bytes come first
    return {};
  }

  Error not_a_number(V v) {
    Kind kind = A::kind(v);
    return kind == Kind::number ? fail("malformed number") : wrong_kind("a number", kind);
  }

  Result floating(PrimKind k, uint8_t* at, V v) {
    json_values::Number n;  // a double: only one can be out of float32's range
    if (!A::real(v, n.d)) {
      std::string_view s;
      if (A::kind(v) != Kind::string) return not_a_number(v);
      if (!A::string(v, s)) return fail("malformed string");
      if (s == "nan") n.d = std::numeric_limits<double>::quiet_NaN();
      else if (s == "inf") n.d = std::numeric_limits<double>::infinity();
      else if (s == "-inf") n.d = -std::numeric_limits<double>::infinity();
      else return fail("expected a number, \"nan\", \"inf\" or \"-inf\", got a string");
    }
    const double d = n.d;
    if (k == PrimKind::Float64) {
      store(at, d);
      return {};
    }
    float f = static_cast<float>(d);
    if (std::isinf(f) && std::isfinite(d)) return fail(n.text() + " is out of range for float32");
    store(at, f);
    return {};
  }
};

// What RapidJSON reads at the start of the number bytes `n` (after any '-'): the longest prefix
// that is a number (length 0 when it fails before converting: a fraction or an exponent without
// digits), whether it is a zero, whether it has a fraction or an exponent, and the decimal
// exponent of its first nonzero digit.
struct NumberPrefix {
  size_t length = 0;
  bool zero = true;
  bool plain = true;
  long e10 = 0;
};

NumberPrefix number_prefix(std::string_view n) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  NumberPrefix p;
  if (n.empty() || !digit(n[0])) return p;
  size_t k = 1;
  if (n[0] != '0') {
    while (k < n.size() && digit(n[k])) ++k;
    p.zero = false;
    p.e10 = static_cast<long>(k) - 1;
  }
  if (k < n.size() && n[k] == '.') {
    const size_t first = ++k;
    for (; k < n.size() && digit(n[k]); ++k)
      if (p.zero && n[k] != '0') {
        p.zero = false;
        p.e10 = -static_cast<long>(k - first + 1);
      }
    if (k == first) return {};
    p.plain = false;
  }
  if (k < n.size() && (n[k] == 'e' || n[k] == 'E')) {
    bool minus = false;
    if (++k < n.size() && (n[k] == '+' || n[k] == '-')) minus = n[k++] == '-';
    const size_t first = k;
    long e = 0;
    for (; k < n.size() && digit(n[k]); ++k) e = std::min(e * 10 + (n[k] - '0'), 1000000L);
    if (k == first) return {};
    p.plain = false;
    p.e10 += minus ? -e : e;
  }
  p.length = k;
  return p;
}

// Whether the number text rounds beyond the largest double.
bool above_max(std::string_view number) {
  double d;
  return std::from_chars(number.data(), number.data() + number.size(), d).ec == std::errc::result_out_of_range;
}

// Whether RapidJSON's 64-bit significand of the number text wraps to 0 when rounded up: its first 20
// significant digits are 18446744073709551615 (2^64 - 1) and the next is 5 or more.
bool wraps_significand(std::string_view number) {
  static constexpr std::string_view kMax = "18446744073709551615";
  size_t matched = 0;
  for (char c : number) {
    if (c == 'e' || c == 'E') break;
    if (c == '.' || (c == '0' && matched == 0)) continue;
    if (matched == kMax.size()) return c >= '5';
    if (c != kMax[matched++]) return false;
  }
  return false;
}

// The shortest text of the double nearest to the number text, as d.ddde-x (at most 23 bytes).
std::string nearest_text(std::string_view number) {
  double d = 0;
  std::from_chars(number.data(), number.data() + number.size(), d);
  char buf[32];
  const char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  std::string_view t(buf, static_cast<size_t>(end - buf));
  const size_t e = t.find('e');
  const int exponent = std::atoi(t.data() + e + 1);  // to_chars writes e+20, e-05
  return std::string(t.substr(0, e)) + "e" + std::to_string(exponent);
}

// The text that number `n` (read as `p`) is rewritten to in the working copy, "" to leave it as it
// is (see tame_numbers). A zero is rewritten only when longer than "0.0": the padding then ends the
// number, which "0e0e200" made "0.0e200" would not.
std::string tamed(const NumberPrefix& p, std::string_view n) {
  if (p.zero) return p.length > 3 && !p.plain ? "0.0" : "";
  if (p.e10 <= -325) return "0.0";
  if (p.e10 >= 309 || (p.e10 == 308 && above_max(n))) return "1e999";
  if (!wraps_significand(n)) return "";
  std::string t = nearest_text(n);
  return t.size() <= n.size() ? t : "";
}

// RapidJSON 1.1.0 converts some numbers unsafely:
//  - a zero with many fraction digits or a large exponent (0.0000000000000000000000001 without the 1,
//    0e300) through a routine that counts the leading zeros of 0, which is undefined;
//  - a number far below the smallest double (0.3238006...e-777 with many digits) or far above the
//    largest (a long fraction with a large exponent) through a table of powers of ten indexed out of
//    its bounds, and one just above the largest (94099732E301) into a negative approximation;
//  - a number whose significant digits start 18446744073709551615 and go on with 5 or more, whose
//    rounded 64-bit significand wraps to 0 (the undefined count again).
// In the working copy such zeros and tiny numbers become "0.0" padded with spaces (the same value
// and sign), huge ones "1e999" padded with spaces (the same "too big" failure at the same byte), and
// wrapping ones the shortest text of their nearest double (never longer: they have 21 digits or more).
// (A zero of three bytes, 0e5 or 0.0, is converted safely as it is.)
// The length stays, so error offsets do not move; a malformed number that starts with such a
// number (0.000+3) is rewritten the same way.
void tame_numbers(std::string& text) {
  // Bytes outside strings: 1 starts a string, 2 may start a number; kInNumber marks number bytes.
  static constexpr auto kClass = [] {
    std::array<uint8_t, 256> t{};
    t['"'] = 1;
    t['-'] = 2;
    for (int c = '0'; c <= '9'; ++c) t[c] = 2;
    return t;
  }();
  static constexpr auto kInNumber = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("0123456789.eE+-")) t[c] = true;
    return t;
  }();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  auto rewrite = [&](size_t at, size_t length, std::string_view with) {
    text.replace(at, with.size(), with);
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(at + with.size()),
              text.begin() + static_cast<std::ptrdiff_t>(at + length), ' ');
  };
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t kind = kClass[byte(i)];
    if (kind == 0) {
      ++i;
    } else if (kind == 1) {
      // To the closing quote: one that an odd number of backslashes precedes is escaped.
      for (;;) {
        const void* q = std::memchr(text.data() + i + 1, '"', n - i - 1);
        if (!q) return;
        i = static_cast<size_t>(static_cast<const char*>(q) - text.data());
        size_t backslashes = 0;
        while (text[i - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) break;
      }
      ++i;
    } else {
      const size_t start = i + (text[i] == '-' ? 1 : 0);
      size_t end = start;
      while (end < n && kInNumber[byte(end)]) ++end;
      const NumberPrefix p = number_prefix(std::string_view(text).substr(start, end - start));
      if (std::string with = tamed(p, std::string_view(text).substr(start, p.length)); !with.empty())
        rewrite(start, p.length, with);
      i = std::max(end, i + 1);
    }
  }
}

// False when tame_numbers would change nothing. Every number it rewrites holds "0.00", "0e" or "0E",
// an exponent of three digits or more, or twenty digits (a point between them allowed) (strstr is
// much quicker than the scan).
bool may_need_taming(const char* text) {
  if (std::strstr(text, "0.00") || std::strstr(text, "0e") || std::strstr(text, "0E")) return true;
  size_t run = 0;
  for (const char* p = text; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      if (++run >= 20) return true;
      continue;
    }
    if (*p == '.' && run > 0) continue;  // digits on both sides of a point count together
    if ((*p == 'e' || *p == 'E') && run > 0) {
      const char* q = p + 1 + (p[1] == '+' || p[1] == '-');
      if (q[0] >= '0' && q[0] <= '9' && q[1] >= '0' && q[1] <= '9' && q[2] >= '0' && q[2] <= '9') return true;
    }
    run = 0;
  }
  return false;
}

// A JSON text parsed in its own copy (strings decoded in place), its values in a pool that starts
// in the object itself.
class ParsedJson {
 public:
  ParsedJson() = default;
  ParsedJson(const ParsedJson&) = delete;
  ParsedJson& operator=(const ParsedJson&) = delete;

  std::expected<void, std::string> parse(std::string_view json) {
    constexpr unsigned kFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag;
    text_.assign(json);
    if (json.find('\0') == std::string_view::npos) {
      if (may_need_taming(text_.c_str())) tame_numbers(text_);
      doc_.ParseInsitu<kFlags>(text_.data());
    } else {
      tame_numbers(text_);
      doc_.Parse<kFlags>(text_.data(), text_.size());  // in place, a NUL would end the text early
    }
    if (doc_.HasParseError())
      return Error("malformed JSON at byte " + std::to_string(doc_.GetErrorOffset()) + ": " +
                   rapidjson::GetParseError_En(doc_.GetParseError()));
    return {};
  }

  const Json& root() const { return doc_; }

 private:
  alignas(8) char first_chunk_[16384];
  rapidjson::MemoryPoolAllocator<> pool_{first_chunk_, sizeof first_chunk_};
  rapidjson::Document doc_{&pool_};
  std::string text_;
};

// Where a path leads in message memory: one field (whole) or one element of an array or sequence.
struct Target {
  FieldInfo info;
  const JsonField* field = nullptr;  // the same in the tables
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
    uint32_t owner = plan_of(t).find(current);
    if (owner == kNoMessage) return Error(no_field_text(t.root(), path.substr(0, name_end)));
    size_t i = static_cast<size_t>(info->layout - t.message_layout(current)->fields.data());
    target = {*info, &plan_of(t).messages[owner].fields[i], mem + fl.offset, false};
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

// A copy of the root message for applying `object` to: texts and sequences the object replaces
// whole are left empty rather than copied.
std::expected<void, std::string> copy_for(const DynamicType& t, const void* from, uint8_t* to, const Json* object) {
  const JsonPlan& plan = plan_of(t);
  if (!object || !object->IsObject() || plan.root == kNoMessage) return copy_message(t, from, to);
  std::memcpy(to, from, t.size());
  Copier c{plan};
  c.depth = 1;  // the root's fields
  for (const JsonField& f : plan.messages[plan.root].fields) {
    uint8_t* at = to + f.offset;
    bool replaced = (f.multiplicity == Multiplicity::sequence ||
                     (f.multiplicity == Multiplicity::scalar && f.elem == JsonElem::text)) &&
                    object->FindMember(rapidjson::StringRef(f.name.data(), f.name.size())) != object->MemberEnd();
    if (!replaced) c.field(f, at);
    else if (f.multiplicity == Multiplicity::sequence) *reinterpret_cast<RosSeq*>(at) = empty_seq(f.elem_align);
    else *reinterpret_cast<RosText*>(at) = {nullptr, 0, 0};
  }
  if (c.failed) return Error("allocation failed for message copy");
  return {};
}

// Applies `apply` to a copy of the message, then moves the copy into place. With `object`, the
// JSON object `apply` applies to the whole message.
template <class F>
std::expected<void, std::string> atomically(const DynamicType& t, void* memory, F&& apply,
                                            const Json* object = nullptr) {
  auto* scratch = static_cast<uint8_t*>(t.alloc_zeroed());
  if (!scratch) return Error("allocation failed for message");
  auto r = copy_for(t, memory, scratch, object);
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

// simdjson On Demand reads a well-formed text several times faster than RapidJSON builds its
// document. Anything it refuses, and any failure of the reader, leaves the memory unchanged and
// returns false: RapidJSON then reads the text again for the exact error and its byte offset.
bool read_streaming(const DynamicType& type, void* memory, std::string_view json) noexcept {
  // Texts up to this size reuse the thread's parser and padded copy; larger ones get their own
  // for the call, so no thread keeps a buffer of the largest text it ever read.
  constexpr size_t kReused = 16 * 1024;
  try {
    thread_local simdjson::ondemand::parser reused_parser;
    thread_local std::string reused_text;
    std::optional<simdjson::ondemand::parser> own_parser;
    std::string own_text;
    const bool reuse = json.size() <= kReused;
    simdjson::ondemand::parser& parser = reuse ? reused_parser : own_parser.emplace();
    std::string& text = reuse ? reused_text : own_text;
    text.resize_and_overwrite(json.size() + simdjson::SIMDJSON_PADDING, [&](char* p, size_t) {
      if (!json.empty()) std::memcpy(p, json.data(), json.size());
      std::memset(p + json.size(), 0, simdjson::SIMDJSON_PADDING);
      return json.size() + simdjson::SIMDJSON_PADDING;
    });
    simdjson::ondemand::document doc;
    simdjson::ondemand::value root;
    if (parser.iterate(text.data(), json.size(), text.size()).get(doc) || doc.get_value().get(root)) return false;
    const JsonPlan& plan = plan_of(type);
    auto r = atomically(type, memory, [&](uint8_t* scratch) -> std::expected<void, std::string> {
      Reader<json_values::StreamValues> reader{type, plan, {}, {}};
      // Nothing may follow the object. (Failure texts of this reader are never shown.)
      if (!reader.message(plan.root, type.root(), scratch, root) ||
          doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
        return std::unexpected<std::string>(std::string());
      return {};
    });
    return r.has_value();
  } catch (...) {
    return false;  // out of memory: RapidJSON reports it
  }
}

}  // namespace

std::expected<std::string, std::string> message_to_json(const DynamicType& type, const void* memory) {
  const JsonPlan& plan = plan_of(type);
  std::string out;
  const size_t last = plan.last_json_size.load(std::memory_order_relaxed);
  out.reserve(std::max<size_t>(256, last + last / 8));
  Writer w{plan, out};
  if (!w.message(plan.root, static_cast<const uint8_t*>(memory))) return Error(too_deep_text());
  if (out.size() != last) plan.last_json_size.store(out.size(), std::memory_order_relaxed);
  return out;
}

std::expected<std::string, std::string> message_get_json(const DynamicType& type, const void* memory,
                                                         std::string_view path) {
  if (path.empty()) return message_to_json(type, memory);
  auto target = find_target(type, static_cast<uint8_t*>(const_cast<void*>(memory)), path);
  if (!target) return Error(std::move(target.error()));
  std::string out;
  Writer w{plan_of(type), out};
  const JsonField& f = *target->field;
  bool ok = target->element ? w.element(f, target->at) : w.field(f, target->at);
  if (!ok) return Error(too_deep_text());
  return out;
}

std::expected<void, std::string> message_from_json(const DynamicType& type, void* memory, std::string_view json) {
  if (read_streaming(type, memory, json)) return {};
  return detail::message_from_json_exact(type, memory, json);
}

std::expected<void, std::string> detail::message_from_json_exact(const DynamicType& type, void* memory,
                                                                 std::string_view json) {
  ParsedJson doc;
  if (auto p = doc.parse(json); !p) return p;
  const JsonPlan& plan = plan_of(type);
  return atomically(
      type, memory,
      [&](uint8_t* scratch) {
        Reader<json_values::DomValues> r{type, plan, {}, {}};
        r.steps.reserve(16);
        return r.message(plan.root, type.root(), scratch, doc.root());
      },
      &doc.root());
}

std::expected<void, std::string> message_set_json(const DynamicType& type, void* memory, std::string_view path,
                                                  std::string_view json) {
  if (path.empty()) return message_from_json(type, memory, json);
  ParsedJson doc;
  if (auto p = doc.parse(json); !p) return p;
  // Check the path on the message itself first, so its errors need no copy.
  if (auto t = find_target(type, static_cast<uint8_t*>(memory), path); !t) return Error(std::move(t.error()));
  return atomically(type, memory, [&](uint8_t* scratch) -> std::expected<void, std::string> {
    auto target = find_target(type, scratch, path);
    if (!target) return Error(std::move(target.error()));
    Reader<json_values::DomValues> r{type, plan_of(type), std::string(path), {}};
    if (target->element) return r.element(*target->field, target->at, doc.root());
    return r.field(*target->field, target->at, doc.root());
  });
}

std::expected<void, std::string> copy_message(const DynamicType& type, const void* from, void* to) {
  std::memcpy(to, from, type.size());
  const JsonPlan& plan = plan_of(type);
  Copier c{plan};
  c.message(plan.root, static_cast<uint8_t*>(to));
  if (c.failed) return Error("allocation failed for message copy");
  return {};
}

}  // namespace vlm
