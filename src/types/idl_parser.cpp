/*
 * Parses ROS 2 IDL text into message specifications in two passes after strip_comments has removed
 * comments and #include lines. Parser is a recursive-descent reader over a string_view cursor that
 * builds a tree of Items, and callers restore the cursor whenever an alternative fails. Flattener
 * walks that tree: it turns module paths into package names, resolves typedef names in members and
 * gathers constants from `X_Constants` modules. parse_idl finally attaches those constants to
 * struct `X` of the same package. Both passes record typedefs in document order, so a typedef
 * counts only for names that follow it.
 */
#include "types/idl_parser.hpp"

#include <map>
#include <optional>
#include <set>
#include <variant>

#include "types/text_util.hpp"

namespace vlm::idl {
namespace {

namespace bt = ast::bt;
using ast::Value;

// item() checks this before it recurses into a module, so very deep nesting ends with a fatal
// error instead of unbounded recursion.
constexpr size_t kMaxDepth = 64;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A type as written: a base type, plus the scoped path when it is a name (for typedef lookup).
struct TypeRef {
  ast::BaseType base;
  // This stays empty for built-in and string types, and then typedef lookup is skipped.
  std::vector<std::string> scoped;
};

struct Member {
  TypeRef type;
  // For a sequence this holds its bounded or unbounded kind; otherwise it holds a fixed `[n]` from
  // the declarator.
  std::optional<ast::ArrayKind> array;
  bool sequence = false;
  std::string name;
};

// One record serves all four kinds; only the fields marked for its kind are filled.
struct Item {
  enum class Kind { Module, Struct, Const, Typedef };
  Kind kind;
  std::string name;
  std::vector<Item> items;      // module
  std::vector<Member> members;  // struct
  TypeRef type;                 // const, typedef
  Value value;                  // const
  std::optional<ast::ArrayKind> array;  // typedef
};

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::string_view rest() const { return s_; }
  const std::optional<std::string>& fatal() const { return fatal_; }

  // Items until one does not parse; the position is left before it.
  std::vector<Item> items(size_t depth) {
    std::vector<Item> out;
    for (;;) {
      // A failed item may already have consumed text, so the cursor goes back and parse_idl can
      // report the rest from that point.
      auto save = s_;
      auto it = item(depth);
      // A fatal error raised in a nested module also ends the list.
      if (!it || fatal_) {
        s_ = save;
        return out;
      }
      out.push_back(std::move(*it));
    }
  }

  void ws() {
    size_t n = 0;
    while (n < s_.size() && is_ws(s_[n])) ++n;
    s_.remove_prefix(n);
  }

 private:
  std::string_view s_;
  std::optional<std::string> fatal_;
  // This is consulted only to tell a typedef named like `string__3` apart from the string
  // keywords.
  std::set<std::string, std::less<>> typedef_names_;  // declared so far

  // A typedef name at the cursor (it may begin with string or wstring, as in string__3).
  bool typedef_name_here() const {
    if (typedef_names_.empty()) return false;
    size_t n = 0;
    while (n < s_.size() && is_word(s_[n])) ++n;
    // The whole word at the cursor must match exactly, so a name that merely starts with a typedef
    // name does not count.
    return typedef_names_.contains(s_.substr(0, n));
  }

  bool starts(std::string_view p) const { return s_.starts_with(p); }

  bool sym(std::string_view p) {
    ws();
    if (!starts(p)) return false;
    s_.remove_prefix(p.size());
    return true;
  }

  bool kw(std::string_view word) {
    ws();
    // The keyword must end at a word boundary, so `modules` does not match `module`. sym() makes
    // no such check.
    if (!starts(word) || (s_.size() > word.size() && is_word(s_[word.size()]))) return false;
    s_.remove_prefix(word.size());
    return true;
  }

  std::optional<std::string> identifier_here() {
    if (s_.empty() || !(is_alpha(s_[0]) || s_[0] == '_')) return std::nullopt;
    size_t n = 1;
    while (n < s_.size() && is_word(s_[n])) ++n;
    std::string id(s_.substr(0, n));
    s_.remove_prefix(n);
    return id;
  }

  std::optional<std::string> identifier() {
    ws();
    return identifier_here();
  }

