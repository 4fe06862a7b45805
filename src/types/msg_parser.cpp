/*
 * Parses message, service and action definition texts into specs, one line at a time. A Cursor
 * over a single comment-free, trimmed line is passed through small parsers for the base type,
 * array suffix, field name and literal. line_item combines them into a field or constant plus any
 * leftover text. parse_numbered_lines collects those items into a spec and stops at the first bad
 * line. parse_message numbers a whole text directly, while parse_service and parse_action first
 * split it at "---" lines and require two or three sections.
 */
#include "types/msg_parser.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "types/text_util.hpp"

namespace vlm::parser {
namespace {

using ast::Value;
namespace bt = ast::bt;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Also counts CR and LF; only array literals use it, while the line grammar separates tokens with
// spaces and tabs.
bool is_multispace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A cursor over the rest of a line; parsers advance it on success and leave it where they
// failed otherwise (callers save and restore it to backtrack).
struct Cursor {
  std::string_view s;

  bool empty() const { return s.empty(); }
  char peek() const { return s.empty() ? '\0' : s.front(); }
  bool starts(std::string_view p) const { return s.starts_with(p); }
  void skip(size_t n) { s.remove_prefix(n); }
  bool eat(std::string_view p) {
    if (!starts(p)) return false;
    skip(p.size());
    return true;
  }
  // Returns how many blanks were skipped; line_item treats zero as a missing separator.
  size_t blanks() {
    size_t n = 0;
    while (n < s.size() && is_blank(s[n])) ++n;
    skip(n);
    return n;
  }
  void multispace() {
    size_t n = 0;
    while (n < s.size() && is_multispace(s[n])) ++n;
    skip(n);
  }
  std::string_view digits() {
    size_t n = 0;
    while (n < s.size() && is_digit(s[n])) ++n;
    auto d = s.substr(0, n);
    skip(n);
    return d;
  }
};

// Gives nullopt on empty input or overflow; v > (SIZE_MAX - d) / 10 tests v * 10 + d > SIZE_MAX
// without computing the overflowing product.
std::optional<size_t> to_size(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  size_t v = 0;
  for (char c : digits) {
    size_t d = static_cast<size_t>(c - '0');
    if (v > (SIZE_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// "<=" digits, directly.
std::optional<size_t> bound_suffix(Cursor& c) {
  // For "<=" without usable digits the cursor goes back before "<=", so the type stays unbounded
  // and the leftover "<=" later fails the line.
  Cursor save = c;
  if (!c.eat("<=")) return std::nullopt;
  auto n = to_size(c.digits());
  if (!n) {
    c = save;
    return std::nullopt;
  }
  return n;
}

// Matches whole words only, so "int8x" or "time_ref" falls through to identifier as a named type.
bool keyword(Cursor& c, std::string_view word) {
  if (!c.starts(word)) return false;
  if (c.s.size() > word.size() && is_word(c.s[word.size()])) return false;
  c.skip(word.size());
  return true;
}

std::optional<std::string_view> identifier(Cursor& c) {
  if (c.empty() || !is_alpha(c.peek())) return std::nullopt;
  size_t n = 1;
  while (n < c.s.size() && is_word(c.s[n])) ++n;
  auto id = c.s.substr(0, n);
  c.skip(n);
  return id;
}

// Named types take one to three slash-separated identifiers: "Foo" has no package, "pkg/Foo" has
// package "pkg", and "pkg/msg/Foo" has package "pkg/msg".
std::optional<ast::BaseType> base_type(Cursor& c) {
  if (c.eat("wstring")) return bt::WString{bound_suffix(c)};
  if (c.eat("string")) return bt::String{bound_suffix(c)};
  if (keyword(c, "time")) return bt::Time{};
  if (keyword(c, "duration")) return bt::Duration{};
  static const std::pair<std::string_view, ast::BaseType> prims[] = {
      {"bool", bt::Bool{}},     {"byte", bt::Byte{}},     {"char", bt::Char{}},     {"float32", bt::Float32{}},
      {"float64", bt::Float64{}}, {"int8", bt::Int8{}},   {"uint8", bt::Uint8{}},   {"int16", bt::Int16{}},
      {"uint16", bt::Uint16{}}, {"int32", bt::Int32{}},   {"uint32", bt::Uint32{}}, {"int64", bt::Int64{}},
      {"uint64", bt::Uint64{}},
  };
  for (const auto& [word, type] : prims)
    if (keyword(c, word)) return type;
  auto first = identifier(c);
  if (!first) return std::nullopt;
  std::vector<std::string_view> parts{*first};
  while (parts.size() < 3 && c.starts("/")) {
    Cursor probe = c;
    probe.skip(1);
    auto next = identifier(probe);
    if (!next) break;
    parts.push_back(*next);
    c = probe;
  }
  bt::Named named;
  named.name = std::string(parts.back());
  if (parts.size() == 2) named.package = std::string(parts[0]);
  if (parts.size() == 3) named.package = std::string(parts[0]) + "/" + std::string(parts[1]);
  return named;
}

// "[" then "<=N", "N" or blanks, then "]".
std::optional<ast::ArrayKind> array_suffix(Cursor& c) {
  // Examples: "[<=5]" is bounded 5, "[3]" is fixed 3, and "[]" or "[ ]" is unbounded; "[<=]",
  // "[x]" or an overflowing size restores the cursor and yields no array.
  Cursor save = c;
  if (!c.eat("[")) return std::nullopt;
  std::optional<ast::ArrayKind> kind;
  if (c.eat("<=")) {
    if (auto n = to_size(c.digits())) kind = ast::ArrayKind::bounded(*n);
  } else if (is_digit(c.peek())) {
    if (auto n = to_size(c.digits())) kind = ast::ArrayKind::fixed(*n);
  } else {
    c.blanks();
    kind = ast::ArrayKind::unbounded();
  }
  if (!kind || !c.eat("]")) {
    c = save;
    return std::nullopt;
  }
  return kind;
}

std::optional<std::string_view> field_name(Cursor& c) {
  if (c.empty() || !(is_alpha(c.peek()) || c.peek() == '_')) return std::nullopt;
  size_t n = 1;
  while (n < c.s.size() && is_word(c.s[n])) ++n;
  auto id = c.s.substr(0, n);
  c.skip(n);
  return id;
}

// ---- literals ----

std::optional<Value> bool_literal(Cursor& c) {
  // There is no word-boundary check: "10" reads as true with "0" left over, which then fails the
  // line.
  if (c.eat("true")) return Value::of_bool(true);
  if (c.eat("false")) return Value::of_bool(false);
  if (c.eat("1")) return Value::of_bool(true);
  if (c.eat("0")) return Value::of_bool(false);
  return std::nullopt;
}

std::optional<Value> int_literal(Cursor& c) {
  Cursor save = c;
  bool neg = false;
  if (c.peek() == '+' || c.peek() == '-') {
    neg = c.peek() == '-';
    c.skip(1);
  }
  auto digits = c.digits();
  if (digits.empty()) {
    c = save;
    return std::nullopt;
  }
  using U = unsigned __int128;
  // The magnitude limit is 2^127 - 1 when positive and 2^127 when negative, so the most negative
  // 128-bit value is accepted and negating it below yields exactly that value.
  const U limit = (static_cast<U>(1) << 127) - (neg ? 0 : 1);
  U v = 0;
  for (char ch : digits) {
    U d = static_cast<U>(ch - '0');
    // Same test as to_size: rejecting v > (limit - d) / 10 keeps v * 10 + d within limit; failure
    // restores the cursor, sign included.
    if (v > (limit - d) / 10) {
      c = save;
      return std::nullopt;
    }
    v = v * 10 + d;
  }
  __int128 r = neg ? static_cast<__int128>(-v) : static_cast<__int128>(v);
  return Value::of_int(r);
}

bool eat_ci(Cursor& c, std::string_view word) {
  if (c.s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char ch = c.s[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != word[i]) return false;
  }
  c.skip(word.size());
  return true;
}

std::optional<Value> float_literal(Cursor& c) {
  Cursor save = c;
  std::string_view start = c.s;
  // The nan and inf forms take any letter case but no sign; "infinity" is tried before "inf" so
  // its tail is not left behind.
  if (eat_ci(c, "nan")) return Value::of_float(std::numeric_limits<double>::quiet_NaN());
  if (eat_ci(c, "infinity") || eat_ci(c, "inf")) return Value::of_float(std::numeric_limits<double>::infinity());
  if (c.peek() == '+' || c.peek() == '-') c.skip(1);
  // Accepts "5", "5." and "5.25" as well as ".5", each with an optional sign, but not a lone ".";
  // an exponent without digits, as in "1e+", rejects the whole literal.
  auto whole = c.digits();
  if (!whole.empty()) {
    if (c.eat(".")) c.digits();
  } else {
    if (!c.eat(".") || c.digits().empty()) {
      c = save;
      return std::nullopt;
    }
  }
  if (c.peek() == 'e' || c.peek() == 'E') {
    c.skip(1);
    if (c.peek() == '+' || c.peek() == '-') c.skip(1);
    if (c.digits().empty()) {
      c = save;
      return std::nullopt;
    }
  }
  // The consumed span is start minus what remains, e.g. 6 characters for "-1.5e3"; only that span
  // goes to parse_double.
  std::string text(start.substr(0, start.size() - c.s.size()));
  return Value::of_float(text_util::parse_double(text));
}

// A quoted text opened by q; nullopt when not closed or ending in a lone backslash.
std::optional<std::string> quoted(Cursor& c, char q) {
  // Escapes \n, \r and \t become control characters and any other escaped character stands for
  // itself, so \" gives a quote; the cursor moves only on success.
  if (c.peek() != q) return std::nullopt;
  std::string out;
  size_t i = 1;
  while (i < c.s.size()) {
    char ch = c.s[i];
    if (ch == '\\') {
      if (i + 1 >= c.s.size()) return std::nullopt;
      char e = c.s[i + 1];
      out.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
      i += 2;
      continue;
    }
    if (ch == q) {
      c.skip(i + 1);
      return out;
    }
    out.push_back(ch);
    ++i;
  }
  return std::nullopt;
}

std::optional<std::string> any_quoted(Cursor& c) {
  if (auto s = quoted(c, '"')) return s;
  return quoted(c, '\'');
}

bool is_text_type(const ast::BaseType& t) {
  return std::holds_alternative<bt::String>(t) || std::holds_alternative<bt::WString>(t);
}

std::optional<Value> scalar_literal(Cursor& c, const ast::BaseType& t) {
  switch (ast::kind_of(t)) {
    case ast::BaseKind::Bool:
      return bool_literal(c);
    case ast::BaseKind::Float32:
    case ast::BaseKind::Float64:
      return float_literal(c);
    case ast::BaseKind::String:
    case ast::BaseKind::WString: {
      if (auto s = any_quoted(c)) return Value::of_text(std::move(*s));
      // Unquoted text takes the whole rest of the line minus trailing white space, so `string s
      // hello world` gets "hello world" and nothing can follow it.
      std::string_view rest = text_util::trim_end(c.s);
      c.skip(c.s.size());
      return Value::of_text(std::string(rest));
    }
    default:
      return int_literal(c);
  }
}

std::optional<Value> array_element(Cursor& c, const ast::BaseType& t) {
  // Unquoted text elements stop at white space, a comma or "]", so "[a, 'b c']" gives "a" and "b
  // c".
  if (!is_text_type(t)) return scalar_literal(c, t);
  if (auto s = any_quoted(c)) return Value::of_text(std::move(*s));
  size_t n = 0;
  while (n < c.s.size() && !is_multispace(c.s[n]) && c.s[n] != ',' && c.s[n] != ']') ++n;
  if (n == 0) return std::nullopt;
  std::string word(c.s.substr(0, n));
  c.skip(n);
  return Value::of_text(std::move(word));
}

std::optional<Value> array_literal(Cursor& c, const ast::BaseType& t) {
  if (!c.eat("[")) return std::nullopt;
  c.multispace();
  Value::List items;
  // Elements and commas are tried on a probe and committed only on success, so the cursor stays
  // after the last good element and "]" must follow: "[1, 2]" gives two items, "[]" gives none,
  // and "[1,]" fails.
  Cursor probe = c;
  if (auto first = array_element(probe, t)) {
    c = probe;
    items.push_back(std::move(*first));
    for (;;) {
      probe = c;
      probe.multispace();
      if (!probe.eat(",")) break;
      probe.multispace();
      auto next = array_element(probe, t);
      if (!next) break;
      c = probe;
      items.push_back(std::move(*next));
    }
  }
  c.multispace();
  if (!c.eat("]")) return std::nullopt;
  return Value::of_array(std::move(items));
}

std::optional<Value> literal(Cursor& c, const ast::BaseType& t, bool array) {
  return array ? array_literal(c, t) : scalar_literal(c, t);
}

}  // namespace

std::string ParseError::text() const {
  return "parse error on line " + std::to_string(line) + ": " + message + " (in `" + content + "`)";
}

std::string_view trim(std::string_view s) { return text_util::trim(s); }

// Tracks quote state so a "#" inside quotes is kept, e.g. `string s "a#b" # x` keeps `string s
// "a#b" `; a backslash in quotes skips the next character, and an unclosed quote keeps the whole
// line.
std::string_view strip_comment(std::string_view line) {
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char ch = line[i];
    if (quote) {
      if (ch == '\\') {
        ++i;
      } else if (ch == quote) {
        quote = 0;
      }
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // For "a\r\nb\n" this gives "a" and "b"; a CR is removed only before an LF, and empty text gives
  // no lines.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::expected<LineItemParsed, std::string_view> line_item(std::string_view line) {
  // Grammar: type, optional array suffix, blanks, field name; then "=" and a value for a constant,
  // or an optional blank-separated default for a field. Failures return the unconsumed rest at
  // that point.
  Cursor c{line};
  c.blanks();
  auto type = base_type(c);
  if (!type) return std::unexpected(c.s);
  auto array = array_suffix(c);
  // E.g. for "int32[x] a" the bad suffix is restored, so "[x] a" is the failure point.
  if (c.blanks() == 0) return std::unexpected(c.s);
  auto name = field_name(c);
  if (!name) return std::unexpected(c.s);

  // Blanks around "=" are optional, so "int32 A=1" is a constant; for fields the cursor stays
  // right after the name.
  Cursor probe = c;
  probe.blanks();
  if (probe.eat("=")) {
    probe.blanks();
    auto value = literal(probe, *type, array.has_value());
    if (!value) return std::unexpected(probe.s);
    probe.blanks();
    return LineItemParsed{ast::Constant{*type, std::string(*name), std::move(*value)}, probe.s};
  }
  ast::Field field{{*type, array}, std::string(*name), std::nullopt};
  if (c.empty()) return LineItemParsed{std::move(field), c.s};
  if (c.blanks() == 0) return std::unexpected(c.s);
  auto value = literal(c, *type, array.has_value());
  if (!value) return std::unexpected(c.s);
  c.blanks();
  field.default_value = std::move(*value);
  return LineItemParsed{std::move(field), c.s};
}

std::vector<Section> split_sections(std::string_view text) {
  std::vector<Section> sections(1);
  size_t number = 0;
  for (std::string_view line : split_lines(text)) {
    // Numbers count every line, separators included, so errors point into the whole text; text
    // without separators gives one section.
    ++number;
    if (trim(strip_comment(line)) == "---") {
      sections.emplace_back();
      continue;
    }
    sections.back().emplace_back(number, line);
  }
  return sections;
}

ParseResult<ast::MessageSpec> parse_numbered_lines(std::span<const NumberedLine> lines) {
  ast::MessageSpec spec;
  for (const auto& [number, text] : lines) {
    std::string_view content = trim(strip_comment(text));
    if (content.empty()) continue;
    auto item = line_item(content);
    std::string message;
    if (item) {
      std::string_view rest = trim(item->rest);
      if (rest.empty()) {
        if (auto* f = std::get_if<ast::Field>(&item->item))
          spec.fields.push_back(std::move(*f));
        else
          spec.constants.push_back(std::move(std::get<ast::Constant>(item->item)));
        continue;
      }
      // E.g. "bool b true x" parses a field but reports the leftover "x".
      message = "unexpected `" + std::string(rest) + "`";
    } else {
      std::string_view rest = trim(item.error());
      // An empty failure point means the line ended too early, as with "int32" alone.
      message = rest.empty() ? std::string("unexpected end of line") : "unexpected `" + std::string(rest) + "`";
    }
    return std::unexpected(ParseError{number, std::move(message), std::string(content)});
  }
  return spec;
}

ParseResult<ast::MessageSpec> parse_message(std::string_view text) {
  std::vector<NumberedLine> lines;
  size_t number = 0;
  for (std::string_view line : split_lines(text)) lines.emplace_back(++number, line);
  auto spec = parse_numbered_lines(lines);
  if (spec) spec->source.msg = std::string(text);
  return spec;
}

namespace {

ParseResult<std::vector<ast::MessageSpec>> parse_sections(std::string_view text, const char* what, size_t want) {
  auto sections = split_sections(text);
  if (sections.size() != want) {
    return std::unexpected(ParseError{0,
                                      std::string(what) + " must have " + std::to_string(want) +
                                          " sections separated by `---`, found " + std::to_string(sections.size()),
                                      ""});
  }
  std::vector<ast::MessageSpec> specs;
  for (const auto& section : sections) {
    auto spec = parse_numbered_lines(section);
    if (!spec) return std::unexpected(std::move(spec.error()));
    // The section's own lines, as written.
    std::string source;
    // All lines view the same text, so the span from the first line's start to the last line's end
    // is the section as written, with inner comments, blank lines and CRs included, plus a final
    // "\n".
    if (!section.empty()) {
      const char* begin = section.front().second.data();
      const char* end = section.back().second.data() + section.back().second.size();
      source.assign(begin, end).push_back('\n');
    }
    spec->source.msg = std::move(source);
    specs.push_back(std::move(*spec));
  }
  return specs;
}

}  // namespace

ParseResult<ast::ServiceSpec> parse_service(std::string_view text) {
  auto specs = parse_sections(text, "service", 2);
  if (!specs) return std::unexpected(std::move(specs.error()));
  return ast::ServiceSpec{std::move((*specs)[0]), std::move((*specs)[1])};
}

ParseResult<ast::ActionSpec> parse_action(std::string_view text) {
  auto specs = parse_sections(text, "action", 3);
  if (!specs) return std::unexpected(std::move(specs.error()));
  return ast::ActionSpec{std::move((*specs)[0]), std::move((*specs)[1]), std::move((*specs)[2])};
}

}  // namespace vlm::parser
