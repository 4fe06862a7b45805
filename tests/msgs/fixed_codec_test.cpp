// The exported fixed codecs: byte format, failure rules, ownership, and the CdrMsg layer.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "msgs/codec.hpp"
#include "msgs/support/fill.hpp"
#include "velmora/msgs.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace vlm::msgs;
namespace cdr = vlm::cdr;

// Copies the library's bytes into a vector, then frees the library buffer, so each test owns plain
// memory.
Bytes take(velmora_buf b) {
  Bytes out(b.data, b.data + b.len);
  velmora_buf_free(b);
  return out;
}

// Little-endian read. The top byte is widened before the 24-bit shift so a high bit cannot shift
// into the sign of int.
uint32_t le32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }

// memcpy reads eight bytes at an offset that need not be 8-aligned.
double le_f64(const Bytes& b, size_t at) {
  double d;
  std::memcpy(&d, b.data() + at, 8);
  return d;
}

// A TransformStamped with short texts: frame_id "ab" and child "abcdefg", so that the first float
// lands on payload offset 32 with 8-byte alignment but 28 with version-2 alignment.
struct Stamped {
  Stamped() {
    t->header.stamp = {7, 9};
    assign(t->header.frame_id, "ab");
    assign(t->child_frame_id, "abcdefg");
    t->transform.translation = {1.5, -2.5, 3.0};
    t->transform.rotation = {0.0, 0.0, 0.5, 0.75};
  }
  geometry_msgs::TransformStamped t;
};

TEST(FixedCodec, TransformStampedBytes) {
  Stamped s;
  Bytes b = take(velmora_geometry_msgs__TransformStamped_serialize(s.t.get(), 0));
  // header, sec, nanosec, frame_id (len 3 "ab\0"), pad to 4, child (len 8), pad to 8, 7 floats
  ASSERT_EQ(b.size(), 4u + 32 + 56);
  // Bytes 0 and 1 select little-endian CDR, and the two option bytes are zero.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0, 1, 0, 0}));
  EXPECT_EQ(le32(b, 4), 7u);
  EXPECT_EQ(le32(b, 8), 9u);
  // frame_id is sent as length 3, for "ab" plus NUL.
  EXPECT_EQ(le32(b, 12), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[16]), 3), std::string("ab\0", 3));
  EXPECT_EQ(b[19], 0);  // padding
  EXPECT_EQ(le32(b, 20), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[24]), 8), std::string("abcdefg\0", 8));
  EXPECT_EQ(le32(b, 32), 0u);  // padding to 8
  // Payload offsets: sec 0, nanosec 4, length 8, "ab\0" 12-14, pad 15, length 16, "abcdefg\0"
  // 20-27, pad 28-31, first double 32. Adding the 4 header bytes puts it at 36.
  EXPECT_EQ(le_f64(b, 36), 1.5);
  // The seventh double, rotation w, is six doubles after the first.
  EXPECT_EQ(le_f64(b, 36 + 6 * 8), 0.75);
}

// Flag 1 gives big-endian. The header differs only in byte 1, each number appears byte-reversed,
// and the text bytes are identical.
TEST(FixedCodec, ByteOrdersDifferInHeaderAndNumbersOnly) {
  Stamped s;
  Bytes le = take(velmora_geometry_msgs__TransformStamped_serialize(s.t.get(), 0));
  Bytes be = take(velmora_geometry_msgs__TransformStamped_serialize(s.t.get(), 1));
  ASSERT_EQ(le.size(), be.size());
  EXPECT_EQ(le[1], 1);
  EXPECT_EQ(be[1], 0);
  for (size_t at : {4u, 8u, 12u, 20u}) {  // sec, nanosec, the two text lengths
    Bytes rev(be.begin() + at, be.begin() + at + 4);
    std::reverse(rev.begin(), rev.end());
    EXPECT_EQ(rev, Bytes(le.begin() + at, le.begin() + at + 4)) << at;
  }
  for (size_t at = 36; at < le.size(); at += 8) {
    Bytes rev(be.begin() + at, be.begin() + at + 8);
    std::reverse(rev.begin(), rev.end());
    EXPECT_EQ(rev, Bytes(le.begin() + at, le.begin() + at + 8)) << at;
  }
  EXPECT_EQ(Bytes(be.begin() + 16, be.begin() + 19), Bytes(le.begin() + 16, le.begin() + 19));

  // Decoding the big-endian bytes and re-encoding them little-endian must reproduce le exactly.
  geometry_msgs__TransformStamped back{};
  ASSERT_EQ(velmora_geometry_msgs__TransformStamped_deserialize(be.data(), be.size(), &back), 0);
  EXPECT_EQ(take(velmora_geometry_msgs__TransformStamped_serialize(&back, 0)), le);
  velmora_geometry_msgs__TransformStamped_fini(&back);
}