  std::optional<size_t> number() {
    ws();
    size_t n = 0, v = 0;
    while (n < s_.size() && is_digit(s_[n])) {
      size_t d = static_cast<size_t>(s_[n] - '0');
      // This stops before v * 10 + d would pass SIZE_MAX. On overflow the number fails with the
      // cursor left just after the white space.
      if (v > (SIZE_MAX - d) / 10) return std::nullopt;
      v = v * 10 + d;
      ++n;
    }
    if (n == 0) return std::nullopt;
    s_.remove_prefix(n);
    return v;
  }

  // "@" name, then optionally (after white space) a parenthesised argument list in which ")"
  // inside double-quoted strings (backslash escapes honoured) does not end the list.
  bool annotation() {
    ws();
    if (!starts("@")) return false;
    s_.remove_prefix(1);
    if (!identifier_here()) return false;
    auto after_name = s_;
    ws();
    if (!starts("(")) {
      // Without a parenthesis the white space stays in place for the next token, as in `@key long
      // x`.
      s_ = after_name;
      return true;
    }
    size_t i = 1;
    bool quoted = false;
    for (; i < s_.size(); ++i) {
      char c = s_[i];
      if (quoted) {
        if (c == '\\') {
          // The escaped character is skipped, so `"a\")"` does not end the list.
          ++i;
        } else if (c == '"') {
          quoted = false;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ')') {
        s_.remove_prefix(i + 1);
        return true;
      }
    }
    // A list with no closing ')' makes the annotation fail.
    return false;
  }

  bool annotations() {
    for (;;) {
      ws();
      if (!starts("@")) return true;
      if (!annotation()) return false;
    }
  }

  std::optional<TypeRef> scalar_type() {
    ws();
    for (auto [word, wide] : {std::pair{std::string_view("wstring"), true}, {std::string_view("string"), false}}) {
      // The string types are tried first, and a word declared as a typedef is passed over.
      // `string<5>` gives bound 5; an incomplete `<n>` is restored and the string stays unbounded.
      if (!starts(word) || typedef_name_here()) continue;
      s_.remove_prefix(word.size());
      std::optional<size_t> bound;
      auto save = s_;
      if (sym("<")) {
        bound = number();
        if (!bound || !sym(">")) {
          s_ = save;
          bound.reset();
        }
      }
      if (wide) return TypeRef{bt::WString{bound}, {}};
      return TypeRef{bt::String{bound}, {}};
    }
    // The order matters: "unsigned long long" must come before "unsigned long", and "long long"
    // before "long".
    static const std::pair<std::string_view, ast::BaseType> keywords[] = {
        {"unsigned long long", bt::Uint64{}}, {"long long", bt::Int64{}}, {"unsigned long", bt::Uint32{}},
        {"unsigned short", bt::Uint16{}},     {"double", bt::Float64{}},  {"float", bt::Float32{}},
        {"short", bt::Int16{}},               {"long", bt::Int32{}},      {"boolean", bt::Bool{}},
        {"octet", bt::Byte{}},                {"char", bt::Char{}},       {"uint8", bt::Uint8{}},
        {"int8", bt::Int8{}},                 {"uint16", bt::Uint16{}},   {"int16", bt::Int16{}},
        {"uint32", bt::Uint32{}},             {"int32", bt::Int32{}},     {"uint64", bt::Uint64{}},
        {"int64", bt::Int64{}},
    };
    for (const auto& [word, type] : keywords) {
      if (!starts(word)) continue;
      // A keyword that is only the start of a longer word, such as `doubles`, ends the keyword
      // search, and the word is read as a name.
      if (s_.size() > word.size() && is_word(s_[word.size()])) break;  // read as a scoped name
      s_.remove_prefix(word.size());
      return TypeRef{type, {}};
    }
    auto first = identifier_here();
    if (!first) return std::nullopt;
    std::vector<std::string> parts{*first};
    // A `::` with no identifier after it is left in place.
    while (starts("::")) {
      auto save = s_;
      s_.remove_prefix(2);
      auto next = identifier_here();
      if (!next) {
        s_ = save;
        break;
      }
      parts.push_back(*next);
    }
    bt::Named named;
    named.name = parts.back();
    std::string pkg;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      // Scope parts other than msg, srv and action form the package. `geometry_msgs::msg::Point`
      // gives package geometry_msgs and name Point, while a plain `Point` leaves the package
      // unset.
      if (parts[i] == "msg" || parts[i] == "srv" || parts[i] == "action") continue;
      if (!pkg.empty()) pkg += "/";
      pkg += parts[i];
      named.package = pkg;
    }
    return TypeRef{std::move(named), std::move(parts)};
  }

