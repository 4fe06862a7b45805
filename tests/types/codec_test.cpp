// CDR encoding and decoding of message memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "dyn_support.hpp"
#include "types/cdr.hpp"
#include "types/dynamic.hpp"

using namespace vlm;
using dyntest::bytes;
using dyntest::Memory;
using dyntest::offset_of;
using dyntest::type_of;

namespace {

// Decodes buf into fresh message memory and reduces the result to "ok" or the error text, so each
// case compares a single string.
std::string decode_error(const DynamicType& t, const std::vector<uint8_t>& buf) {
  Memory m(t, false);
  auto r = t.decode(m.data(), buf);
  return r ? "ok" : r.error().text();
}

// Each case fills message memory and checks the exact bytes; every expected buffer starts with the
// four bytes 0,1,0,0, the little-endian CDR encapsulation, and alignment counts from the byte
// after it.
TEST(Encode, SpecimenBytes) {
  struct Case {
    const char* text;
    std::function<void(Memory&)> fill;
    std::vector<uint8_t> expect;
  } cases[] = {
      {"uint8 a\nuint32 b\n",
       [](Memory& m) {
         // a is one byte at offset 0; the four-byte b is aligned to offset 4 in memory and also
         // after the header on the wire, giving 7 and then three zero pad bytes.
         m.at<uint8_t>(0) = 7;
         // 0x01020304 goes out low byte first, as 4,3,2,1.
         m.at<uint32_t>(4) = 0x01020304;
       },
       bytes({0, 1, 0, 0, 7, 0, 0, 0, 4, 3, 2, 1})},
      {"uint8 a\nfloat64 b\n", [](Memory& m) { m.at<double>(8) = 1.0; },
       bytes({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
      {"string s\n", [](Memory& m) { ASSERT_TRUE(assign_string(&m.text(0), "hi", 2)); },
       bytes({0, 1, 0, 0, 3, 0, 0, 0, 'h', 'i', 0})},
      {"string s\n", [](Memory&) {}, bytes({0, 1, 0, 0, 1, 0, 0, 0, 0})},
      {"string s\n", [](Memory& m) { std::free(m.text(0).data); m.text(0) = {nullptr, 5, 0}; },
       bytes({0, 1, 0, 0, 1, 0, 0, 0, 0})},
      {"uint8 a\nint32[] v\n", [](Memory&) {}, bytes({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"bool a\nbool[2] b\nbool[] c\n",
       [](Memory& m) {
         // Any nonzero bool byte goes out as 1, so 0x80 is sent as 1.
         m.at<uint8_t>(0) = 0x80;
         // Offset 2 is b[1], so the array is sent as 0,1 with b[0] left zero.
         m.at<uint8_t>(2) = 2;
         static uint8_t raw[] = {0, 9};
         // The bool sequence record sits at offset 8; on the wire its two bytes {0,9} become 0,1,
         // after one pad byte and the count 2.
         ASSERT_TRUE(assign_prim_sequence(&m.seq(8), 1, 1, raw, 2));
       },
       bytes({0, 1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 0, 1})},
  };
  // Strings go out as a length that counts the NUL: "hi" is 3,'h','i',0, and an empty text or one
  // with null data is length 1 and a single zero. An empty sequence after a is three pad bytes and
  // a zero count.
  for (auto& c : cases) {
    auto t = type_of(c.text);
    Memory m(t);
    c.fill(m);
    EXPECT_EQ(*t.encode(m.data()), c.expect) << c.text;
    // Starting from 1000 bytes of 0xAA shows that encode_into leaves exactly the encoded bytes,
    // with no tail of old filler.
    std::vector<uint8_t> reused(1000, 0xAA);
    ASSERT_TRUE(t.encode_into(m.data(), reused));
    EXPECT_EQ(reused, c.expect) << c.text;
  }
}

// Header 0,7 selects little-endian CDR2, where a float64 aligns to 4 and not 8: uint8 at body
// offset 0, three pad bytes, then the double at body offset 4, which is 16 bytes in all.
TEST(Decode, EightByteAlignmentFollowsTheEncapsulation) {
  auto t = type_of("uint8 a\nfloat64 b\n");
  double one = 1.0;
  std::vector<uint8_t> cdr2 = bytes({0, 7, 0, 0, 5, 0, 0, 0});
  cdr2.insert(cdr2.end(), reinterpret_cast<uint8_t*>(&one), reinterpret_cast<uint8_t*>(&one) + 8);
  Memory m(t, false);
  ASSERT_TRUE(t.decode(m.data(), cdr2));
  EXPECT_EQ(m.at<uint8_t>(0), 5);
  // In memory the double still sits at offset 8.
  EXPECT_EQ(m.at<double>(8), 1.0);
}

// Header 0,0 is big-endian CDR: v reads 0x00000100 = 256, the int16 count 2 is followed by 0x1234
// and 0xfffe (-2), and four pad bytes bring the float64 to body offset 16.
TEST(Decode, BigEndian) {
  auto t = type_of("int32 v\nint16[] s\nfloat64 d\n");
  Memory m(t, false);
  auto buf = bytes({0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0x12, 0x34, 0xff, 0xfe, 0, 0, 0, 0, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(t.decode(m.data(), buf));
  EXPECT_EQ(m.at<int32_t>(0), 256);
  // The sequence record is at offset 8 and d at 32, so the record takes 24 bytes.
  ASSERT_EQ(m.seq(8).size, 2u);
  EXPECT_EQ(static_cast<int16_t*>(m.seq(8).data)[0], 0x1234);
  EXPECT_EQ(static_cast<int16_t*>(m.seq(8).data)[1], -2);
  EXPECT_EQ(m.at<double>(32), 1.0);
}

// Header cases: id 0,2 and a first byte of 1 are refused, and three bytes cannot hold a header. A
// length or count that runs past the end is an end-of-buffer error before any NUL check, so length
// 9 with two bytes left fails as end of buffer.
TEST(Decode, Errors) {
  auto str = type_of("string s\n");
  auto seq = type_of("int32[] v\n");
  auto i32 = type_of("int32 v\n");
  const std::string eob = "cdr error: unexpected end of CDR buffer";
  const std::string header = "cdr error: invalid CDR encapsulation header";
  const std::string nul = "cdr error: string is missing its NUL terminator";
  struct Case {
    const DynamicType* t;
    std::vector<uint8_t> buf;
    std::string text;
  } cases[] = {
      {&i32, bytes({0, 2, 0, 0, 1, 0, 0, 0}), header},
      {&i32, bytes({1, 1, 0, 0, 1, 0, 0, 0}), header},
      {&i32, bytes({0, 1, 0}), header},
      {&i32, bytes({0, 1, 0, 0, 1, 0, 0}), eob},
      {&str, bytes({0, 1, 0, 0, 0, 0, 0, 0}), nul},
      {&str, bytes({0, 1, 0, 0, 2, 0, 0, 0, 'a', 'b'}), nul},
      {&str, bytes({0, 1, 0, 0, 3, 0, 0, 0, 0xc3, 0x28, 0}), "cdr error: string is not valid UTF-8"},
      {&str, bytes({0, 1, 0, 0, 9, 0, 0, 0, 'a', 0}), eob},
      {&str, bytes({0, 1, 0, 0, 1, 0, 0}), eob},
      {&seq, bytes({0, 1, 0, 0, 0xe8, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), eob},
      {&seq, bytes({0, 1, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}), eob},
  };
  // Printing the buffer names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(decode_error(*c.t, c.buf), c.text) << ::testing::PrintToString(c.buf);
}

// A count of 1000 int32 needs 4000 bytes but only 12 follow it, so decode fails before allocating
// and the record stays null with size 0.
TEST(Decode, OversizedCountAllocatesNothing) {
  auto t = type_of("int32[] v\np/M[] big\n");
  Memory m(t, false);
  auto r = t.decode(m.data(), bytes({0, 1, 0, 0, 0xe8, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_FALSE(r);
  EXPECT_EQ(m.seq(0).data, nullptr);
  EXPECT_EQ(m.seq(0).size, 0u);
  // A count that the bytes could hold one byte per element, but not at the element's wire size.
  auto s = type_of({{"p/S", "float64[8] f\n"}, {"p/M", "p/S[] s\n"}}, "p/M");
  Memory n(s, false);
  // 100 elements of p/S at 64 wire bytes each (eight float64) need 6400 bytes; only 200 follow.
  std::vector<uint8_t> buf = bytes({0, 1, 0, 0, 100, 0, 0, 0});
  buf.resize(buf.size() + 200, 0);
  ASSERT_FALSE(s.decode(n.data(), buf));
  EXPECT_EQ(n.seq(0).data, nullptr);
}

// 7 and 0xff both read as 1 and 0 stays 0; after one pad byte come the count 1 and the element 3,
// and the two bytes after the last field are ignored.
TEST(Decode, BoolsAndTrailingBytes) {
  auto t = type_of("bool a\nbool[2] b\nbool[] c\n");
  Memory m(t, false);
  ASSERT_TRUE(t.decode(m.data(), bytes({0, 1, 0, 0, 7, 0, 0xff, 0, 1, 0, 0, 0, 3, 0xde, 0xad})));
  EXPECT_EQ(m.at<uint8_t>(0), 1);
  EXPECT_EQ(m.at<uint8_t>(1), 0);
  EXPECT_EQ(m.at<uint8_t>(2), 1);
  ASSERT_EQ(m.seq(8).size, 1u);
  EXPECT_EQ(*static_cast<uint8_t*>(m.seq(8).data), 1);
}

// Length 4 covers 'a',0,'b' and the terminator, so size is 3 with the inner zero kept and a NUL at
// data[3].
TEST(Decode, TextsKeepInnerZeroBytes) {
  auto t = type_of("string s\nwstring w\n");
  Memory m(t, false);
  ASSERT_TRUE(t.decode(m.data(), bytes({0, 1, 0, 0, 4, 0, 0, 0, 'a', 0, 'b', 0, 3, 0, 0, 0, 0xc3, 0xa9, 0})));
  EXPECT_EQ(m.text(0).size, 3u);
  EXPECT_EQ(std::string(m.text(0).data, 3), std::string("a\0b", 3));
  EXPECT_EQ(m.text(0).data[3], 0);
  // The wstring at offset 24 comes from length 3: the bytes c3 a9 and a terminator.
  EXPECT_EQ(std::string(m.text(24).data), "\xc3\xa9");
}

// Wire: count 2, element one "x" (length 2) plus two pad bytes, then element two claims length 9
// with only 'y' left.
TEST(Decode, FailureLeavesMemoryFinalisable) {
  auto t = type_of({{"p/E", "string s\n"}, {"p/M", "p/E[] es\nint64 tail\n"}}, "p/M");
  Memory m(t, false);
  // Two elements, the second text is cut short: the first text and the element buffer stay owned.
  ASSERT_FALSE(t.decode(m.data(), bytes({0, 1, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 'x', 0, 0, 0, 9, 0, 0, 0, 'y'})));
  // Both element slots exist before the failure, so size is 2 and the first text is intact.
  ASSERT_EQ(m.seq(0).size, 2u);
  EXPECT_EQ(std::string(static_cast<RosText*>(m.seq(0).data)[0].data), "x");
}

// Decoding again and again into one message: buffers large enough are reused, the result always
// re-encodes to exactly the bytes decoded, and nothing leaks (sanitizer builds).
TEST(Decode, AgainIntoTheSameMessage) {
  // Names, element counts and data lengths rise and fall across the rounds, so buffers grow,
  // shrink and are reused.
  auto t = type_of({{"p/E", "string s\nint32[] v\n"}, {"p/M", "string name\np/E[] es\nuint8[] data\n"}}, "p/M");
  using Elems = std::vector<std::pair<std::string, std::vector<int32_t>>>;
  // Builds each round's wire bytes field by field with the byte-level writer; encode must
  // reproduce them exactly.
  auto payload = [](std::string_view name, const Elems& es, std::vector<uint8_t> data) {
    cdr::Writer w;
    w.write_string(name);
    w.write_u32(static_cast<uint32_t>(es.size()));
    for (const auto& [s, v] : es) {
      w.write_string(s);
      w.write_u32(static_cast<uint32_t>(v.size()));
      w.write_array(v.data(), v.size(), 4);
    }
    w.write_u32(static_cast<uint32_t>(data.size()));
    w.write_array(data.data(), data.size(), 1);
    return w.take();
  };
  const std::vector<std::vector<uint8_t>> rounds = {
      payload("a longer name", {{"first", {1, 2, 3}}, {"second", {4}}, {"third", {}}}, {1, 2, 3, 4}),
      payload("short", {{"x", {9, 9}}}, {5}),
      payload("", {}, {}),
      payload("longer than every name before", {{"one", {}}, {"two", {7, 8, 9, 10, 11}}, {"three", {1}}, {"four", {2}}},
              {6, 7, 8, 9, 10, 11}),
      payload("mid", {{"again", {3}}, {"and again", {}}}, {1}),
  };
  Memory m(t);
  const size_t name = offset_of(t, "name"), es = offset_of(t, "es");
  for (size_t i = 0; i < rounds.size(); ++i) {
    ASSERT_TRUE(t.decode(m.data(), rounds[i])) << "round " << i;
    EXPECT_EQ(*t.encode(m.data()), rounds[i]) << "round " << i;
    // The decoded text keeps a NUL at data[size].
    EXPECT_EQ(m.text(name).data[m.text(name).size], 0);
  }
  // A shorter text and sequence land in the buffers already held.
  const char* text_buf = m.text(name).data;
  const void* elems_buf = m.seq(es).data;
  // The buffers held after the loop are larger than "short" and one element, so the pointers must
  // not change.
  ASSERT_TRUE(t.decode(m.data(), rounds[1]));
  EXPECT_EQ(m.text(name).data, text_buf);
  EXPECT_EQ(m.seq(es).data, elems_buf);
  EXPECT_EQ(m.seq(es).size, 1u);
  EXPECT_EQ(std::string(m.text(name).data), "short");
  // An empty sequence is the empty record again.
  ASSERT_TRUE(t.decode(m.data(), rounds[2]));
  // With no elements the record holds the element type's alignment as its data word and capacity
  // 0.
  EXPECT_EQ(m.seq(es).data, reinterpret_cast<void*>(t.message_layout(dyntest::id_of("p/E"))->align));
  EXPECT_EQ(m.seq(es).capacity, 0u);
  // A buffer the library does not own (capacity 0) is never written to.
  char mine[64] = "caller's own";
  // The library's text buffer is released with std::free; the caller's array goes in with capacity
  // 0, marking it as not owned.
  std::free(m.text(name).data);
  m.text(name) = {mine, 12, 0};
  ASSERT_TRUE(t.decode(m.data(), rounds[0]));
  EXPECT_STREQ(mine, "caller's own");
  // The longer name goes into a newly allocated buffer instead.
  EXPECT_NE(m.text(name).data, mine);
  // A failure halfway leaves memory that finalises cleanly.
  auto cut = rounds[3];
  // Dropping the last 8 bytes cuts into the trailing uint8 sequence, so decode fails partway.
  cut.resize(cut.size() - 8);
  EXPECT_FALSE(t.decode(m.data(), cut));
}

// A self-recursive type: each level writes count 1 and the innermost count 0, so chain(n) nests
// n+1 messages.
TEST(Decode, NestingDepthIsBounded) {
  auto t = type_of({{"p/Node", "p/Node[] kids\n"}}, "p/Node");
  auto chain = [](size_t depth) {
    std::vector<uint8_t> buf = bytes({0, 1, 0, 0});
    for (size_t i = 0; i < depth; ++i) buf.insert(buf.end(), {1, 0, 0, 0});
    buf.insert(buf.end(), {0, 0, 0, 0});
    return buf;
  };
  EXPECT_EQ(decode_error(t, chain(900)), "ok");
  // 900 levels decode, while 5000 exceed the limit named in the error.
  EXPECT_EQ(decode_error(t, chain(5000)), "cdr error: message nesting deeper than 1000 levels");
}

// All four encapsulations, against a field-by-field reference written with the byte-level writer.
struct Mix {
  static constexpr const char* kText =
      "uint8 a\nfloat64 b\nint16 c\nint32 d\nuint8[3] e\nfloat32 f\nint64 g\nbool h\nuint16 i\nstring s\n"
      "int64[] q\nbool[] bs\np/In[2] ins\nuint16[3] u\nfloat64 z\n";
};

// Writes the Mix fields in order; each p/In element is its uint8 followed by its float64.
std::vector<uint8_t> reference(uint8_t id) {
  bool little = id == cdr::kCdrLe || id == cdr::kCdr2Le;
  // The writer's second flag is set only for the two CDR2 ids.
  bool cap8 = id == cdr::kCdr2Le || id == cdr::kCdr2Be;
  cdr::Writer w(little, cap8);
  w.write_u8(1);
  w.write_f64(2.5);
  w.write_i16(-3);
  w.write_i32(-4);
  for (uint8_t v : {5, 6, 7}) w.write_u8(v);
  w.write_f32(8.5f);
  w.write_i64(-9);
  w.write_bool(true);
  w.write_u16(10);
  w.write_string("eleven");
  w.write_u32(2);
  w.write_i64(12);
  w.write_i64(13);
  w.write_u32(3);
  for (bool v : {true, false, true}) w.write_bool(v);
  for (int k = 0; k < 2; ++k) {
    w.write_u8(static_cast<uint8_t>(14 + k));
    w.write_f64(15.5 + k);
  }
  for (uint16_t v : {16, 17, 18}) w.write_u16(v);
  w.write_f64(19.0);
  return w.take();
}

// Each field is set at its computed offset; a p/In element is 16 bytes with z at +8, so element k
// starts at ins + 16k.
TEST(Codec, AllFourEncapsulationsAgreeWithTheReference) {
  auto t = type_of({{"p/In", "uint8 k\nfloat64 z\n"}, {"p/M", Mix::kText}}, "p/M");
  Memory m(t);
  auto off = [&](const char* f) { return offset_of(t, f); };
  m.at<uint8_t>(off("a")) = 1;
  m.at<double>(off("b")) = 2.5;
  m.at<int16_t>(off("c")) = -3;
  m.at<int32_t>(off("d")) = -4;
  for (int k = 0; k < 3; ++k) m.at<uint8_t>(off("e") + k) = static_cast<uint8_t>(5 + k);
  m.at<float>(off("f")) = 8.5f;
  m.at<int64_t>(off("g")) = -9;
  m.at<uint8_t>(off("h")) = 1;
  m.at<uint16_t>(off("i")) = 10;
  ASSERT_TRUE(assign_string(&m.text(off("s")), "eleven", 6));
  int64_t q[] = {12, 13};
  ASSERT_TRUE(assign_prim_sequence(&m.seq(off("q")), 8, 8, q, 2));
  uint8_t bs[] = {1, 0, 1};
  ASSERT_TRUE(assign_prim_sequence(&m.seq(off("bs")), 1, 1, bs, 3));
  for (int k = 0; k < 2; ++k) {
    m.at<uint8_t>(off("ins") + 16 * k) = static_cast<uint8_t>(14 + k);
    m.at<double>(off("ins") + 16 * k + 8) = 15.5 + k;
  }
  for (int k = 0; k < 3; ++k) m.at<uint16_t>(off("u") + 2 * k) = static_cast<uint16_t>(16 + k);
  m.at<double>(off("z")) = 19.0;

  // Default encode must equal the little-endian CDR reference.
  auto le = *t.encode(m.data());
  EXPECT_EQ(le, reference(cdr::kCdrLe));
  // For each id, encode_as must match the reference, and decoding that reference and re-encoding
  // by default must give le, so all four read back to the same memory.
  for (uint8_t id : {cdr::kCdrBe, cdr::kCdrLe, cdr::kCdr2Be, cdr::kCdr2Le}) {
    auto ref = reference(id);
    EXPECT_EQ(*t.encode_as(m.data(), id), ref) << int(id);
    Memory back(t, false);
    ASSERT_TRUE(t.decode(back.data(), ref)) << int(id);
    EXPECT_EQ(*t.encode(back.data()), le) << int(id);
  }
}

}  // namespace
