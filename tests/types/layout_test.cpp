// Layout of dynamic types: offsets, sizes and alignments equal to the structs rosidl_generator_c
// writes, the layout JSON text, and DDS type names.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "dyn_support.hpp"
#include "types/dynamic.hpp"

using namespace vlm;
using dyntest::Defs;
using dyntest::type_of;

namespace {

// ---- Structs as rosidl_generator_c writes them ----
struct rosidl_runtime_c__String {
  // Every string and sequence record below has this shape: a pointer, a used size and a capacity.
  // With 8-byte pointers and size_t, each record is 24 bytes with 8-byte alignment, and the
  // hard-coded offsets in the later tests rely on that.
  char* data;
  size_t size;
  size_t capacity;
};
struct rosidl_runtime_c__String__Sequence {
  rosidl_runtime_c__String* data;
  size_t size;
  size_t capacity;
};
struct rosidl_runtime_c__double__Sequence {
  double* data;
  size_t size;
  size_t capacity;
};
struct rosidl_runtime_c__int16__Sequence {
  int16_t* data;
  size_t size;
  size_t capacity;
};
// Two 4-byte integers give 8 bytes with 4-byte alignment. The layout JSON test expects these same
// figures for builtin_interfaces/Time.
struct builtin_interfaces__msg__Time {
  int32_t sec;
  uint32_t nanosec;
};
// stamp sits at 0 and frame_id at 8, which is already 8-aligned. The header is therefore 8 + 24 =
// 32 bytes with 8-byte alignment, the element size the array tests expect.
struct std_msgs__msg__Header {
  builtin_interfaces__msg__Time stamp;
  rosidl_runtime_c__String frame_id;
};
struct geometry_msgs__msg__Vector3 {
  double x;
  double y;
  double z;
};
struct geometry_msgs__msg__Quaternion {
  double x;
  double y;
  double z;
  double w;
};
struct geometry_msgs__msg__Twist {
  geometry_msgs__msg__Vector3 linear;
  geometry_msgs__msg__Vector3 angular;
};
struct sensor_msgs__msg__Imu {
  std_msgs__msg__Header header;
  geometry_msgs__msg__Quaternion orientation;
  double orientation_covariance[9];
  geometry_msgs__msg__Vector3 angular_velocity;
  double angular_velocity_covariance[9];
  geometry_msgs__msg__Vector3 linear_acceleration;
  double linear_acceleration_covariance[9];
};
struct sensor_msgs__msg__JointState {
  std_msgs__msg__Header header;
  rosidl_runtime_c__String__Sequence name;
  rosidl_runtime_c__double__Sequence position;
  rosidl_runtime_c__double__Sequence velocity;
  rosidl_runtime_c__double__Sequence effort;
};
// Worked offsets: a 0, b 8, c 16..19, d 24 (8-aligned), e 48, then hs at 56 for 3 × 32 bytes up to
// 152. After that come f 152, s 160, w 184, u 208 and g 216. The 217 bytes round up to a size of
// 224.
struct p__msg__Mixed {
  bool a;
  double b;
  uint8_t c[3];
  rosidl_runtime_c__int16__Sequence d;
  uint8_t e;
  std_msgs__msg__Header hs[3];
  int16_t f;
  rosidl_runtime_c__String s;
  rosidl_runtime_c__String w;  // wstring records have the same shape
  uint32_t u[2];
  int8_t g;
};
// A message defined with no fields must appear in the dynamic type with exactly this one-byte
// member as its only field. The Empty check below compares against this struct's size, alignment
// and field list.
struct p__msg__Empty {
  uint8_t structure_needs_at_least_one_member;
};
// e takes byte 0 and after takes byte 1, so the size is 2 with 1-byte alignment.
struct p__msg__HoldsEmpty {
  p__msg__Empty e;
  uint8_t after;
};

// kQuaternion's trailing numbers are default values. They must leave the layout exactly as it is
// for kVector3-style fields without defaults.
const char* const kVector3 = "float64 x\nfloat64 y\nfloat64 z\n";
const char* const kQuaternion = "float64 x 0\nfloat64 y 0\nfloat64 z 0\nfloat64 w 1\n";
const char* const kImu =
    "std_msgs/Header header\ngeometry_msgs/Quaternion orientation\nfloat64[9] orientation_covariance\n"
    "geometry_msgs/Vector3 angular_velocity\nfloat64[9] angular_velocity_covariance\n"
    "geometry_msgs/Vector3 linear_acceleration\nfloat64[9] linear_acceleration_covariance\n";

// One field name paired with its expected byte offset. Entries are compared in declaration order.
struct Expect {
  const char* field;
  size_t offset;
};

// Finds the message by id inside t, then checks size, alignment, field count, and each field's
// name and offset pairwise in order. An ASSERT failure here returns only from this helper, so the
// calling loop still runs the remaining checks.
void expect_layout(const DynamicType& t, const MsgId& id, size_t size, size_t align, std::vector<Expect> fields) {
  const TypeLayout* tl = t.message_layout(id);
  ASSERT_NE(tl, nullptr) << id.text();
  EXPECT_EQ(tl->size, size) << id.text();
  EXPECT_EQ(tl->align, align) << id.text();
  ASSERT_EQ(tl->fields.size(), fields.size()) << id.text();
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(tl->fields[i].name, fields[i].field);
    EXPECT_EQ(tl->fields[i].offset, fields[i].offset) << id.text() << "." << fields[i].field;
  }
}

