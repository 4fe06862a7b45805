// Message memory: defaults, finalisation and buffer ownership.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dyn_support.hpp"
#include "types/dynamic.hpp"

using namespace vlm;
using dyntest::Memory;
using dyntest::type_of;

namespace {

// Like the layout test's helper, but it can attach a default value to the field.
ir::ResolvedField field(std::string name, ir::ResolvedType type, std::optional<ast::Value> d = std::nullopt) {
  return {std::move(type), std::move(d), std::move(name)};
}

// Worked cases: a Uint8 from −1 stores 255, and from 300 stores 300 mod 256 = 44. A Uint64 from
// 2^64 + 5 keeps 5. A nonzero integer into Bool stores 1. A value of a mismatched kind (float into
// Bool or Int32, text, bool into Float64) leaves the field zero.
TEST(Defaults, ConversionIntoPrimitives) {
  using P = ir::PrimKind;
  using V = ast::Value;
  struct Case {
    P kind;
    V value;
    uint64_t expect_bits;  // integer targets: the stored bytes, zero-extended
    double expect_float;   // float targets
  } cases[] = {
      {P::Float32, V::of_int(1), 0, 1.0},
      {P::Bool, V::of_int(2), 1, 0},
      {P::Bool, V::of_bool(true), 1, 0},
      {P::Bool, V::of_float(1.0), 0, 0},
      {P::Uint8, V::of_int(-1), 255, 0},
      {P::Uint8, V::of_int(300), 44, 0},
      {P::Uint16, V::of_int(-1), 65535, 0},
      {P::Int32, V::of_float(1.5), 0, 0},
      {P::Int32, V::of_text("7"), 0, 0},
      {P::Int64, V::of_bool(true), 1, 0},
      {P::Int64, V::of_int(-2), static_cast<uint64_t>(-2), 0},
      {P::Uint64, V::of_int((static_cast<__int128>(1) << 64) + 5), 5, 0},
      {P::Char, V::of_int(65), 65, 0},
      {P::Float64, V::of_bool(true), 0, 0.0},
      {P::Float64, V::of_float(1.5), 0, 1.5},
      {P::Float64, V::of_int(int64_t{1} << 40), 0, 1099511627776.0},
      {P::Float32, V::of_float(0.1), 0, static_cast<double>(0.1f)},
      {P::Float32, V::of_text("x"), 0, 0.0},
  };
  for (const auto& c : cases) {
    ir::Program p;
    p.messages.push_back({{"p", "M"}, {}, {field("v", ir::Single{c.kind}, c.value)}});
    auto t = DynamicType::from_program(p, {"p", "M"}).value();
    Memory m(t);
    // Float kinds are compared as values. For every other kind, the field's bytes are copied into
    // a zeroed 64-bit integer, so on a little-endian host they land in its low bytes.
    if (c.kind == P::Float32) {
      EXPECT_EQ(m.at<float>(0), static_cast<float>(c.expect_float));
    } else if (c.kind == P::Float64) {
      EXPECT_EQ(m.at<double>(0), c.expect_float);
    } else {
      uint64_t bits = 0;
      std::memcpy(&bits, m.data(), t.size());
      EXPECT_EQ(bits, c.expect_bits) << static_cast<int>(c.kind);
    }
  }
}

// Empty sequences store no buffer. Their data pointer equals the element alignment (1 for uint8, 8
// for float64, 2 for int16 even with an explicit []), and size and capacity are 0.
TEST(Defaults, TextsSequencesAndArrays) {
  auto t = type_of(
      "string s\nstring d \"hi\"\nint32[] v [1, 2, 3]\nuint8[] w\nfloat64[] f\nint32[3] a [7]\n"
      "string[2] sa [\"x\"]\nstring[] ss [\"a\", \"bc\"]\nstd_msgs/Header[2] hs\nint16[] e []\n");
  Memory m(t);
  using dyntest::offset_of;
  const RosText& s = m.text(offset_of(t, "s"));
  ASSERT_NE(s.data, nullptr);
  EXPECT_EQ(s.size, 0u);
  EXPECT_GE(s.capacity, 1u);
  EXPECT_EQ(s.data[0], '\0');
  const RosText& d = m.text(offset_of(t, "d"));
  EXPECT_EQ(std::string(d.data, d.size), "hi");
  EXPECT_EQ(d.data[2], '\0');
  const RosSeq& v = m.seq(offset_of(t, "v"));
  ASSERT_EQ(v.size, 3u);
  EXPECT_EQ(v.capacity, 3u);
  EXPECT_EQ(static_cast<int32_t*>(v.data)[2], 3);
  const RosSeq& w = m.seq(offset_of(t, "w"));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.data), 1u);
  EXPECT_EQ(w.size, 0u);
  EXPECT_EQ(w.capacity, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.seq(offset_of(t, "f")).data), 8u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.seq(offset_of(t, "e")).data), 2u);
  // An array default shorter than the array fills the leading elements, and the rest stay zero.
  // Here a = [7, 0, 0].
  size_t a = offset_of(t, "a");
  EXPECT_EQ(m.at<int32_t>(a), 7);
  EXPECT_EQ(m.at<int32_t>(a + 4), 0);
  size_t sa = offset_of(t, "sa");
  EXPECT_EQ(std::string(m.text(sa).data), "x");
  // The second string of sa has no default, yet it gets an allocated empty text rather than null.
  ASSERT_NE(m.text(sa + 24).data, nullptr);
  EXPECT_EQ(m.text(sa + 24).size, 0u);
  const RosSeq& ss = m.seq(offset_of(t, "ss"));
  ASSERT_EQ(ss.size, 2u);
  EXPECT_EQ(std::string(static_cast<RosText*>(ss.data)[1].data), "bc");
  // Nested messages in an array get their own defaults (an allocated empty frame_id).
  size_t hs = offset_of(t, "hs");
  // hs + 32 is the second header, and frame_id lies 8 bytes into it.
  EXPECT_NE(m.text(hs + 32 + 8).data, nullptr);
}