TEST(FixedCodec, Version2HeaderAlignsEightByteValuesToFour) {
  Stamped s;
  // Little-endian with version-2 alignment, which caps alignment at 4. The pad at payload 28-31
  // disappears and the first double sits at payload 28.
  cdr::Writer w(true, true);
  serialize_into(w, *s.t);
  Bytes v2 = w.take();
  EXPECT_EQ(v2[1], 7);
  Bytes v1 = encode(*s.t);
  ASSERT_EQ(v2.size() + 4, v1.size());  // the 4 padding bytes before the first float are gone
  EXPECT_EQ(le_f64(v2, 4 + 28), 1.5);

  // Both version-2 byte orders (id 6 big-endian, id 7 little-endian) go through the exported
  // decoder, and re-encoding must give the default version-1 bytes.
  for (uint8_t id : {uint8_t{6}, uint8_t{7}}) {
    Bytes in = id == 7 ? v2 : Bytes{};
    if (id == 6) {
      cdr::Writer wb(false, true);
      serialize_into(wb, *s.t);
      in = wb.take();
      EXPECT_EQ(in[1], 6);
    }
    geometry_msgs__TransformStamped back{};
    ASSERT_EQ(velmora_geometry_msgs__TransformStamped_deserialize(in.data(), in.size(), &back), 0) << int(id);
    EXPECT_EQ(encode(back), v1);
    velmora_geometry_msgs__TransformStamped_fini(&back);
  }
}

// Every byte order and alignment rule through the decoder: runs of same-size members read as one
// block (Imu's 37 doubles across six members, Time's two 4-byte words, sequences of Gid), in each
// of the four encapsulations, decode to what the little-endian version-1 bytes hold.
template <class T>
void expect_all_encapsulations_decode(Msg<T>& m) {
  // The reference is the default encoding, little-endian version 1.
  const Bytes want = m.encode();
  for (bool little : {true, false}) {
    for (bool v2 : {false, true}) {
      cdr::Writer w(little, v2);
      serialize_into(w, *m);
      Bytes in = w.take();
      T back{};
      ASSERT_TRUE(decode(in, back).has_value()) << Desc<T>::name << (little ? " LE" : " BE") << (v2 ? " v2" : " v1");
      EXPECT_EQ(encode(back), want) << Desc<T>::name << (little ? " LE" : " BE") << (v2 ? " v2" : " v1");
      fini(back);
    }
  }
}

TEST(FixedCodec, BlocksOfValuesDecodeInEveryEncapsulation) {
  // frame_id "ab": the first double follows at a 4-byte but not 8-byte boundary (CDR2 keeps it there).
  auto imu = fixture::filled<sensor_msgs__Imu>(3);
  assign(imu->header.frame_id, "ab");
  expect_all_encapsulations_decode(imu);
  auto tf = fixture::filled<tf2_msgs__TFMessage>(5);
  expect_all_encapsulations_decode(tf);
  auto info = fixture::filled<rmw_dds_common__ParticipantEntitiesInfo>(7);
  expect_all_encapsulations_decode(info);
  auto value = fixture::filled<rcl_interfaces__ParameterValue>(2);
  expect_all_encapsulations_decode(value);
}