// The member name is stringified and the offset comes from the compiler's own layout of the C
// struct, so no expected offset is hand-written. For example, F(T, nanosec) gives
// Expect{"nanosec", 4}.
#define F(S, m) Expect{#m, offsetof(S, m)}

TEST(Layout, MatchesGeneratedCStructs) {
  // std_msgs/Header and builtin_interfaces/Time are not defined in this list, yet every root below
  // is required to contain their layouts. "Vector3 linear" is unqualified and resolves to
  // geometry_msgs/Vector3 inside Twist's own package.
  Defs defs = {{"geometry_msgs/Vector3", kVector3},
               {"geometry_msgs/Quaternion", kQuaternion},
               {"geometry_msgs/Twist", "Vector3 linear\nVector3 angular\n"},
               {"sensor_msgs/Imu", kImu},
               {"sensor_msgs/JointState",
                "std_msgs/Header header\nstring[] name\nfloat64[] position\nfloat64[] velocity\nfloat64[] effort\n"},
               {"p/Mixed",
                "bool a\nfloat64 b\nuint8[3] c\nint16[] d\nuint8 e\nstd_msgs/Header[3] hs\nint16 f\nstring<=10 s\n"
                "wstring w\nuint32[2] u\nint8 g\n"},
               {"p/Empty", ""},
               {"p/HoldsEmpty", "Empty e\nuint8 after\n"}};
  auto program = dyntest::program_of(defs);
  // For each root, all ten messages are checked, including ones the root does not reach (Twist
  // holds no Imu). The test therefore requires every message of the program to be laid out
  // whichever root is chosen.
  for (const char* root : {"sensor_msgs/Imu", "geometry_msgs/Twist", "sensor_msgs/JointState", "p/Mixed", "p/HoldsEmpty"}) {
    auto t = DynamicType::from_program(program, dyntest::id_of(root));
    ASSERT_TRUE(t) << root;
    using T = builtin_interfaces__msg__Time;
    expect_layout(*t, {"builtin_interfaces", "Time"}, sizeof(T), alignof(T), {F(T, sec), F(T, nanosec)});
    using H = std_msgs__msg__Header;
    expect_layout(*t, {"std_msgs", "Header"}, sizeof(H), alignof(H), {F(H, stamp), F(H, frame_id)});
    using V = geometry_msgs__msg__Vector3;
    expect_layout(*t, {"geometry_msgs", "Vector3"}, sizeof(V), alignof(V), {F(V, x), F(V, y), F(V, z)});
    using Q = geometry_msgs__msg__Quaternion;
    expect_layout(*t, {"geometry_msgs", "Quaternion"}, sizeof(Q), alignof(Q), {F(Q, x), F(Q, y), F(Q, z), F(Q, w)});
    using Tw = geometry_msgs__msg__Twist;
    expect_layout(*t, {"geometry_msgs", "Twist"}, sizeof(Tw), alignof(Tw), {F(Tw, linear), F(Tw, angular)});
    using I = sensor_msgs__msg__Imu;
    expect_layout(*t, {"sensor_msgs", "Imu"}, sizeof(I), alignof(I),
                  {F(I, header), F(I, orientation), F(I, orientation_covariance), F(I, angular_velocity),
                   F(I, angular_velocity_covariance), F(I, linear_acceleration), F(I, linear_acceleration_covariance)});
    using J = sensor_msgs__msg__JointState;
    expect_layout(*t, {"sensor_msgs", "JointState"}, sizeof(J), alignof(J),
                  {F(J, header), F(J, name), F(J, position), F(J, velocity), F(J, effort)});
    using M = p__msg__Mixed;
    expect_layout(*t, {"p", "Mixed"}, sizeof(M), alignof(M),
                  {F(M, a), F(M, b), F(M, c), F(M, d), F(M, e), F(M, hs), F(M, f), F(M, s), F(M, w), F(M, u), F(M, g)});
    using E = p__msg__Empty;
    expect_layout(*t, {"p", "Empty"}, sizeof(E), alignof(E), {F(E, structure_needs_at_least_one_member)});
    using HE = p__msg__HoldsEmpty;
    expect_layout(*t, {"p", "HoldsEmpty"}, sizeof(HE), alignof(HE), {F(HE, e), F(HE, after)});
  }
}

