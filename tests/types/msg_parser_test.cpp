/*
 * Tests the message, service and action parsers and their line helpers: split_lines,
 * strip_comment, trim, line_item and split_sections. Each input goes through parse_message,
 * parse_service or parse_action, which returns either a spec or a ParseError. ParseError::text()
 * formats that error as "parse error on line N: message (in `source line`)". The local helpers
 * wrap parse_message so each test can pull out one field, one constant, or the error text.
 */
#include "types/msg_parser.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace vlm::parser {
namespace {

namespace bt = ast::bt;
using ast::ArrayKind;
using ast::Value;

// Records a failure and returns a default Field when parsing fails or finds more or fewer than one
// field, so the calling test keeps running.
ast::Field only_field(std::string_view text) {
  auto spec = parse_message(text);
  EXPECT_TRUE(spec.has_value()) << (spec ? "" : spec.error().text());
  if (!spec || spec->fields.size() != 1) {
    ADD_FAILURE() << "expected one field in " << text;
    return {};
  }
  return spec->fields[0];
}

ast::Constant only_constant(std::string_view text) {
  auto spec = parse_message(text);
  EXPECT_TRUE(spec.has_value()) << (spec ? "" : spec.error().text());
  if (!spec || spec->constants.size() != 1) {
    ADD_FAILURE() << "expected one constant in " << text;
    return {};
  }
  return spec->constants[0];
}

// Returns "<parsed>" on success, so any expected error string fails to match.
std::string error_of(std::string_view text) {
  auto spec = parse_message(text);
  if (spec) return "<parsed>";
  return spec.error().text();
}

TEST(MsgParserTest, FieldsAndDefaults) {
  auto f = only_field("int32 x");
  EXPECT_EQ(f.name, "x");
  EXPECT_EQ(f.type, (ast::FieldType{bt::Int32{}, std::nullopt}));
  EXPECT_FALSE(f.default_value);

  EXPECT_EQ(only_field("int32 x 5").default_value, Value::of_int(5));
  EXPECT_EQ(only_field("int64 x -7").default_value, Value::of_int(-7));
  // The parser does not check the value against the declared type's range: 300 is kept for a
  // uint8.
  EXPECT_EQ(only_field("uint8 b 300").default_value, Value::of_int(300));
  // An unquoted string default runs to the comment and is trimmed, so inner spaces stay.
  EXPECT_EQ(only_field("string s hello world # note").default_value, Value::of_text("hello world"));
  EXPECT_EQ(only_field("string s 'a#b'").default_value, Value::of_text("a#b"));
  // An unclosed double quote is not treated as quoting, so the quote character stays in the text.
  EXPECT_EQ(only_field("string s \"abc").default_value, Value::of_text("\"abc"));
  // Inside double quotes, \" and \n are escapes, and an unknown escape such as \q gives just the
  // letter.
  EXPECT_EQ(only_field("string s \"a\\\"b\\n\\q\"").default_value, Value::of_text("a\"b\nq"));
  // The final \' is an escaped quote, so the string has no closing quote and the whole raw text is
  // kept, quotes included.
  EXPECT_EQ(only_field("string s 'ab\\'").default_value, Value::of_text("'ab\\'"));
  EXPECT_EQ(only_field("bool b true").default_value, Value::of_bool(true));
  EXPECT_EQ(only_field("bool b 0").default_value, Value::of_bool(false));
  EXPECT_EQ(only_field("float64 f 5").default_value, Value::of_float(5.0));
  EXPECT_EQ(only_field("float32 f -.5e1").default_value, Value::of_float(-5.0));
  EXPECT_EQ(only_field("float64 f 1.").default_value, Value::of_float(1.0));
  EXPECT_TRUE(std::isinf(only_field("float64 f INF").default_value->as_float()));
  EXPECT_TRUE(std::isnan(only_field("float64 f NaN").default_value->as_float()));
  // A field of a named type still takes a numeric default.
  EXPECT_EQ(only_field("Header h 3").default_value, Value::of_int(3));
  // -(2^126)*2 = -2^127, the smallest __int128, which must parse even for an int64 field.
  __int128 min = -(static_cast<__int128>(1) << 126) * 2;
  EXPECT_EQ(only_field("int64 m -170141183460469231731687303715884105728").default_value, Value::of_int(min));
}

TEST(MsgParserTest, Constants) {
  // Spaces or tabs around '=' are optional.
  for (auto line : {"int32 X=5", "int32 X = 5", "int32 X\t=\t5"}) {
    auto c = only_constant(line);
    EXPECT_EQ(c.name, "X");
    EXPECT_EQ(c.value, Value::of_int(5));
    EXPECT_EQ(c.type, ast::BaseType(bt::Int32{}));
  }
  EXPECT_EQ(only_constant("string S =").value, Value::of_text(""));
  EXPECT_EQ(only_constant("string S = abc def").value, Value::of_text("abc def"));
  auto arr = only_constant("int32[] L = [1, 2]");
  EXPECT_EQ(arr.value, Value::of_array({Value::of_int(1), Value::of_int(2)}));
  EXPECT_EQ(only_constant("time T = 5").type, ast::BaseType(bt::Time{}));
}

TEST(MsgParserTest, Arrays) {
  auto v = only_field("float64[] v [1, 2.5, -3e2]");
  EXPECT_EQ(v.type.array, ArrayKind::unbounded());
  EXPECT_EQ(v.default_value, Value::of_array({Value::of_float(1), Value::of_float(2.5), Value::of_float(-300)}));
  // The number of defaults is not compared with the fixed size: four elements for [3] still parse.
  EXPECT_EQ(only_field("int32[3] a [1,2,3,4]").default_value->as_array().size(), 4u);
  EXPECT_EQ(only_field("int32[3] a").type.array, ArrayKind::fixed(3));
  EXPECT_EQ(only_field("int32[<=7] a").type.array, ArrayKind::bounded(7));
  // Whitespace is allowed inside empty brackets, but not before a size (see the `[ 3]` case
  // below).
  EXPECT_EQ(only_field("int32[ ] x").type.array, ArrayKind::unbounded());
  EXPECT_EQ(only_field("int32[] x []").default_value, Value::of_array({}));
  // Quoted elements may hold spaces and commas. Unquoted elements are split on commas.
  EXPECT_EQ(only_field("string[] s [a, 'b c', \"d,e\"]").default_value,
            Value::of_array({Value::of_text("a"), Value::of_text("b c"), Value::of_text("d,e")}));
  EXPECT_EQ(only_field("bool[] b [true, 0]").default_value, Value::of_array({Value::of_bool(true), Value::of_bool(false)}));
  // The string bound comes before the array bound.
  auto sb = only_field("string<=5[<=3] s");
  EXPECT_EQ(sb.type.base, ast::BaseType(bt::String{5}));
  EXPECT_EQ(sb.type.array, ArrayKind::bounded(3));
  EXPECT_EQ(only_field("wstring w").type.base, ast::BaseType(bt::WString{}));
}

TEST(MsgParserTest, References) {
  EXPECT_EQ(only_field("Header header").type.base, ast::BaseType(bt::Named{std::nullopt, "Header"}));
  EXPECT_EQ(only_field("geometry_msgs/Point p").type.base, ast::BaseType(bt::Named{"geometry_msgs", "Point"}));
  EXPECT_EQ(only_field("geometry_msgs/msg/Point p").type.base, ast::BaseType(bt::Named{"geometry_msgs/msg", "Point"}));
  // Names that only start like a builtin type become Named references with no package.
  for (auto [line, name] : {std::pair{"int32x v", "int32x"}, {"boolean v", "boolean"}, {"time_t v", "time_t"}}) {
    EXPECT_EQ(only_field(line).type.base, ast::BaseType(bt::Named{std::nullopt, name}));
  }
  EXPECT_EQ(only_field("time t").type.base, ast::BaseType(bt::Time{}));
  EXPECT_EQ(only_field("duration d").type.base, ast::BaseType(bt::Duration{}));
}

TEST(MsgParserTest, LineErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each error quotes the unconsumed text where matching stopped, then the trimmed line without
  // its comment.
  const Case cases[] = {
      {"int32 x 5 6", "parse error on line 1: unexpected `6` (in `int32 x 5 6`)"},
      {"int32 1x", "parse error on line 1: unexpected `1x` (in `int32 1x`)"},
      {"int32 x =", "parse error on line 1: unexpected end of line (in `int32 x =`)"},
      {"int32", "parse error on line 1: unexpected end of line (in `int32`)"},
      {"float64[] v [1, 2,]", "parse error on line 1: unexpected `,]` (in `float64[] v [1, 2,]`)"},
      {"int8 b 170141183460469231731687303715884105728",
       "parse error on line 1: unexpected `170141183460469231731687303715884105728` "
       "(in `int8 b 170141183460469231731687303715884105728`)"},
      {"bool b True", "parse error on line 1: unexpected `True` (in `bool b True`)"},
      {"strings v", "parse error on line 1: unexpected `s v` (in `strings v`)"},
      {"int32 [3] x", "parse error on line 1: unexpected `[3] x` (in `int32 [3] x`)"},
      {"int32[ 3] x", "parse error on line 1: unexpected `[ 3] x` (in `int32[ 3] x`)"},
      {"int32 x 5.0", "parse error on line 1: unexpected `.0` (in `int32 x 5.0`)"},
      {"float64 x 1e", "parse error on line 1: unexpected `1e` (in `float64 x 1e`)"},
      {"string s'a'", "parse error on line 1: unexpected `'a'` (in `string s'a'`)"},
      {"_x y", "parse error on line 1: unexpected `_x y` (in `_x y`)"},
      {"a/b/c/d x", "parse error on line 1: unexpected `/d x` (in `a/b/c/d x`)"},
      {"\n  # c\n\tint32 a\nint32 b b  # tail\n", "parse error on line 4: unexpected `b` (in `int32 b b`)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// On success, line_item returns the unparsed rest without requiring end of line. On failure,
// error() holds the text at the failure point, which is empty at end of line.
TEST(MsgParserTest, LineItemReportsRestOrFailurePoint) {
  auto ok = line_item("int32 x 5 6");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->rest, "6");
  auto bad = line_item("int32 x = ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "");
}

TEST(MsgParserTest, LinesCommentsAndCrLf) {
  // The CRLF endings and the blank and comment-only lines give two fields and one constant. The
  // '#' inside quotes is not a comment.
  auto spec = parse_message("int32 a # one\r\n\r\n# only comment\r\nstring b \"x#y\" # two\r\nint32 C = 1\r\n");
  ASSERT_TRUE(spec) << spec.error().text();
  ASSERT_EQ(spec->fields.size(), 2u);
  EXPECT_EQ(spec->fields[1].default_value, Value::of_text("x#y"));
  ASSERT_EQ(spec->constants.size(), 1u);
  // A trailing newline adds no empty line, but a blank middle line counts. Empty input gives no
  // lines.
  EXPECT_EQ(split_lines("a\r\nb\n").size(), 2u);
  EXPECT_EQ(split_lines("a\n\nb").size(), 3u);
  EXPECT_TRUE(split_lines("").empty());
  // The escaped quote keeps the single-quoted span open, so its '#' is not a comment. The space
  // before the real comment is kept.
  EXPECT_EQ(strip_comment("a 'b\\'#' # c"), "a 'b\\'#' ");
  // The non-ASCII byte sequences on both ends are stripped along with the spaces.
  EXPECT_EQ(trim("\xc2\xa0 x \xe3\x80\x80"), "x");
}

TEST(MsgParserTest, InterleavedConstantsKeepTheirOrders) {
  // Constants and fields go to separate lists, each in source order.
  auto spec = parse_message("int32 A=1\nint32 a\nint32 B=2\nint32 b\n");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->constants[0].name, "A");
  EXPECT_EQ(spec->constants[1].name, "B");
  EXPECT_EQ(spec->fields[0].name, "a");
  EXPECT_EQ(spec->fields[1].name, "b");
}

TEST(MsgParserTest, Sections) {
  // A separator line may carry a trailing comment.
  auto srv = parse_service("int64 a\nint64 b\n--- # sep\nint64 sum\n");
  ASSERT_TRUE(srv) << srv.error().text();
  EXPECT_EQ(srv->request.fields.size(), 2u);
  EXPECT_EQ(srv->response.fields[0].name, "sum");

  // A lone separator gives two empty sections, which parse as empty request and response.
  auto empty = parse_service("---\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->request.fields.empty());

  auto act = parse_action("int32 order\n---\nint32[] sequence\n---\nint32[] partial\n");
  ASSERT_TRUE(act);
  EXPECT_EQ(act->feedback.fields[0].name, "partial");

  struct Case {
    std::string_view text;
    bool action;
    ParseError error;
  };
  const Case cases[] = {
      {"int64 a\n", false, {0, "service must have 2 sections separated by `---`, found 1", ""}},
      {"", false, {0, "service must have 2 sections separated by `---`, found 1", ""}},
      {"---\n---\n", false, {0, "service must have 2 sections separated by `---`, found 3", ""}},
      {"a/B x\n---\n", true, {0, "action must have 3 sections separated by `---`, found 2", ""}},
      {"int32 a\n# c\n\n---\nint32 1\n", false, {5, "unexpected `1`", "int32 1"}},
      {"int32 ?\n---\nint32 1\n", false, {1, "unexpected `?`", "int32 ?"}},
      {"---\n---\nfloat64 x y\n", true, {3, "unexpected `y`", "float64 x y"}},
  };
  for (const auto& c : cases) {
    ParseError got;
    if (c.action) {
      auto r = parse_action(c.text);
      ASSERT_FALSE(r) << c.text;
      got = r.error();
    } else {
      auto r = parse_service(c.text);
      ASSERT_FALSE(r) << c.text;
      got = r.error();
    }
    EXPECT_EQ(got.text(), c.error.text()) << c.text;
  }
  EXPECT_EQ(ParseError({0, "service must have 2 sections separated by `---`, found 1", ""}).text(),
            "parse error on line 0: service must have 2 sections separated by `---`, found 1 (in ``)");
}

// Sections keep the raw lines, with comments and leading spaces, and their 1-based line numbers.
// The separator line itself is dropped.
TEST(MsgParserTest, SplitSectionsKeepsNumbersAndRawLines) {
  auto sections = split_sections("a # x\n---\n  b\n");
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0], (Section{{1, "a # x"}}));
  EXPECT_EQ(sections[1], (Section{{3, "  b"}}));
  EXPECT_EQ(split_sections("").size(), 1u);
}

}  // namespace
}  // namespace vlm::parser