TEST(Defaults, NestedMessagesUseTheirOwnDefaults) {
  // Q is 16 bytes with w at 8. In M, q takes 0..16 (w at 8), qa takes 16..48 (w at 24 and 40), and
  // qs starts at 48.
  auto t = type_of({{"p/Q", "float64 x 0\nfloat64 w 1\n"}, {"p/M", "p/Q q\np/Q[2] qa\np/Q[] qs\n"}}, "p/M");
  Memory m(t);
  EXPECT_EQ(m.at<double>(8), 1.0);
  EXPECT_EQ(m.at<double>(24), 1.0);
  EXPECT_EQ(m.at<double>(40), 1.0);
  // An empty sequence of Q holds Q's 8-byte alignment as its data pointer.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.seq(48).data), 8u);
}

TEST(Fini, ReleasesOwnedBuffersAndIsIdempotent) {
  // E is 48 bytes: name 0..24, v 24..48. In M, s sits at 0, f at 24, es at 48 and ea at 72.
  auto t = type_of({{"p/E", "string name\nint32[] v [1]\n"}, {"p/M", "string s 'x'\nfloat64[] f [1.0, 2.0]\np/E[] es\np/E[2] ea\n"}}, "p/M");
  Memory m(t);
  // Two elements in the sequence of messages, each owning buffers.
  auto* es = static_cast<uint8_t*>(std::calloc(2, t.message_layout({"p", "E"})->size));
  ASSERT_TRUE(t.init_message({"p", "E"}, es));
  ASSERT_TRUE(t.init_message({"p", "E"}, es + 48));
  m.seq(48) = {es, 2, 2};
  t.fini(m.data());
  EXPECT_EQ(m.text(0).data, nullptr);
  EXPECT_EQ(m.text(0).size, 0u);
  EXPECT_EQ(m.text(0).capacity, 0u);
  // After fini, strings become null with size 0 and capacity 0. Sequences go back to the
  // alignment-valued pointer with size 0.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.seq(24).data), 8u);
  EXPECT_EQ(m.seq(24).size, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.seq(48).data), 8u);
  EXPECT_EQ(m.text(72).data, nullptr);  // ea[0].name
  // A second fini on finalised memory must leave every byte as it was.
  std::vector<uint8_t> before(m.data(), m.data() + t.size());
  t.fini(m.data());
  EXPECT_EQ(std::vector<uint8_t>(m.data(), m.data() + t.size()), before);
  // Finalised memory encodes as empty texts and sequences.
  EXPECT_EQ(t.encode(m.data())->size(), 4u + 8 + 4 + 4 + 2 * 12);
}

TEST(Fini, LeavesBuffersWithoutCapacityAlone) {
  auto t = type_of("string s\nuint8[] b\n");
  Memory m(t);
  static char text[] = "caller";
  static uint8_t raw[] = {1, 2, 3};
  // After fini, records are empty, so the caller's records below replace nothing that was owned.
  t.fini(m.data());
  m.text(0) = {text, 6, 0};
  m.seq(24) = {raw, 3, 0};
  // Worked size: 4 for the header, 4 for the length, 7 for "caller" plus NUL, 1 padding byte, 4
  // for the count and 3 raw bytes, giving 23.
  EXPECT_EQ(t.encode(m.data())->size(), 4u + 4 + 7 + 1 + 4 + 3);
  t.fini(m.data());  // would crash if it released the static buffers
  EXPECT_EQ(m.text(0).data, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.seq(24).data), 1u);
  // A caller's malloc buffer with a capacity becomes the library's to release.
  auto* own = static_cast<char*>(std::malloc(4));
  std::memcpy(own, "abc", 4);
  m.text(0) = {own, 3, 4};
}

// Arguments to assign_prim_sequence are record, element size, alignment, source and count. A
// text's capacity is its size plus the NUL, so "hey" gets 4.
TEST(Records, AssignStringAndSequence) {
  RosText r{nullptr, 0, 0};
  ASSERT_TRUE(assign_string(&r, "hey", 3));
  EXPECT_EQ(std::string(r.data), "hey");
  EXPECT_EQ(r.capacity, 4u);
  // Invalid UTF-8 still returns success, but stores an allocated empty text.
  ASSERT_TRUE(assign_string(&r, "\xff\xfe", 2));  // invalid UTF-8: the empty text
  EXPECT_EQ(r.size, 0u);
  ASSERT_NE(r.data, nullptr);
  ASSERT_TRUE(assign_string(&r, nullptr, 5));
  EXPECT_EQ(r.size, 0u);
  std::free(r.data);

  RosSeq q = empty_seq(4);
  int32_t src[] = {5, 6};
  ASSERT_TRUE(assign_prim_sequence(&q, 4, 4, src, 2));
  EXPECT_EQ(q.size, 2u);
  EXPECT_EQ(q.capacity, 2u);
  EXPECT_EQ(static_cast<int32_t*>(q.data)[1], 6);
  // Assigning zero elements resets the record to the alignment-valued pointer (4 here) with
  // capacity 0.
  ASSERT_TRUE(assign_prim_sequence(&q, 4, 4, nullptr, 0));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q.data), 4u);
  EXPECT_EQ(q.capacity, 0u);
  // An alignment above the heap's own.
  ASSERT_TRUE(assign_prim_sequence(&q, 1, 64, src, 8));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q.data) % 64, 0u);
  std::free(q.data);
}

}  // namespace