// Expected offsets: a 0, b 8, c 16..19, d 24..48. The three headers take 48..144, and s is a
// sequence record at 144..168.
TEST(Layout, FieldElementsAndMultiplicity) {
  auto t = type_of({{"p/M", "bool a\nfloat64 b\nuint8[3] c\nint16[] d\nstd_msgs/Header[3] h\nstring<=4[<=2] s\n"}}, "p/M");
  const auto& f = t.layout().fields;
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].offset, 0u);
  EXPECT_EQ(f[1].offset, 8u);
  EXPECT_EQ(f[2].offset, 16u);
  EXPECT_EQ(f[3].offset, 24u);
  // A fixed array is stored in place, and array_len records its count.
  EXPECT_EQ(f[2].multiplicity, Multiplicity::array);
  EXPECT_EQ(f[2].array_len, 3u);
  EXPECT_EQ(f[3].multiplicity, Multiplicity::sequence);
  // A sequence field stores only its 24-byte record, but keeps the element's size and alignment
  // for allocating its buffer.
  EXPECT_EQ(f[3].elem_size, 2u);
  EXPECT_EQ(f[3].elem_align, 2u);
  // Three headers in place: element 32 bytes, field 96 bytes.
  EXPECT_EQ(f[4].offset, 48u);
  EXPECT_EQ(f[4].elem_size, 32u);
  EXPECT_EQ(f[4].elem_align, 8u);
  // s is a bounded sequence of bounded strings. It still has the plain sequence shape, and its
  // elements are 24-byte string records, so the bounds do not change any size.
  EXPECT_EQ(f[5].offset, 144u);
  EXPECT_EQ(f[5].elem_size, 24u);
  EXPECT_EQ(t.size(), 168u);
  EXPECT_EQ(t.align(), 8u);
}