// Texts of every short length with one non-ASCII byte at each position: a lone 0xff fails, a
// two-byte letter decodes (the ASCII check reads short texts by overlapping words).
TEST(FixedCodec, NonAsciiByteAnywhereInShortTextsIsChecked) {
  // The input is a 4-byte header, a length n+1 in its low byte (n is at most 20), n text bytes,
  // and a NUL left by the zero fill.
  for (size_t n = 1; n <= 20; ++n) {
    for (size_t at = 0; at < n; ++at) {
      for (bool valid : {false, true}) {
        std::string text(n, 'a');
        // The two-byte letter replaces two 'a's, so the length stays n. A valid case at the last
        // position is skipped because the letter would not fit.
        if (valid && at + 1 < n) text.replace(at, 2, "\xc3\xa9");
        else if (!valid) text[at] = '\xff';
        else continue;
        Bytes in(8 + n + 1, 0);
        in[1] = 1;
        in[4] = static_cast<uint8_t>(n + 1);
        std::memcpy(in.data() + 8, text.data(), n);
        std_msgs__String s{};
        // The lone 0xff must give -1, and the well-formed letter must give 0.
        ASSERT_EQ(velmora_std_msgs__String_deserialize(in.data(), in.size(), &s), valid ? 0 : -1) << n << " " << at;
        if (valid) {
          EXPECT_EQ(str(s.data), text);
        }
        velmora_std_msgs__String_fini(&s);
      }
    }
  }
}

// Cut anywhere, a message with sequences of strings and of nested sequences fails and leaves the
// caller's structure as it was (whatever was read before the cut is released, as the sanitizer
// build checks).
template <class T>
void expect_every_cut_fails(const Bytes& full) {
  // Cuts run from zero bytes up to one short of the whole. The 0x5a fill makes any write to the
  // structure, padding included, show up in the memcmp.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    T before;
    std::memset(&before, 0x5a, sizeof before);
    T out = before;
    ASSERT_EQ(decode(std::span<const uint8_t>(full.data(), cut), out).has_value(), false) << Desc<T>::name << " " << cut;
    ASSERT_EQ(std::memcmp(&out, &before, sizeof out), 0) << Desc<T>::name << " " << cut;
  }
}

// Each type nests sequences of records holding strings, so a cut can land inside any of them.
TEST(FixedCodec, EveryCutFailsAndLeavesTheStructureUntouched) {
  expect_every_cut_fails<tf2_msgs__TFMessage>(fixture::filled<tf2_msgs__TFMessage>(2).encode());
  expect_every_cut_fails<diagnostic_msgs__DiagnosticArray>(fixture::filled<diagnostic_msgs__DiagnosticArray>(4).encode());
  expect_every_cut_fails<rmw_dds_common__ParticipantEntitiesInfo>(fixture::filled<rmw_dds_common__ParticipantEntitiesInfo>(1).encode());
}

TEST(FixedCodec, NullStructureGivesZeroBufferAndFreeIgnoresIt) {
  // A null structure yields an all-zero buffer. The test then expects both freeing that buffer and
  // fini on null to return normally.
  velmora_buf b = velmora_geometry_msgs__TransformStamped_serialize(nullptr, 0);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.len, 0u);
  EXPECT_EQ(b.capacity, 0u);
  velmora_buf_free(b);
  velmora_std_msgs__String_fini(nullptr);
}

TEST(FixedCodec, NullStringDataWritesTheEmptyText) {
  // Null data with size 5 still encodes as empty text: length 1 and a single NUL, so the size is
  // not used.
  std_msgs__String s{{nullptr, 5, 0}};
  EXPECT_EQ(take(velmora_std_msgs__String_serialize(&s, 0)), (Bytes{0, 1, 0, 0, 1, 0, 0, 0, 0}));
}

// Length 1 holding only the NUL decodes to a real allocation with size 0, and fini then sets data
// back to null.
TEST(FixedCodec, EmptyTextDecodesToAnAllocatedNul) {
  Bytes in{0, 1, 0, 0, 1, 0, 0, 0, 0};
  std_msgs__String s{};
  ASSERT_EQ(velmora_std_msgs__String_deserialize(in.data(), in.size(), &s), 0);
  ASSERT_NE(s.data.data, nullptr);
  EXPECT_EQ(s.data.size, 0u);
  EXPECT_GE(s.data.capacity, 1u);
  EXPECT_EQ(s.data.data[0], '\0');
  velmora_std_msgs__String_fini(&s);
  EXPECT_EQ(s.data.data, nullptr);
}

TEST(FixedCodec, TimeNeedsTwelveBytes) {
  // 0xfffffffe read little-endian as int32 is -2.
  Bytes in{0, 1, 0, 0, 0xfe, 0xff, 0xff, 0xff, 10, 0, 0, 0};
  builtin_interfaces__Time t{};
  ASSERT_EQ(velmora_builtin_interfaces__Time_deserialize(in.data(), in.size(), &t), 0);
  EXPECT_EQ(t.sec, -2);
  EXPECT_EQ(t.nanosec, 10u);
  builtin_interfaces__Time u{123, 456};
  // Eleven bytes are one short of header, sec and nanosec. The call fails, and the caller's values
  // 123 and 456 remain.
  EXPECT_EQ(velmora_builtin_interfaces__Time_deserialize(in.data(), 11, &u), -1);
  EXPECT_EQ(u.sec, 123);
  EXPECT_EQ(u.nanosec, 456u);
}

