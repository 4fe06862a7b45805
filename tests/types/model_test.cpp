/*
 * Checks MsgId ordering and identity, deep copying of ast::MessageSpec and ir::Program, and fixed
 * variant and enum positions. Tests that pin indices fail if alternatives are reordered.
 */
#include "types/model.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace vlm {
namespace {

TEST(MsgIdTest, OrderIsPackageThenNameBytewise) {
  // Sorting compares package before name, byte by byte, so "Zeta" sorts before "alpha" because 'Z'
  // (0x5A) is below 'a' (0x61).
  std::vector<MsgId> ids{{"pkg", "B"}, {"alpha", "A"}, {"pkg", "A"}, {"Zeta", "A"}};
  std::sort(ids.begin(), ids.end());
  std::vector<MsgId> want{{"Zeta", "A"}, {"alpha", "A"}, {"pkg", "A"}, {"pkg", "B"}};
  EXPECT_EQ(ids, want);
}

TEST(MsgIdTest, SameTextDifferentIdentity) {
  // text() joins package and name with '/', so two different splits can produce the same text
  // while the ids stay unequal.
  MsgId a{"a", "b/c"}, b{"a/b", "c"};
  EXPECT_NE(a, b);
  EXPECT_EQ(a.text(), b.text());
  EXPECT_EQ(a.text(), "a/b/c");
}

TEST(MsgIdTest, BytewiseOrderTreatsHighBytesAsLarge) {
  // Bytes above 0x7F compare as large values, so a name starting with 0xC3 sorts after "z".
  EXPECT_LT((MsgId{"p", "z"}), (MsgId{"p", "\xc3\xa9"}));
}

TEST(ModelTest, CopiesAreIndependent) {
  ast::MessageSpec spec;
  spec.fields.push_back({{ast::bt::Int32{}, std::nullopt}, "x", ast::Value::of_array({ast::Value::of_int(1)})});
  ast::MessageSpec copy = spec;
  // Changing the copy's nested default list and name must leave the original untouched, which
  // shows the copy is deep.
  std::get<ast::Value::List>(copy.fields[0].default_value->v).push_back(ast::Value::of_int(2));
  copy.fields[0].name = "y";
  EXPECT_EQ(spec.fields[0].name, "x");
  EXPECT_EQ(spec.fields[0].default_value->as_array().size(), 1u);

  ir::Program prog;
  prog.messages.push_back({{"p", "M"}, {}, {{ir::Single{ir::PrimKind::Int32}, std::nullopt, "x"}}});
  ir::Program pcopy = prog;
  pcopy.messages[0].fields[0].name = "z";
  EXPECT_EQ(prog.messages[0].fields[0].name, "x");
  EXPECT_NE(prog, pcopy);
}

TEST(ModelTest, VariantOrders) {
  // Pins 18 alternatives, with Duration last (17) and Named at 15. Inserting or reordering
  // alternatives breaks these checks.
  EXPECT_EQ(std::variant_size_v<ast::BaseType>, 18u);
  EXPECT_EQ(ast::BaseType(ast::bt::Duration{}).index(), 17u);
  EXPECT_EQ(ast::BaseType(ast::bt::Named{}).index(), 15u);
  EXPECT_EQ(static_cast<int>(ir::PrimKind::Float64), 12);
  // 2^100 does not fit in 64 bits, so this shows integer values are held as __int128.
  EXPECT_TRUE(ast::Value::of_int(static_cast<__int128>(1) << 100).is_int());
}

}  // namespace
}  // namespace vlm