// Worked sizes: int16 at 0 and uint8 at 2 make 3 bytes, rounded up to 4. uint8, int32 at 4 and
// uint8 at 8 make 9 bytes, rounded up to 12. A zero-length array gives size 0, not a placeholder
// byte.
TEST(Layout, SmallMessages) {
  struct Case {
    const char* text;
    size_t size, align;
  } cases[] = {
      {"uint8 x\n", 1, 1},
      {"uint8[] x\n", 24, 8},
      {"int16 a\nuint8 b\n", 4, 2},
      {"uint8 a\nint32 b\nuint8 c\n", 12, 4},
      {"float32 a\nfloat64 b\n", 16, 8},
      {"uint8[0] a\n", 0, 1},
      {"char a\nbyte b\nint8 c\n", 3, 1},
  };
  for (const auto& c : cases) {
    // The one-argument type_of names its root p/M, as the DDS name check at the end shows.
    auto t = type_of(c.text);
    EXPECT_EQ(t.size(), c.size) << c.text;
    EXPECT_EQ(t.align(), c.align) << c.text;
  }
}

// v is at 0, the children record at 8..32, and w at 32, so the size is 40. The element size of the
// self-sequence can only be known once the message itself is finished.
TEST(Layout, SequenceOfItselfTakesTheFinalSize) {
  auto t = type_of({{"p/Node", "int32 v\np/Node[] children\nfloat64 w\n"}}, "p/Node");
  EXPECT_EQ(t.size(), 40u);
  const auto& f = t.layout().fields[1];
  EXPECT_EQ(f.elem_size, 40u);
  EXPECT_EQ(f.elem_align, 8u);
}

TEST(Layout, SequenceOfALaterMessageTakesItsSize) {
  // a/A is laid out before b/B (B is not held by value), so the element size comes from the final pass.
  auto t = type_of({{"a/A", "b/B[] bs\n"}, {"b/B", "float64 x\nuint8 y\n"}}, "a/A");
  // B has x at 0 and y at 8, so 9 bytes round up to 16 with 8-byte alignment.
  EXPECT_EQ(t.layout().fields[0].elem_size, 16u);
  EXPECT_EQ(t.layout().fields[0].elem_align, 8u);
}

// ResolvedField is built in the order type, default, name. These hand-built fields carry no
// default.
ir::ResolvedField field(std::string name, ir::ResolvedType type) { return {std::move(type), std::nullopt, std::move(name)}; }

TEST(Layout, MessageWithoutFieldsWhenNotMended) {
  // Programs built by hand may hold a message without fields: size 0, alignment 1, 1-byte block.
  ir::Program p;
  // The message is built directly with an empty field list, so it gets no one-byte placeholder
  // member.
  p.messages.push_back({{"p", "E"}, {}, {}});
  p.messages.push_back({{"p", "H"}, {}, {field("e", ir::Single{MsgId{"p", "E"}})}});
  auto t = DynamicType::from_program(p, {"p", "H"});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 0u);
  EXPECT_EQ(t->align(), 1u);
  void* m = t->alloc_zeroed();
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(t->init_default(m));
  auto bytes = t->encode(m);
  // The encoding is only the 4-byte encapsulation header. E contributes no body bytes.
  EXPECT_EQ(*bytes, dyntest::bytes({0, 1, 0, 0}));
  t->fini(m);
  DynamicType::dealloc(m);
}