TEST(FixedCodec, HeadersAndNullArguments) {
  struct Case {
    Bytes in;
    int32_t result;
  };
  // Byte 1 is the encapsulation id: 0/1 and 6/7 are accepted, 2/3 are rejected. Bytes 2-3 are
  // options and are not checked. A nonzero byte 0 or fewer than 4 bytes fails.
  const Case cases[] = {
      {{0, 1, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, 0},     // CDR_LE
      {{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}, 0},     // CDR_BE
      {{0, 7, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, 0},     // CDR2_LE
      {{0, 6, 9, 9, 0, 0, 0, 1, 0, 0, 0, 2}, 0},     // CDR2_BE, options ignored
      {{0, 2, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, -1},    // parameter list BE
      {{0, 3, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, -1},    // parameter list LE
      {{1, 1, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, -1},    // first byte not 0
      {{0, 1, 0}, -1},                               // shorter than a header
  };
  for (const auto& c : cases) {
    builtin_interfaces__Time t{55, 66};
    EXPECT_EQ(velmora_builtin_interfaces__Time_deserialize(c.in.data(), c.in.size(), &t), c.result);
    if (c.result == 0) {
      EXPECT_EQ(t.sec, 1);
      EXPECT_EQ(t.nanosec, 2u);
    } else {
      // On failure the prefilled 55 must remain.
      EXPECT_EQ(t.sec, 55);
    }
  }
  builtin_interfaces__Time t{};
  Bytes ok = cases[0].in;
  // A null input or a null output pointer each give -1.
  EXPECT_EQ(velmora_builtin_interfaces__Time_deserialize(nullptr, 12, &t), -1);
  EXPECT_EQ(velmora_builtin_interfaces__Time_deserialize(ok.data(), ok.size(), nullptr), -1);
}

TEST(FixedCodec, BadTextsAndCountsFailAndLeaveTheStructureUntouched) {
  // Length 0 fails because a CDR text always carries at least its NUL.
  const Bytes cases[] = {
      {0, 1, 0, 0, 0, 0, 0, 0},                     // text length 0
      {0, 1, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'},      // last byte not NUL
      {0, 1, 0, 0, 3, 0, 0, 0, 0xc3, 0x28, 0},      // invalid UTF-8
      {0, 1, 0, 0, 9, 0, 0, 0, 'a', 0},             // length beyond the data
      {0, 1, 0, 0, 3, 0, 0},                        // length cut short
  };
  for (const auto& in : cases) {
    // 0x10 is not a real allocation. The fields must come back unchanged after every failed
    // decode.
    std_msgs__String s{{reinterpret_cast<char*>(0x10), 3, 0}};
    EXPECT_EQ(velmora_std_msgs__String_deserialize(in.data(), in.size(), &s), -1);
    EXPECT_EQ(s.data.data, reinterpret_cast<char*>(0x10));
    EXPECT_EQ(s.data.size, 3u);
  }
  // A TFMessage claiming 1000 transforms with 10 bytes left; and one whose second transform is cut.
  Bytes huge{0, 1, 0, 0, 0xe8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  tf2_msgs__TFMessage m{};
  EXPECT_EQ(velmora_tf2_msgs__TFMessage_deserialize(huge.data(), huge.size(), &m), -1);
  EXPECT_EQ(m.transforms.data, nullptr);

  auto two = fixture::filled<tf2_msgs__TFMessage>();
  // Two transforms. The cuts land one byte short of the end, 40 bytes short, and 9 bytes in
  // (header, count, one byte), and each must leave the output null.
  seq_alloc(two->transforms, 2);
  Bytes full = two.encode();
  for (size_t cut : {full.size() - 1, full.size() - 40, size_t{9}}) {
    tf2_msgs__TFMessage part{};
    EXPECT_EQ(velmora_tf2_msgs__TFMessage_deserialize(full.data(), cut, &part), -1) << cut;
    EXPECT_EQ(part.transforms.data, nullptr);
  }
}

TEST(FixedCodec, TrailingBytesAreIgnored) {
  Bytes in{0, 1, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xaa, 0xbb, 0xcc};
  builtin_interfaces__Time t{};
  EXPECT_EQ(velmora_builtin_interfaces__Time_deserialize(in.data(), in.size(), &t), 0);
  EXPECT_EQ(t.nanosec, 2u);
}

// Empty sequences decode to a non-null pointer whose value equals the element type's alignment,
// with size and capacity 0.
TEST(FixedCodec, EmptySequencesHoldTheElementAlignment) {
  Bytes in = encode(rcl_interfaces__ParameterValue{});
  rcl_interfaces__ParameterValue v{};
  ASSERT_EQ(velmora_rcl_interfaces__ParameterValue_deserialize(in.data(), in.size(), &v), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.byte_array_value.data), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.bool_array_value.data), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.integer_array_value.data), 8u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.double_array_value.data), 8u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.string_array_value.data), 8u);
  EXPECT_EQ(v.string_array_value.size, 0u);
  EXPECT_EQ(v.string_array_value.capacity, 0u);
  velmora_rcl_interfaces__ParameterValue_fini(&v);

  example_interfaces__Fibonacci_Result r{};
  Bytes empty{0, 1, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(velmora_example_interfaces__Fibonacci_Result_deserialize(empty.data(), empty.size(), &r), 0);
  // An empty Fibonacci result re-encodes to the same 8 bytes: header plus a zero count.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.sequence.data), 4u);
  EXPECT_EQ(take(velmora_example_interfaces__Fibonacci_Result_serialize(&r, 0)), empty);
}

TEST(FixedCodec, FiniReleasesEverythingAndIsSafeToRepeat) {
  auto m = fixture::filled<tf2_msgs__TFMessage>(4);
  Bytes in = m.encode();
  tf2_msgs__TFMessage back{};
  ASSERT_EQ(velmora_tf2_msgs__TFMessage_deserialize(in.data(), in.size(), &back), 0);
  ASSERT_GT(back.transforms.size, 0u);
  // fini releases the transforms, then resets the sequence to the empty form: pointer 8, size 0,
  // capacity 0.
  velmora_tf2_msgs__TFMessage_fini(&back);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(back.transforms.data), 8u);
  EXPECT_EQ(back.transforms.size, 0u);
  EXPECT_EQ(back.transforms.capacity, 0u);
  // The reset record is valid input to fini again, and it stays the same.
  velmora_tf2_msgs__TFMessage_fini(&back);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(back.transforms.data), 8u);

  // A caller-owned text (capacity 0) is not released; the record is reset all the same.
  char text[] = "mine";
  std_msgs__Header h{{1, 2}, {text, 4, 0}};
  // Capacity 0 marks the text as the caller's. fini nulls the pointer but leaves the characters
  // alone.
  velmora_std_msgs__Header_fini(&h);
  EXPECT_EQ(h.frame_id.data, nullptr);
  EXPECT_STREQ(text, "mine");
}

TEST(FixedCodec, PlaceholderMemberTravelsOnTheWire) {
  // The placeholder byte is encoded like any member: header plus the single byte 9, with no
  // padding.
  lifecycle_msgs__GetState_Request r{9};
  Bytes b = take(velmora_lifecycle_msgs__GetState_Request_serialize(&r, 0));
  EXPECT_EQ(b, (Bytes{0, 1, 0, 0, 9}));
  lifecycle_msgs__GetState_Request back{};
  ASSERT_EQ(velmora_lifecycle_msgs__GetState_Request_deserialize(b.data(), b.size(), &back), 0);
  EXPECT_EQ(back.structure_needs_at_least_one_member, 9);
}

TEST(FixedCodec, BooleansTravelAsZeroOrOne) {
  rcl_interfaces__SetParametersResult r{};
  uint8_t two = 2;
  // memcpy stores byte 2 without assigning a non-0/1 value through a bool.
  std::memcpy(&r.successful, &two, 1);
  Bytes b = encode(r);
  // Byte 4 is the first payload byte, and the encoder writes 1 for any nonzero bool.
  EXPECT_EQ(b[4], 1);
  // On decode, a wire byte of 5 is stored as 1.
  b[4] = 5;
  rcl_interfaces__SetParametersResult back{};
  ASSERT_EQ(velmora_rcl_interfaces__SetParametersResult_deserialize(b.data(), b.size(), &back), 0);
  uint8_t stored;
  std::memcpy(&stored, &back.successful, 1);
  EXPECT_EQ(stored, 1);
  velmora_rcl_interfaces__SetParametersResult_fini(&back);
}

TEST(CdrMsgLayer, EncodeDecodeAndAdapters) {
  rmw_dds_common::ParticipantEntitiesInfo info = fixture::filled<rmw_dds_common__ParticipantEntitiesInfo>(3);
  static_assert(CdrMsg<rmw_dds_common::ParticipantEntitiesInfo>);
  EXPECT_EQ(rmw_dds_common::ParticipantEntitiesInfo::dds_type_name(), "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_");
  Bytes bytes = info.encode();
  // body is the encoding without its 4-byte header, so it must match bytes from offset 4.
  Bytes body = Ser<rmw_dds_common::ParticipantEntitiesInfo>::body(info);
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.end()), body);

  // Decodes the headerless payload with the little-endian flag, and re-encoding must reproduce the
  // full bytes.
  auto back = Dec<rmw_dds_common::ParticipantEntitiesInfo>::decode(body, true);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->encode(), bytes);

  Bytes be = encode(*info, false);
  auto from_be = De<rmw_dds_common::ParticipantEntitiesInfo>::decode(std::span(be).subspan(4), false);
  ASSERT_TRUE(from_be.has_value());
  EXPECT_EQ(from_be->encode(), bytes);

  auto bad = De<rmw_dds_common::ParticipantEntitiesInfo>::decode(std::span(be).subspan(4), true);
  ASSERT_FALSE(bad.has_value());
  // The error text names the type in hyphenated form.
  EXPECT_EQ(bad.error().display(), "velmora codec: participant-entities-info decode failed");

  // Id 2 is a parameter-list header, which every decoder refuses. Each error text names its own
  // type.
  Bytes junk{0, 2, 0, 0};
  EXPECT_EQ(rcl_interfaces::GetParameters_Request::decode(junk).error().display(),
            "velmora codec: get-parameters request decode failed");
  EXPECT_EQ(rcl_interfaces::ListParameters_Request::decode(junk).error().display(),
            "velmora codec: list-parameters request decode failed");
  EXPECT_EQ(geometry_msgs::Twist::decode(junk).error().display(), "velmora codec: geometry_msgs/Twist decode failed");
}

