/*
 * Builds type descriptions from resolved messages and hashes them into "RIHS01_" plus SHA-256 hex
 * strings. describe maps each field to a type id, capacities and a nested type name. add_messages,
 * add_service and add_action fill a DescSet keyed by type name, and add_service and add_action
 * build their entries from name suffixes alone. description_json serializes a root and every
 * description it reaches, and hash digests that exact text with OpenSSL, so any byte of the JSON
 * changes the hash. Each referenced name must be in the set, or hashing fails with that name.
 */
#include "types/type_hash.hpp"

#include <openssl/evp.h>

#include <set>
#include <variant>

#include "types/resolve.hpp"
#include "types/type_names.hpp"

namespace vlm::typehash {

namespace {

uint8_t prim_id(ir::PrimKind k) {
  using P = ir::PrimKind;
  switch (k) {
    case P::Bool: return id::kBool;
    case P::Byte: return id::kByte;
    case P::Char: return id::kUint8;  // .msg char is uint8 in the generated interfaces
    case P::Int8: return id::kInt8;
    case P::Uint8: return id::kUint8;
    case P::Int16: return id::kInt16;
    case P::Uint16: return id::kUint16;
    case P::Int32: return id::kInt32;
    case P::Uint32: return id::kUint32;
    case P::Int64: return id::kInt64;
    case P::Uint64: return id::kUint64;
    case P::Float32: return id::kFloat;
    case P::Float64: return id::kDouble;
  }
  // Reached only for values outside the enumerators.
  return 0;
}

// Descriptions built here always have a string_capacity of 0.
FieldDesc field(std::string name, uint8_t type_id, std::string nested = {}, uint64_t capacity = 0) {
  return FieldDesc{std::move(name), type_id, capacity, 0, std::move(nested)};
}

// JSON string literal, ASCII only: non-ASCII code points as \uXXXX (surrogate pairs above U+FFFF).
void put_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto u = [&](uint32_t v) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
  };
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
          if (c < 0x20) u(c);
          else out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    uint32_t cp = n == 4 ? c & 0x07 : n == 3 ? c & 0x0F : n == 2 ? c & 0x1F : 0xFFFD;
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (i + k < s.size() ? static_cast<unsigned char>(s[i + k]) & 0x3F : 0);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      u(0xD800 + (cp >> 10));
      u(0xDC00 + (cp & 0x3FF));
    } else {
      u(cp);
    }
  }
  out.push_back('"');
}

// Key order and the ", " separators are fixed text; changing either changes every hash.
void put_type(std::string& out, const TypeDesc& t) {
  out.append("{\"type_name\": ");
  put_string(out, t.type_name);
  out.append(", \"fields\": [");
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const FieldDesc& f = t.fields[i];
    if (i) out.append(", ");
    out.append("{\"name\": ");
    put_string(out, f.name);
    out.append(", \"type\": {\"type_id\": ").append(std::to_string(f.type_id));
    out.append(", \"capacity\": ").append(std::to_string(f.capacity));
    out.append(", \"string_capacity\": ").append(std::to_string(f.string_capacity));
    out.append(", \"nested_type_name\": ");
    put_string(out, f.nested_type_name);
    out.append("}}");
  }
  out.append("]}");
}

// The package and base name of "pkg/kind/Name" (empty package when the text has another shape).
std::pair<std::string_view, std::string_view> split_type(std::string_view type) {
  // Example: "pkg/srv/Add_Request" gives ("pkg", "Add_Request"); "Add" or "pkg/Add" gives empty
  // parts.
  auto first = type.find('/');
  auto last = type.rfind('/');
  if (first == std::string_view::npos || first == last) return {};
  return {type.substr(0, first), type.substr(last + 1)};
}

}  // namespace

// The element decides the base id and a collection adds its offset. Example: float64[3] gives
// kDouble + kArray with capacity 3, and a bounded string element records its bound as
// string_capacity. A message without fields gets the placeholder uint8 field, matching the member
// added to an empty structure.
TypeDesc describe(const ir::Message& message) {
  TypeDesc out;
  out.type_name = ros_type_name(message.id);
  for (const auto& f : message.fields) {
    FieldDesc d;
    d.name = f.name;
    const ir::ElementType& e = ir::element_of(f.type);
    if (const auto* p = std::get_if<ir::PrimKind>(&e)) {
      d.type_id = prim_id(*p);
    } else if (const auto* t = std::get_if<ir::Text>(&e)) {
      d.type_id = t->wide ? (t->bound ? id::kBoundedWString : id::kWString)
                          : (t->bound ? id::kBoundedString : id::kString);
      d.string_capacity = t->bound.value_or(0);
    } else {
      d.type_id = id::kNested;
      d.nested_type_name = ros_type_name(std::get<MsgId>(e));
    }
    if (const auto* a = std::get_if<ir::Array>(&f.type)) {
      d.type_id += id::kArray;
      d.capacity = a->length;
    } else if (const auto* s = std::get_if<ir::Sequence>(&f.type)) {
      d.type_id += s->bound ? id::kBoundedSequence : id::kUnboundedSequence;
      d.capacity = s->bound.value_or(0);
    }
    out.fields.push_back(std::move(d));
  }
  if (out.fields.empty()) out.fields.push_back(field(std::string(resolve::kPlaceholderField), id::kUint8));
  return out;
}

