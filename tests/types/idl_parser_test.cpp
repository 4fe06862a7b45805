/*
 * Exercises parse_idl, which turns IDL text into (MsgId, MessageSpec) pairs, and strip_comments.
 * parse_ok and members wrap a text or a struct body and turn a failed parse into a test failure
 * with an empty result, so later checks still run. The cases cover how module paths become package
 * names, how IDL type spellings map onto base types and array kinds, how constant modules attach
 * to their struct, which constructs are skipped (annotations, includes, comments), how typedefs
 * expand, and the error texts for unsupported IDL, including the nesting limit and
 * character-counted context.
 */
#include "types/idl_parser.hpp"

#include <gtest/gtest.h>

namespace vlm::idl {
namespace {

namespace bt = ast::bt;
using ast::ArrayKind;
using ast::Value;

// A failed parse is reported once here and an empty list is returned, so callers need no check of
// their own.
ast::MessagePairs parse_ok(std::string_view text) {
  auto r = parse_idl(text);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? *r : ast::MessagePairs{};
}

// The single struct of a text holding "module p { struct S { MEMBERS }; };".
ast::MessageSpec members(std::string_view body) {
  // Wraps the body in module p, struct S; any result other than one struct counts as a failure and
  // gives an empty spec.
  auto pairs = parse_ok("module p { struct S { " + std::string(body) + " }; };");
  if (pairs.size() != 1) {
    ADD_FAILURE() << "expected one struct";
    return {};
  }
  return pairs[0].second;
}

// No array kind means a scalar field.
ast::FieldType ft(ast::BaseType b, std::optional<ArrayKind> a = std::nullopt) { return {std::move(b), a}; }

TEST(IdlParserTest, EmptyAndCommentOnlyTexts) {
  EXPECT_TRUE(parse_ok("").empty());
  EXPECT_TRUE(parse_ok("  // line\n /* block\n */ \r\n\t").empty());
  // An unterminated block comment swallows the rest of the text and gives no structs rather than
  // an error.
  EXPECT_TRUE(parse_ok("/* unterminated").empty());
}

TEST(IdlParserTest, ModulePathsGivePackages) {
  auto top = parse_ok("struct T { int32 x; };");
  ASSERT_EQ(top.size(), 1u);
  // A struct outside any module gets an empty package.
  EXPECT_EQ(top[0].first, (MsgId{"", "T"}));

  auto nested = parse_ok("module a { module msg { module b { struct T { int32 x; }; }; }; struct U { long y; }; };");
  ASSERT_EQ(nested.size(), 2u);
  // A module named msg is dropped from the path, so a::msg::b gives package "a/b".
  EXPECT_EQ(nested[0].first, (MsgId{"a/b", "T"}));
  EXPECT_EQ(nested[1].first, (MsgId{"a", "U"}));
}

TEST(IdlParserTest, MemberTypes) {
  // long_value and doubleValue must stay named types rather than long and double, so keywords only
  // match whole words; "double d[3], e" makes e a plain scalar; a::b::srv::C drops srv just as msg
  // is dropped.
  auto spec = members(
      "sequence<int32, 5> values; sequence<string<8>> names; double d[3], e;"
      "unsigned long long a; long long b; long c; long_value lv; unsigned short us; unsigned long ul;"
      "short s; float f; boolean flag; octet o; char ch; uint8 u8; int8 i8; uint16 u16; int16 i16;"
      "uint32 u32; int32 i32; uint64 u64; int64 i64; wstring<3> w; string str; doubleValue dv;"
      "geometry_msgs::msg::Point p; Local l; a::b::srv::C q; sequence<pkg::msg::M> ms; sequence<double> dd[4];");
  std::vector<std::pair<std::string, ast::FieldType>> want = {
      {"values", ft(bt::Int32{}, ArrayKind::bounded(5))},
      {"names", ft(bt::String{8}, ArrayKind::unbounded())},
      {"d", ft(bt::Float64{}, ArrayKind::fixed(3))},
      {"e", ft(bt::Float64{})},
      {"a", ft(bt::Uint64{})},
      {"b", ft(bt::Int64{})},
      {"c", ft(bt::Int32{})},
      {"lv", ft(bt::Named{std::nullopt, "long_value"})},
      {"us", ft(bt::Uint16{})},
      {"ul", ft(bt::Uint32{})},
      {"s", ft(bt::Int16{})},
      {"f", ft(bt::Float32{})},
      {"flag", ft(bt::Bool{})},
      {"o", ft(bt::Byte{})},
      {"ch", ft(bt::Char{})},
      {"u8", ft(bt::Uint8{})},
      {"i8", ft(bt::Int8{})},
      {"u16", ft(bt::Uint16{})},
      {"i16", ft(bt::Int16{})},
      {"u32", ft(bt::Uint32{})},
      {"i32", ft(bt::Int32{})},
      {"u64", ft(bt::Uint64{})},
      {"i64", ft(bt::Int64{})},
      {"w", ft(bt::WString{3})},
      {"str", ft(bt::String{})},
      {"dv", ft(bt::Named{std::nullopt, "doubleValue"})},
      {"p", ft(bt::Named{"geometry_msgs", "Point"})},
      {"l", ft(bt::Named{std::nullopt, "Local"})},
      {"q", ft(bt::Named{"a/b", "C"})},
      {"ms", ft(bt::Named{"pkg", "M"}, ArrayKind::unbounded())},
      {"dd", ft(bt::Float64{}, ArrayKind::unbounded())},
  };
  ASSERT_EQ(spec.fields.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(spec.fields[i].name, want[i].first);
    EXPECT_EQ(spec.fields[i].type, want[i].second) << want[i].first;
    EXPECT_FALSE(spec.fields[i].default_value);
  }
}

TEST(IdlParserTest, ConstantGroupsBecomeConstantsOfTheirStruct) {
  // A module named Name_Constants gives its constants to struct Name; the struct inside it is not
  // reported and Orphan_Constants, with no matching struct, adds nothing, so one pair comes back.
  auto pairs = parse_ok(R"(
    module pkg { module msg {
      module Name_Constants {
        const boolean FLAG = TRUE;
        const boolean OFF = false;
        const string URL = "http://x//y";  // the slashes survive comment removal
        const int8 LOW = -128;
        const double PI = 3.5e0;
        const octet B = 7;
        struct Ignored { int32 x; };
      };
      struct Name { int32 x; };
      module Orphan_Constants { const int32 N = 1; };
    }; };
  )");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].first, (MsgId{"pkg", "Name"}));
  const auto& cs = pairs[0].second.constants;
  // Six constants; index 5 is the octet B.
  ASSERT_EQ(cs.size(), 6u);
  EXPECT_EQ(cs[0].value, Value::of_bool(true));
  EXPECT_EQ(cs[1].value, Value::of_bool(false));
  EXPECT_EQ(cs[2].value, Value::of_text("http://x//y"));
  EXPECT_EQ(cs[3].value, Value::of_int(-128));
  EXPECT_EQ(cs[3].type, ast::BaseType(bt::Int8{}));
  EXPECT_EQ(cs[4].value, Value::of_float(3.5));
  EXPECT_EQ(cs[5].type, ast::BaseType(bt::Byte{}));
}

TEST(IdlParserTest, AnnotationsAreSkipped) {
  // Annotations with arguments are skipped even when quoted strings hold parentheses and escaped
  // quotes, and @default does not set a default value.
  auto spec = members(R"idl(
      @key @unit (value="m/s") @verbatim(language="comment", text="a (b) \"c)\" d" "\n" "e)")
      @default (value="(0, 1, 255)")
      int32 x;)idl");
  ASSERT_EQ(spec.fields.size(), 1u);
  EXPECT_FALSE(spec.fields[0].default_value);
}

TEST(IdlParserTest, IncludeLinesAreSkipped) {
  // Include lines with either quote style are skipped before parsing.
  auto pairs = parse_ok("#include \"a/msg/B.idl\"\n  #include <c.idl>\nmodule a { struct T { int32 x; }; };\n");
  ASSERT_EQ(pairs.size(), 1u);
}

TEST(IdlParserTest, TypedefsOfFixedArrays) {
  // A typedef of a typedef expands fully, so pkg__msg__Point__2 gives Point with a fixed length of
  // 2, Count becomes Int32, and a scoped typedef name works too.
  auto pairs = parse_ok(R"(
    module pkg { module msg {
      typedef double double__9[9];
      typedef string string__3[3];
      typedef pkg::msg::Point pkg__msg__Point;
      typedef pkg__msg__Point pkg__msg__Point__2[2];
      typedef long Count;
      struct S {
        double__9 cov;
        string__3 names;
        pkg__msg__Point__2 corners;
        Count n;
        sequence<Count> counts;
        pkg::msg::double__9 scoped;
      };
    }; };
  )");
  ASSERT_EQ(pairs.size(), 1u);
  const auto& f = pairs[0].second.fields;
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].type, ft(bt::Float64{}, ArrayKind::fixed(9)));
  EXPECT_EQ(f[1].type, ft(bt::String{}, ArrayKind::fixed(3)));
  EXPECT_EQ(f[2].type, ft(bt::Named{"pkg", "Point"}, ArrayKind::fixed(2)));
  EXPECT_EQ(f[3].type, ft(bt::Int32{}));
  EXPECT_EQ(f[4].type, ft(bt::Int32{}, ArrayKind::unbounded()));
  EXPECT_EQ(f[5].type, ft(bt::Float64{}, ArrayKind::fixed(9)));
}