TEST(CdrMsgLayer, DdsTypeNames) {
  // Pattern: package, then msg, srv or action, then dds_, then the type name with a trailing
  // underscore.
  EXPECT_EQ(tf2_msgs::TFMessage::dds_type_name(), "tf2_msgs::msg::dds_::TFMessage_");
  EXPECT_EQ(rcl_interfaces::ParameterEvent::dds_type_name(), "rcl_interfaces::msg::dds_::ParameterEvent_");
  EXPECT_EQ(rcl_interfaces::GetParameters_Request::dds_type_name(), "rcl_interfaces::srv::dds_::GetParameters_Request_");
  EXPECT_EQ(example_interfaces::Fibonacci_SendGoal_Request::dds_type_name(),
            "example_interfaces::action::dds_::Fibonacci_SendGoal_Request_");
  EXPECT_EQ(example_interfaces::Fibonacci_Goal::dds_type_name(), "example_interfaces::action::dds_::Fibonacci_Goal_");
  EXPECT_EQ(rcl_interfaces::SetParametersResult::dds_type_name(), "rcl_interfaces::msg::dds_::SetParametersResult_");
}

TEST(CdrMsgLayer, OwnedRecordsMoveAndClone) {
  auto a = fixture::filled<rcl_interfaces__ParameterEvent>(2);
  Bytes bytes = a.encode();
  // The moved-from record keeps an empty sequence and encodes to the same length as a default
  // record.
  rcl_interfaces::ParameterEvent b = std::move(a);
  EXPECT_EQ(a->new_parameters.size, 0u);
  EXPECT_EQ(a.encode().size(), encode(rcl_interfaces__ParameterEvent{}).size());
  // clone copies deeply: the same bytes, with its node text in a separate buffer.
  auto c = b.clone();
  EXPECT_EQ(c.encode(), bytes);
  EXPECT_NE(c->node.data, b->node.data);
  EXPECT_EQ(str(c->node), str(b->node));
}

}  // namespace
