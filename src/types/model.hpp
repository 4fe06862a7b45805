// The two models of interface definitions: what one definition text says (vlm::ast) and the
// closed, ordered set of resolved messages (vlm::ir). Plain values; copies are deep.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vlm {

// A message identity. Ordered by package, then name, each compared bytewise.
struct MsgId {
  std::string package;
  std::string name;

  MsgId() = default;
  MsgId(std::string pkg, std::string nm) : package(std::move(pkg)), name(std::move(nm)) {}

  // "package/name"
  std::string text() const { return package + "/" + name; }

  friend bool operator==(const MsgId&, const MsgId&) = default;
  friend std::strong_ordering operator<=>(const MsgId& a, const MsgId& b) {
    if (auto c = a.package.compare(b.package); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = a.name.compare(b.name); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return std::strong_ordering::equal;
  }
};

// The texts a message was read from, comments included: its .msg text (or its part of a .srv or
// .action text) and the IDL text of the file declaring it. Where a definition came from, not what it
// says: equality of definitions leaves it out.
struct SourceTexts {
  std::optional<std::string> msg;
  std::optional<std::string> idl;
  friend bool operator==(const SourceTexts&, const SourceTexts&) = default;
};

namespace ast {

using vlm::MsgId;

// Alternatives of BaseType, in variant order.
namespace bt {
struct Bool { friend bool operator==(Bool, Bool) = default; };
struct Byte { friend bool operator==(Byte, Byte) = default; };
struct Char { friend bool operator==(Char, Char) = default; };
struct Float32 { friend bool operator==(Float32, Float32) = default; };
struct Float64 { friend bool operator==(Float64, Float64) = default; };
struct Int8 { friend bool operator==(Int8, Int8) = default; };
struct Uint8 { friend bool operator==(Uint8, Uint8) = default; };
struct Int16 { friend bool operator==(Int16, Int16) = default; };
struct Uint16 { friend bool operator==(Uint16, Uint16) = default; };
struct Int32 { friend bool operator==(Int32, Int32) = default; };
struct Uint32 { friend bool operator==(Uint32, Uint32) = default; };
struct Int64 { friend bool operator==(Int64, Int64) = default; };
struct Uint64 { friend bool operator==(Uint64, Uint64) = default; };
struct String {
  std::optional<size_t> bound;
  friend bool operator==(const String&, const String&) = default;
};
struct WString {
  std::optional<size_t> bound;
  friend bool operator==(const WString&, const WString&) = default;
};
// A reference: Name, pkg/Name or pkg/msg/Name (package then "pkg/msg").
struct Named {
  std::optional<std::string> package;
  std::string name;
  friend bool operator==(const Named&, const Named&) = default;
};
struct Time { friend bool operator==(Time, Time) = default; };
struct Duration { friend bool operator==(Duration, Duration) = default; };
}  // namespace bt

using BaseType = std::variant<bt::Bool, bt::Byte, bt::Char, bt::Float32, bt::Float64, bt::Int8, bt::Uint8,
                              bt::Int16, bt::Uint16, bt::Int32, bt::Uint32, bt::Int64, bt::Uint64, bt::String,
                              bt::WString, bt::Named, bt::Time, bt::Duration>;

// Variant indices of BaseType.
enum class BaseKind : uint8_t {
  Bool, Byte, Char, Float32, Float64, Int8, Uint8, Int16, Uint16, Int32, Uint32, Int64, Uint64,
  String, WString, Named, Time, Duration
};
inline BaseKind kind_of(const BaseType& t) { return static_cast<BaseKind>(t.index()); }
// True for the thirteen primitives (bool .. uint64).
inline bool is_primitive(const BaseType& t) { return t.index() <= static_cast<size_t>(BaseKind::Uint64); }

// Array suffix: [N], [<=N] or [].
struct ArrayKind {
  enum class Kind : uint8_t { Fixed, Bounded, Unbounded };
  Kind kind = Kind::Unbounded;
  size_t size = 0;  // N for Fixed and Bounded

  static ArrayKind fixed(size_t n) { return {Kind::Fixed, n}; }
  static ArrayKind bounded(size_t n) { return {Kind::Bounded, n}; }
  static ArrayKind unbounded() { return {Kind::Unbounded, 0}; }
  friend bool operator==(const ArrayKind&, const ArrayKind&) = default;
};

struct FieldType {
  BaseType base;
  std::optional<ArrayKind> array;
  friend bool operator==(const FieldType&, const FieldType&) = default;
};

// A literal. Int is signed 128-bit so every integer literal fits.
struct Value {
  enum class Kind : uint8_t { Bool, Int, Float, Text, Array };
  using List = std::vector<Value>;
  std::variant<bool, __int128, double, std::string, List> v;