TEST(IdlParserTest, Errors) {
  struct Case {
    std::string text;
    parser::ParseError error;
  };
  const std::string long_tail(60, 'x');
  // Context is at most 40 characters from the start of the item that failed: "struct T {
  // sequence<sequence<int32>> x; " is exactly 40, and the @verbatim case gives 28 characters plus
  // 12 x; the errors for extra array dimensions come with no context.
  const Case cases[] = {
      {"#pragma once\nmodule a {};", {0, "unexpected IDL near here", "#pragma once\nmodule a {};"}},
      {"module a { struct T { int32 x; }; };\n  @verbatim (text=\"unclosed) \n" + long_tail,
       {0, "unexpected IDL near here", "@verbatim (text=\"unclosed) \nxxxxxxxxxxxx"}},
      {"enum E { A, B };", {0, "unexpected IDL near here", "enum E { A, B };"}},
      {"struct T { int32 x[2][3]; };", {0, "unexpected IDL near here", "struct T { int32 x[2][3]; };"}},
      {"struct T { sequence<sequence<int32>> x; };",
       {0, "unexpected IDL near here", "struct T { sequence<sequence<int32>> x; "}},
      {"module m { const int32 X = 0x10; };", {0, "unexpected IDL near here", "module m { const int32 X = 0x10; };"}},
      {"struct T { int32 x; }", {0, "unexpected IDL near here", "struct T { int32 x; }"}},
      {"typedef double d2[2]; struct T { d2 x[3]; };",
       {0, "IDL parse error: member `x` has more than one array dimension", ""}},
      {"typedef double d2[2]; typedef d2 d22[2];",
       {0, "IDL parse error: typedef `d22` has more than one array dimension", ""}},
      {"typedef sequence<int32> s;", {0, "unexpected IDL near here", "typedef sequence<int32> s;"}},
  };
  for (const auto& c : cases) {
    auto r = parse_idl(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.error.text()) << c.text;
  }
  // A ParseError's text joins the line, the message and the quoted context in this form.
  auto r = parse_idl("#pragma once");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "parse error on line 0: unexpected IDL near here (in `#pragma once`)");
}