// A root id that is absent from the program is reported with the same wording as an absent nested
// message.
TEST(Layout, FromProgramErrors) {
  ir::Program p;
  p.messages.push_back({{"p", "A"}, {}, {field("x", ir::Single{ir::PrimKind::Uint8})}});
  auto missing_root = DynamicType::from_program(p, {"p", "Nope"});
  ASSERT_FALSE(missing_root);
  EXPECT_EQ(missing_root.error().text(), "unknown nested message `p/Nope`");

  // q starts as a copy of p so that A stays present. B refers to the missing message only through
  // a sequence, which must still fail.
  ir::Program q = p;
  q.messages.push_back({{"p", "B"}, {}, {field("gone", ir::Sequence{MsgId{"q", "Gone"}, std::nullopt})}});
  auto missing_nested = DynamicType::from_program(q, {"p", "B"});
  ASSERT_FALSE(missing_nested);
  EXPECT_EQ(missing_nested.error().text(), "unknown nested message `q/Gone`");

  ir::Program big;
  // Each array alone fits in size_t. Together they take 2 × (SIZE_MAX/2) = SIZE_MAX − 1 bytes,
  // which the layout must refuse.
  size_t huge = SIZE_MAX / 2;
  big.messages.push_back(
      {{"p", "Big"}, {}, {field("a", ir::Array{ir::PrimKind::Uint8, huge}), field("b", ir::Array{ir::PrimKind::Uint8, huge})}});
  auto too_large = DynamicType::from_program(big, {"p", "Big"});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().text(), "message `p/Big` is too large for memory");

  ir::Program wrap;
  // (SIZE_MAX/4) elements × 8 bytes is 2^65 − 8, which wraps past size_t. Only the failure is
  // checked here, not its message.
  wrap.messages.push_back({{"p", "W"}, {}, {field("a", ir::Array{ir::PrimKind::Float64, SIZE_MAX / 4})}});
  EXPECT_FALSE(DynamicType::from_program(wrap, {"p", "W"}));
}

TEST(Layout, CopiesAreIndependent) {
  auto t = type_of("string s 'x'\nint32[] v [1, 2]\n");
  // The copy must stay valid after t is reassigned. s sits at 0, v at 24, and the size is 48.
  DynamicType copy = t;
  t = type_of("uint8 x\n");
  EXPECT_EQ(copy.size(), 48u);
  dyntest::Memory m(copy);
  EXPECT_EQ(m.seq(24).size, 2u);
  // The expected bytes break down as follows. There is the encapsulation header, then string
  // length 2 ('x' plus NUL), then 'x', 0 and two padding bytes to reach the 4-aligned sequence
  // count 2. The elements 1 and 2 follow.
  EXPECT_EQ(*copy.encode(m.data()), dyntest::bytes({0, 1, 0, 0, 2, 0, 0, 0, 'x', 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));
}

// The expected order puts "Zeta" before "alpha". This matches byte comparison, where 'Z' is 0x5A
// and 'a' is 0x61.
TEST(Layout, MessageIdsInIdentityOrder) {
  ir::Program p;
  p.messages.push_back({{"Zeta", "A"}, {}, {field("x", ir::Single{ir::PrimKind::Uint8})}});
  p.messages.push_back({{"alpha", "A"}, {}, {field("z", ir::Single{MsgId{"Zeta", "A"}})}});
  auto t = DynamicType::from_program(p, {"alpha", "A"}).value();
  auto ids = t.message_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], (MsgId{"Zeta", "A"}));
  EXPECT_EQ(ids[1], (MsgId{"alpha", "A"}));
}

// The expected text covers the root id and DDS type name, the root's size and alignment, and then
// every message keyed by id with its fields in order.
TEST(LayoutJson, ThreeDoubles) {
  auto t = type_of({{"geometry_msgs/Vector3", kVector3}}, "geometry_msgs/Vector3");
  EXPECT_EQ(layout_json(t),
            R"({"root":"geometry_msgs/Vector3","dds_type":"geometry_msgs::msg::dds_::Vector3_","size":24,"align":8,)"
            R"("messages":{"geometry_msgs/Vector3":{"size":24,"align":8,"fields":[)"
            R"({"name":"x","offset":0,"multiplicity":"scalar","element":{"size":8,"align":8,"kind":"prim","prim":"f64"}},)"
            R"({"name":"y","offset":8,"multiplicity":"scalar","element":{"size":8,"align":8,"kind":"prim","prim":"f64"}},)"
            R"({"name":"z","offset":16,"multiplicity":"scalar","element":{"size":8,"align":8,"kind":"prim","prim":"f64"}}]}}})");
}