  static Value of_bool(bool b) { return Value{b}; }
  static Value of_int(__int128 i) { return Value{i}; }
  static Value of_float(double d) { return Value{d}; }
  static Value of_text(std::string s) { return Value{std::move(s)}; }
  static Value of_array(List l) { return Value{std::move(l)}; }

  Kind kind() const { return static_cast<Kind>(v.index()); }
  bool is_bool() const { return v.index() == 0; }
  bool is_int() const { return v.index() == 1; }
  bool is_float() const { return v.index() == 2; }
  bool is_text() const { return v.index() == 3; }
  bool is_array() const { return v.index() == 4; }
  bool as_bool() const { return std::get<0>(v); }
  __int128 as_int() const { return std::get<1>(v); }
  double as_float() const { return std::get<2>(v); }
  const std::string& as_text() const { return std::get<3>(v); }
  const List& as_array() const { return std::get<4>(v); }

  friend bool operator==(const Value& a, const Value& b) { return a.v == b.v; }
};

struct Field {
  FieldType type;
  std::string name;
  std::optional<Value> default_value;
  friend bool operator==(const Field&, const Field&) = default;
};

// An array suffix on a constant only makes its literal an array; it is not kept.
struct Constant {
  BaseType type;
  std::string name;
  Value value;
  friend bool operator==(const Constant&, const Constant&) = default;
};

struct MessageSpec {
  std::vector<Constant> constants;
  std::vector<Field> fields;
  SourceTexts source = {};
  friend bool operator==(const MessageSpec& a, const MessageSpec& b) {
    return a.constants == b.constants && a.fields == b.fields;
  }
};

struct ServiceSpec {
  MessageSpec request;
  MessageSpec response;
  friend bool operator==(const ServiceSpec&, const ServiceSpec&) = default;
};

struct ActionSpec {
  MessageSpec goal;
  MessageSpec result;
  MessageSpec feedback;
  friend bool operator==(const ActionSpec&, const ActionSpec&) = default;
};

// What a definition file contributes: (identity, definition) pairs.
using MessagePair = std::pair<MsgId, MessageSpec>;
using MessagePairs = std::vector<MessagePair>;

}  // namespace ast

namespace ir {

using vlm::MsgId;

// Resolved primitive kinds; the index order is used by layout tables.
enum class PrimKind : uint8_t { Bool, Byte, Char, Int8, Uint8, Int16, Uint16, Int32, Uint32, Int64, Uint64, Float32, Float64 };
inline constexpr size_t kPrimKindCount = 13;

// string (wide = false) or wstring (wide = true); held and encoded alike.
struct Text {
  std::optional<size_t> bound;
  bool wide = false;
  friend bool operator==(const Text&, const Text&) = default;
};

// Prim, Text or Message (the MsgId of a message of the same program).
using ElementType = std::variant<PrimKind, Text, MsgId>;

struct Single {
  ElementType element;
  friend bool operator==(const Single&, const Single&) = default;
};
struct Array {
  ElementType element;
  size_t length = 0;
  friend bool operator==(const Array&, const Array&) = default;
};
struct Sequence {
  ElementType element;
  std::optional<size_t> bound;
  friend bool operator==(const Sequence&, const Sequence&) = default;
};

using ResolvedType = std::variant<Single, Array, Sequence>;

inline const ElementType& element_of(const ResolvedType& t) {
  return std::visit([](const auto& x) -> const ElementType& { return x.element; }, t);
}
// The nested message of an element, or null.
inline const MsgId* message_of(const ElementType& e) { return std::get_if<MsgId>(&e); }

struct ResolvedField {
  ResolvedType type;
  std::optional<ast::Value> default_value;
  std::string name;
  friend bool operator==(const ResolvedField&, const ResolvedField&) = default;
};

// String and wstring constants have no primitive kind.
struct ResolvedConstant {
  ast::Value value;
  std::string name;
  std::optional<PrimKind> prim;
  friend bool operator==(const ResolvedConstant&, const ResolvedConstant&) = default;
};

struct Message {
  MsgId id;
  std::vector<ResolvedConstant> constants;
  std::vector<ResolvedField> fields;
  SourceTexts source = {};
  friend bool operator==(const Message& a, const Message& b) {
    return a.id == b.id && a.constants == b.constants && a.fields == b.fields;
  }
};

// Every message after all messages it holds by value.
struct Program {
  std::vector<Message> messages;

  const Message* find(const MsgId& id) const {
    for (const auto& m : messages)
      if (m.id == id) return &m;
    return nullptr;
  }
  friend bool operator==(const Program&, const Program&) = default;
};

}  // namespace ir
}  // namespace vlm