  std::optional<Member> member() {
    if (!annotations()) return std::nullopt;
    Member proto;
    // `sequence<T>` is unbounded, and `sequence<T, N>` has bound N.
    if (kw("sequence")) {
      if (!sym("<")) return std::nullopt;
      auto t = scalar_type();
      if (!t) return std::nullopt;
      proto.type = std::move(*t);
      proto.array = ast::ArrayKind::unbounded();
      if (sym(",")) {
        auto n = number();
        if (!n) return std::nullopt;
        proto.array = ast::ArrayKind::bounded(*n);
      }
      if (!sym(">")) return std::nullopt;
      proto.sequence = true;
    } else {
      auto t = scalar_type();
      if (!t) return std::nullopt;
      proto.type = std::move(*t);
    }
    return proto;
  }

  // A member line: one Member per declarator.
  std::optional<std::vector<Member>> member_line() {
    auto proto = member();
    if (!proto) return std::nullopt;
    std::vector<Member> out;
    do {
      auto name = identifier();
      if (!name) return std::nullopt;
      // The type is copied for each declarator, so `double x, y;` gives two Members.
      Member m = *proto;
      m.name = std::move(*name);
      auto save = s_;
      if (sym("[")) {
        auto n = number();
        if (!n || !sym("]")) return std::nullopt;
        if (!m.sequence) m.array = ast::ArrayKind::fixed(*n);
      } else {
        s_ = save;
      }
      out.push_back(std::move(m));
    } while (sym(","));
    if (!sym(";")) return std::nullopt;
    return out;
  }

  std::optional<Value> float_value() {
    ws();
    size_t i = 0;
    // This accepts an optional sign, whole or fractional digits (at least one in all) and an
    // exponent that must have digits. `.5`, `1.` and `-2e3` parse; `1e` fails.
    if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
    size_t d0 = i;
    while (i < s_.size() && is_digit(s_[i])) ++i;
    size_t whole = i - d0;
    size_t frac = 0;
    if (i < s_.size() && s_[i] == '.') {
      ++i;
      size_t f0 = i;
      while (i < s_.size() && is_digit(s_[i])) ++i;
      frac = i - f0;
    }
    if (whole == 0 && frac == 0) return std::nullopt;
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      size_t j = i + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      size_t e0 = j;
      while (j < s_.size() && is_digit(s_[j])) ++j;
      if (j == e0) return std::nullopt;
      i = j;
    }
    std::string text(s_.substr(0, i));
    s_.remove_prefix(i);
    return Value::of_float(text_util::parse_double(text));
  }