// Offsets: s 0, w 24, b 48..50, c 50, f 56 (8-aligned sequence record), h 80. byte and char both
// appear as prim u8. Only the bounded string carries a "bound" key.
TEST(LayoutJson, AllElementKinds) {
  auto t = type_of({{"p/M", "string<=10 s\nwstring w\nbyte[2] b\nchar c\nbool[] f\nstd_msgs/Header h\n"}}, "p/M");
  std::string j = layout_json(t);
  EXPECT_NE(j.find(R"({"name":"s","offset":0,"multiplicity":"scalar","element":{"size":24,"align":8,"kind":"string","wide":false,"bound":10}})"), std::string::npos) << j;
  EXPECT_NE(j.find(R"({"name":"w","offset":24,"multiplicity":"scalar","element":{"size":24,"align":8,"kind":"string","wide":true}})"), std::string::npos) << j;
  EXPECT_NE(j.find(R"({"name":"b","offset":48,"multiplicity":"array","array_len":2,"element":{"size":1,"align":1,"kind":"prim","prim":"u8"}})"), std::string::npos) << j;
  EXPECT_NE(j.find(R"({"name":"c","offset":50,"multiplicity":"scalar","element":{"size":1,"align":1,"kind":"prim","prim":"u8"}})"), std::string::npos) << j;
  EXPECT_NE(j.find(R"({"name":"f","offset":56,"multiplicity":"sequence","element":{"size":1,"align":1,"kind":"prim","prim":"bool"}})"), std::string::npos) << j;
  EXPECT_NE(j.find(R"({"name":"h","offset":80,"multiplicity":"scalar","element":{"size":32,"align":8,"kind":"message","message":"std_msgs/Header"}})"), std::string::npos) << j;
  // Every message of the type, in identity order.
  auto a = j.find(R"("builtin_interfaces/Time":{"size":8,"align":4,)");
  auto b = j.find(R"("p/M":)");
  auto c = j.find(R"("std_msgs/Header":{"size":32,"align":8,)");
  // The order is builtin_interfaces, then p, then std_msgs.
  EXPECT_TRUE(a < b && b < c) << j;
}

// The table's rule works on name suffixes. _Request and _Response map to srv unless preceded by
// _SendGoal or _GetResult. _Goal, _Feedback, _FeedbackMessage and _Result map to action. Names
// without such a suffix, such as Request or GoalStatus, stay msg.
TEST(DdsTypeName, KindFromTheRootName) {
  struct Case {
    MsgId id;
    const char* name;
  } cases[] = {
      {{"geometry_msgs", "Twist"}, "geometry_msgs::msg::dds_::Twist_"},
      {{"example_interfaces", "AddTwoInts_Request"}, "example_interfaces::srv::dds_::AddTwoInts_Request_"},
      {{"example_interfaces", "AddTwoInts_Response"}, "example_interfaces::srv::dds_::AddTwoInts_Response_"},
      {{"ex", "Fibonacci_SendGoal_Request"}, "ex::action::dds_::Fibonacci_SendGoal_Request_"},
      {{"ex", "Fibonacci_GetResult_Response"}, "ex::action::dds_::Fibonacci_GetResult_Response_"},
      {{"ex", "Fibonacci_Goal"}, "ex::action::dds_::Fibonacci_Goal_"},
      {{"ex", "Fibonacci_Feedback"}, "ex::action::dds_::Fibonacci_Feedback_"},
      {{"ex", "Fibonacci_FeedbackMessage"}, "ex::action::dds_::Fibonacci_FeedbackMessage_"},
      {{"p", "Plain_Result"}, "p::action::dds_::Plain_Result_"},
      {{"p", "Request"}, "p::msg::dds_::Request_"},
      {{"p", "GoalStatus"}, "p::msg::dds_::GoalStatus_"},
  };
  for (const auto& c : cases) EXPECT_EQ(dds_type_name(c.id), c.name);
  EXPECT_EQ(type_of("uint8 x\n").dds_type_name(), "p::msg::dds_::M_");
}

}  // namespace