TEST(IdlParserTest, DeepNestingFailsCleanly) {
  std::string text;
  // 10000 nested modules must fail at the 64-level limit rather than being followed all the way
  // down.
  for (int i = 0; i < 10000; ++i) text += "module m {";
  auto r = parse_idl(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "IDL parse error: modules nested deeper than 64 levels");
}

TEST(IdlParserTest, ContentCountsCharactersNotBytes) {
  // é is two bytes but one character, so the 40-character context holds é and 39 z, 41 bytes in
  // all.
  std::string text = "\xc3\xa9" + std::string(50, 'z');
  auto r = parse_idl(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().content, "\xc3\xa9" + std::string(39, 'z'));
}

TEST(IdlParserTest, StripComments) {
  // A line comment is cut up to but not including its newline, a block comment is removed with the
  // spaces around it kept, leaving two spaces between c and e, and comment marks inside string
  // literals, even after an escaped quote, and # lines stay as written.
  EXPECT_EQ(strip_comments("a // b\nc /* d */ e \"f // g\" h"), "a \nc  e \"f // g\" h");
  EXPECT_EQ(strip_comments("\"a \\\" // b\" c"), "\"a \\\" // b\" c");
  EXPECT_EQ(strip_comments("x #include \"y\"\n"), "x #include \"y\"\n");
  EXPECT_EQ(strip_comments("#includes\n"), "#includes\n");
}

}  // namespace
}  // namespace vlm::idl