  std::optional<Value> int_value() {
    ws();
    size_t i = 0;
    bool neg = false;
    if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) neg = s_[i++] == '-';
    using U = unsigned __int128;
    // The limit on the magnitude is 2^127 - 1 for a positive value and 2^127 for a negative one,
    // which is the range of __int128.
    const U limit = (static_cast<U>(1) << 127) - (neg ? 0 : 1);
    U v = 0;
    size_t d0 = i;
    for (; i < s_.size() && is_digit(s_[i]); ++i) {
      U d = static_cast<U>(s_[i] - '0');
      if (v > (limit - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
    if (i == d0) return std::nullopt;
    s_.remove_prefix(i);
    // The unsigned magnitude is negated before the cast, so a magnitude of 2^127 becomes the
    // smallest __int128.
    return Value::of_int(neg ? static_cast<__int128>(-v) : static_cast<__int128>(v));
  }

  std::optional<Value> const_value(const ast::BaseType& type) {
    switch (ast::kind_of(type)) {
      case ast::BaseKind::Float32:
      case ast::BaseKind::Float64:
        return float_value();
      case ast::BaseKind::String:
      case ast::BaseKind::WString: {
        ws();
        if (!starts("\"")) return std::nullopt;
        // The text between the first two quotes is taken exactly as written, with no escape
        // processing.
        size_t close = s_.find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string text(s_.substr(1, close - 1));
        s_.remove_prefix(close + 1);
        return Value::of_text(std::move(text));
      }
      case ast::BaseKind::Bool:
        ws();
        // Only these four spellings are accepted.
        for (auto [word, b] : {std::pair{std::string_view("TRUE"), true}, {"true", true}, {"FALSE", false}, {"false", false}}) {
          if (starts(word)) {
            s_.remove_prefix(word.size());
            return Value::of_bool(b);
          }
        }
        return std::nullopt;
      default:
        // Every other base kind, named types included, is read as an integer.
        return int_value();
    }
  }

  std::optional<Item> item(size_t depth) {
    if (!annotations()) return std::nullopt;
    Item it;
    if (kw("module")) {
      if (depth >= kMaxDepth) {
        fatal_ = "modules nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return std::nullopt;
      }
      auto name = identifier();
      if (!name || !sym("{")) return std::nullopt;
      it.kind = Item::Kind::Module;
      it.name = std::move(*name);
      it.items = items(depth + 1);
      // fatal_ is checked first so that a nested failure goes up as such and is not reported as a
      // missing "}".
      if (fatal_ || !sym("}") || !sym(";")) return std::nullopt;
      return it;
    }
    if (kw("struct")) {
      auto name = identifier();
      if (!name || !sym("{")) return std::nullopt;
      it.kind = Item::Kind::Struct;
      it.name = std::move(*name);
      // Members are read until a line fails, and the cursor then goes back. If that line is not
      // the closing "};", the struct fails and parse_idl reports unexpected text at it.
      for (;;) {
        auto save = s_;
        auto line = member_line();
        if (!line) {
          s_ = save;
          break;
        }
        std::move(line->begin(), line->end(), std::back_inserter(it.members));
      }
      if (!sym("}") || !sym(";")) return std::nullopt;
      return it;
    }
    if (kw("const")) {
      auto type = scalar_type();
      if (!type) return std::nullopt;
      auto name = identifier();
      if (!name || !sym("=")) return std::nullopt;
      auto value = const_value(type->base);
      if (!value || !sym(";")) return std::nullopt;
      it.kind = Item::Kind::Const;
      it.type = std::move(*type);
      it.name = std::move(*name);
      it.value = std::move(*value);
      return it;
    }
    if (kw("typedef")) {
      auto type = scalar_type();
      if (!type) return std::nullopt;
      auto name = identifier();
      if (!name) return std::nullopt;
      auto save = s_;
      if (sym("[")) {
        auto n = number();
        if (!n || !sym("]")) return std::nullopt;
        it.array = ast::ArrayKind::fixed(*n);
      } else {
        s_ = save;
      }
      if (!sym(";")) return std::nullopt;
      it.kind = Item::Kind::Typedef;
      // The name is recorded while parsing, so later types that start with string or wstring can
      // be told apart from it.
      typedef_names_.insert(*name);
      it.type = std::move(*type);
      it.name = std::move(*name);
      return it;
    }
    return std::nullopt;
  }
};

// This is the resolved target of a typedef: a base type with at most one fixed dimension.
struct Typedef {
  ast::BaseType base;
  std::optional<ast::ArrayKind> array;
};

// These are the constants from module `X_Constants`, meant for struct X of the same package.
struct ConstGroup {
  MsgId id;
  std::vector<ast::Constant> constants;
};

class Flattener {
 public:
  ast::MessagePairs messages;
  std::vector<ConstGroup> groups;
  std::optional<std::string> error;

  // `path` is the current stack of modules; it is pushed and popped around each nested module.
  void run(const std::vector<Item>& items, std::vector<std::string>& path) {
    const std::string package = package_of(path);
    for (const auto& it : items) {
      if (error) return;
      switch (it.kind) {
        case Item::Kind::Module:
          if (it.name.ends_with("_Constants")) {
            // 10 is the length of "_Constants": `Foo_Constants` in package p gives MsgId{p, Foo}.
            // Only Const items inside it are kept.
            ConstGroup g{MsgId{package, it.name.substr(0, it.name.size() - 10)}, {}};
            for (const auto& c : it.items)
              if (c.kind == Item::Kind::Const) g.constants.push_back({c.type.base, c.name, c.value});
            groups.push_back(std::move(g));
          } else {
            path.push_back(it.name);
            run(it.items, path);
            path.pop_back();
          }
          break;
        case Item::Kind::Struct: {
          ast::MessageSpec spec;
          for (const auto& m : it.members) {
            auto field = member_field(m, path);
            if (!field) return;
            spec.fields.push_back(std::move(*field));
          }
          messages.emplace_back(MsgId{package, it.name}, std::move(spec));
          break;
        }
        case Item::Kind::Typedef: {
          Typedef td{it.type.base, it.array};
          // A typedef of a typedef is resolved at once, so stored entries refer to base types
          // only. Two array dimensions together are rejected.
          if (const Typedef* inner = lookup(it.type, path)) {
            if (inner->array && it.array) {
              error = "typedef `" + it.name + "` has more than one array dimension";
              return;
            }
            td = Typedef{inner->base, inner->array ? inner->array : it.array};
          }
          auto key = path;
          key.push_back(it.name);
          // The key is the full scope path plus the name, and a repeated name replaces the earlier
          // entry.
          typedefs_[std::move(key)] = std::move(td);
          break;
        }
        case Item::Kind::Const:
          // Constants outside an `_Constants` module are dropped.
          break;
      }
    }
  }

 private:
  std::map<std::vector<std::string>, Typedef> typedefs_;

  static std::string package_of(const std::vector<std::string>& path) {
    std::string pkg;
    for (const auto& p : path) {
      if (p == "msg" || p == "srv" || p == "action") continue;
      if (!pkg.empty()) pkg += "/";
      pkg += p;
    }
    return pkg;
  }

  // A typedef the scoped name refers to, looked up from the innermost scope outwards.
  const Typedef* lookup(const TypeRef& type, const std::vector<std::string>& path) const {
    if (type.scoped.empty() || typedefs_.empty()) return nullptr;
    // k runs from path.size() down to 0. For path [pkg, msg] and name T, the keys tried are
    // pkg::msg::T, then pkg::T, then T.
    for (size_t k = path.size() + 1; k-- > 0;) {
      std::vector<std::string> key(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(k));
      key.insert(key.end(), type.scoped.begin(), type.scoped.end());
      if (auto it = typedefs_.find(key); it != typedefs_.end()) return &it->second;
    }
    return nullptr;
  }

  std::optional<ast::Field> member_field(const Member& m, const std::vector<std::string>& path) {
    ast::Field f{{m.type.base, m.array}, m.name, std::nullopt};
    if (const Typedef* td = lookup(m.type, path)) {
      if (td->array && m.array) {
        error = "member `" + m.name + "` has more than one array dimension";
        return std::nullopt;
      }
      f.type.base = td->base;
      // The member keeps its own array kind unless the typedef brings one.
      if (td->array) f.type.array = td->array;
    }
    return f;
  }
};

}  // namespace

std::string strip_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool line_start = true;  // only spaces and tabs since the last line feed
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      // Quoted text is copied unchanged; a backslash escapes the next character.
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      // An unterminated quote copies up to the end of the text. The min keeps an escape at the
      // very end from running past it.
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
      line_start = false;
      continue;
    }
    if (text.substr(i).starts_with("//")) {
      size_t nl = text.find('\n', i);
      // The line feed itself is kept.
      i = nl == std::string_view::npos ? text.size() : nl;
      continue;
    }
    if (text.substr(i).starts_with("/*")) {
      size_t end = text.find("*/", i + 2);
      // An unterminated block comment drops everything after it.
      i = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    if (line_start && text.substr(i).starts_with("#include") &&
        (i + 8 == text.size() || text[i + 8] == ' ' || text[i + 8] == '\t' || text[i + 8] == '"' || text[i + 8] == '<')) {
      size_t nl = text.find('\n', i);
      i = nl == std::string_view::npos ? text.size() : nl;
      continue;
    }
    if (c == '\n')
      line_start = true;
    else if (c != ' ' && c != '\t')
      line_start = false;
    out.push_back(c);
    ++i;
  }
  return out;
}

std::expected<ast::MessagePairs, parser::ParseError> parse_idl(std::string_view text) {
  const std::string clean = strip_comments(text);
  Parser p(clean);
  std::vector<Item> items = p.items(0);
  if (p.fatal()) return std::unexpected(parser::ParseError{0, "IDL parse error: " + *p.fatal(), ""});
  p.ws();
  // Text left after the last item that parsed is reported with the start of that text as context.
  if (!p.rest().empty()) {
    return std::unexpected(
        parser::ParseError{0, "unexpected IDL near here", std::string(text_util::first_chars(p.rest(), 40))});
  }
  Flattener f;
  std::vector<std::string> path;
  f.run(items, path);
  if (f.error) return std::unexpected(parser::ParseError{0, "IDL parse error: " + *f.error, ""});
  // Each group goes to the first struct with the same id; a group with no such struct is dropped.
  for (auto& g : f.groups) {
    for (auto& [id, spec] : f.messages) {
      if (id == g.id) {
        spec.constants = std::move(g.constants);
        break;
      }
    }
  }
  // Every message keeps the whole input, comments included, as its source.
  for (auto& [id, spec] : f.messages) spec.source.idl = std::string(text);
  return std::move(f.messages);
}

}  // namespace vlm::idl