// insert_or_assign lets a later description of the same name replace an earlier one.
void add_messages(DescSet& set, const DynamicType& type) {
  for (const auto& [_, m] : type.messages()) {
    TypeDesc d = describe(m);
    std::string name = d.type_name;
    set.insert_or_assign(std::move(name), std::move(d));
  }
}

// Also writes fixed descriptions of Time and ServiceEventInfo, replacing any Time added from
// messages. The _Event type holds the request and response as nested sequences bounded to one
// element.
void add_service(DescSet& set, std::string_view service) {
  const std::string s(service);
  const std::string time = "builtin_interfaces/msg/Time", info = "service_msgs/msg/ServiceEventInfo";
  set.insert_or_assign(time, TypeDesc{time, {field("sec", id::kInt32), field("nanosec", id::kUint32)}});
  set.insert_or_assign(info, TypeDesc{info,
                                      {field("event_type", id::kUint8), field("stamp", id::kNested, time),
                                       field("client_gid", id::kUint8 + id::kArray, {}, 16),
                                       field("sequence_number", id::kInt64)}});
  set.insert_or_assign(s + "_Event", TypeDesc{s + "_Event",
                                              {field("info", id::kNested, info),
                                               field("request", id::kNested + id::kBoundedSequence, s + "_Request", 1),
                                               field("response", id::kNested + id::kBoundedSequence, s + "_Response", 1)}});
  set.insert_or_assign(s, TypeDesc{s,
                                   {field("request_message", id::kNested, s + "_Request"),
                                    field("response_message", id::kNested, s + "_Response"),
                                    field("event_message", id::kNested, s + "_Event")}});
}

// Only the two services and the action entry are added; the eight message descriptions it names
// must already be in the set, or hashing fails.
void add_action(DescSet& set, std::string_view action) {
  const std::string a(action);
  add_service(set, a + "_SendGoal");
  add_service(set, a + "_GetResult");
  set.insert_or_assign(a, TypeDesc{a,
                                   {field("goal", id::kNested, a + "_Goal"), field("result", id::kNested, a + "_Result"),
                                    field("feedback", id::kNested, a + "_Feedback"),
                                    field("send_goal_service", id::kNested, a + "_SendGoal"),
                                    field("get_result_service", id::kNested, a + "_GetResult"),
                                    field("feedback_message", id::kNested, a + "_FeedbackMessage")}});
}

// The error is the name that is missing, either the root or a referenced type. refs orders
// referenced names alphabetically regardless of discovery order; its views point at map keys,
// which stay valid while the set is unchanged. The root is left out of refs even when it refers to
// itself.
std::expected<std::string, std::string> description_json(const DescSet& set, std::string_view type_name) {
  auto root = set.find(type_name);
  if (root == set.end()) return std::unexpected(std::string(type_name));
  std::set<std::string_view> refs;
  std::vector<const TypeDesc*> work{&root->second};
  while (!work.empty()) {
    const TypeDesc* t = work.back();
    work.pop_back();
    for (const auto& f : t->fields) {
      if (f.nested_type_name.empty() || f.nested_type_name == type_name || refs.contains(f.nested_type_name)) continue;
      auto it = set.find(f.nested_type_name);
      if (it == set.end()) return std::unexpected(f.nested_type_name);
      refs.insert(it->first);
      work.push_back(&it->second);
    }
  }
  std::string out = "{\"type_description\": ";
  put_type(out, root->second);
  out.append(", \"referenced_type_descriptions\": [");
  bool first = true;
  for (std::string_view r : refs) {
    if (!first) out.append(", ");
    first = false;
    put_type(out, set.find(r)->second);
  }
  out.append("]}");
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty result signals failure to hash.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::expected<std::string, std::string> hash(const DescSet& set, std::string_view type_name) {
  auto json = description_json(set, type_name);
  if (!json) return std::unexpected("type " + json.error() + " is not described");
  std::string hex = sha256_hex(*json);
  if (hex.empty()) return std::unexpected(std::string("SHA-256 failed"));
  return "RIHS01_" + hex;
}

std::expected<std::string, std::string> type_hash(const DynamicType& type) {
  DescSet set;
  add_messages(set, type);
  return hash(set, ros_type_name(type.root()));
}

std::expected<std::string, std::string> service_hash(const DynamicType& request, const DynamicType& response) {
  std::string req = ros_type_name(request.root()), resp = ros_type_name(response.root());
  // Example: pkg/srv/Add_Request with pkg/srv/Add_Response passes and names the service
  // pkg/srv/Add; 8 is the length of "_Request".
  if (split_type(req).first.empty() || !req.ends_with("_Request") || resp != req.substr(0, req.size() - 8) + "_Response")
    return std::unexpected("types " + req + " and " + resp + " are not the request and response of one service");
  DescSet set;
  add_messages(set, request);
  add_messages(set, response);
  std::string service = req.substr(0, req.size() - 8);
  add_service(set, service);
  return hash(set, service);
}

}  // namespace vlm::typehash
