// C functions for types and message memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <string>

#include "capi/type_objects.hpp"
#include "dyn_support.hpp"
#include "velmora/velmora.h"

using namespace vlm;

namespace {

// Copies the last error into a std::string so it can be compared after later calls overwrite it.
std::string last_error() { return vlm_last_error(); }

// Takes ownership of a string returned by the C API: it copies the string, releases it with
// vlm_string_free and maps null to "(null)" so failures print readably.
std::string take_text(char* t) {
  if (!t) return "(null)";
  std::string s(t);
  vlm_string_free(t);
  return s;
}

// Wraps a type built in C++ directly in a C handle, without going through the resolve or load
// functions.
uint64_t type_handle(const DynamicType& t) { return capi::make_handle<capi::TypeObject>(std::nullopt, t); }

// Builds a single-message type from definition text; as later tests show, its root is p/M with DDS
// name p::msg::dds_::M_.
uint64_t type_handle(std::string text) { return type_handle(dyntest::type_of(std::move(text))); }

// Every error for a freed or invalidated handle ends with this text after the function's name.
const std::string kStale = "stale handle (freed, double-freed, or invalidated by vlm_shutdown)";

TEST(TypeApi, DdsNameAndLayoutJson) {
  uint64_t t = type_handle(dyntest::type_of({{"geometry_msgs/Vector3", "float64 x\nfloat64 y\nfloat64 z\n"},
                                             {"geometry_msgs/Twist", "Vector3 linear\nVector3 angular\n"}},
                                            "geometry_msgs/Twist"));
  // The DDS name puts msg and dds_ into the namespace and adds a trailing underscore to the type
  // name.
  EXPECT_EQ(take_text(vlm_type_dds_name(t)), "geometry_msgs::msg::dds_::Twist_");
  std::string j = take_text(vlm_type_layout_json(t));
  // Each Vector3 is 3 × 8 = 24 bytes, and Twist holds two of them, 48 bytes, with alignment 8 from
  // the doubles.
  EXPECT_EQ(j.rfind(R"({"root":"geometry_msgs/Twist","dds_type":"geometry_msgs::msg::dds_::Twist_","size":48,"align":8,"messages":{"geometry_msgs/Twist":{"size":48,)", 0), 0u) << j;
  EXPECT_NE(j.find(R"("geometry_msgs/Vector3":{"size":24,"align":8,)"), std::string::npos);
  // The first free returns 0; the second finds the handle stale and returns -3, and every later
  // call on it fails with the stale text.
  EXPECT_EQ(vlm_type_free(t), 0);
  EXPECT_EQ(vlm_type_free(t), -3);
  EXPECT_EQ(last_error(), "vlm_type_free: " + kStale);
  EXPECT_EQ(vlm_type_dds_name(t), nullptr);
  EXPECT_EQ(last_error(), "vlm_type_dds_name: " + kStale);
  EXPECT_EQ(vlm_type_layout_json(t), nullptr);
  EXPECT_EQ(last_error(), "vlm_type_layout_json: " + kStale);
}

// Here t is a type handle and m a message handle, and each is passed to functions expecting the
// other kind to provoke wrong-kind errors.
TEST(TypeApi, HandleErrors) {
  uint64_t t = type_handle("uint8 x\n");
  uint64_t m = vlm_msg_alloc(t);
  ASSERT_NE(m, 0u);
  struct Case {
    std::function<int64_t()> call;
    int64_t result;
    std::string text;
  } cases[] = {
      {[] { return vlm_type_free(0); }, -2, "vlm_type_free: null handle"},
      {[&] { return vlm_type_free(m); }, -4, "vlm_type_free: handle is of the wrong kind"},
      {[] { return int64_t(vlm_msg_alloc(0)); }, 0, "vlm_msg_alloc: null handle"},
      {[&] { return int64_t(vlm_msg_alloc(m)); }, 0, "vlm_msg_alloc: handle is of the wrong kind"},
      {[&] { return int64_t(vlm_type_dds_name(m) != nullptr); }, 0, "vlm_type_dds_name: handle is of the wrong kind"},
      {[] { return int64_t(vlm_type_layout_json(0) != nullptr); }, 0, "vlm_type_layout_json: null handle"},
      {[&] { return int64_t(vlm_msg_data(t) != nullptr); }, 0, "vlm_msg_data: handle is of the wrong kind"},
      {[&] { return vlm_msg_fini(t); }, -1, "vlm_msg_fini: handle is of the wrong kind"},
      {[] { return vlm_msg_fini(0); }, -1, "vlm_msg_fini: null handle"},
      {[&] { return vlm_msg_free(t); }, -4, "vlm_msg_free: handle is of the wrong kind"},
      {[] { return vlm_msg_free(0); }, -2, "vlm_msg_free: null handle"},
      {[&] { return vlm_seq_assign(t, 0, 1, 1, nullptr, 0); }, -1, "vlm_seq_assign: handle is of the wrong kind"},
      {[&] { return vlm_str_assign(t, 0, "x", 1); }, -1, "vlm_str_assign: handle is of the wrong kind"},
  };
  // Each call must return its code and leave exactly its text as the last error. The codes depend
  // on the function: the free calls give -2 for null and -4 for the wrong kind, fini and the
  // assign calls give -1, and alloc and the getters give 0 or null.
  for (auto& c : cases) {
    EXPECT_EQ(c.call(), c.result) << c.text;
    EXPECT_EQ(last_error(), c.text);
  }
  // After the message is freed, free reports -3, while fini and data report the stale text with -1
  // and null.
  EXPECT_EQ(vlm_msg_free(m), 0);
  EXPECT_EQ(vlm_msg_free(m), -3);
  EXPECT_EQ(last_error(), "vlm_msg_free: " + kStale);
  EXPECT_EQ(vlm_msg_fini(m), -1);
  EXPECT_EQ(last_error(), "vlm_msg_fini: " + kStale);
  EXPECT_EQ(vlm_msg_data(m), nullptr);
  EXPECT_EQ(last_error(), "vlm_msg_data: " + kStale);
  EXPECT_EQ(vlm_type_free(t), 0);
}

TEST(MsgApi, AllocWithDefaultsOutlivesTheType) {
  // The defaults are s = "hi" and n = 5.
  uint64_t t = type_handle("string s \"hi\"\nint32 n 5\n");
  uint64_t m = vlm_msg_alloc(t);
  ASSERT_NE(m, 0u);
  // Freeing the type first is allowed, because the message keeps its own copy of the type.
  ASSERT_EQ(vlm_type_free(t), 0);
  auto* mem = static_cast<uint8_t*>(vlm_msg_data(m));
  ASSERT_NE(mem, nullptr);
  auto* s = reinterpret_cast<RosText*>(mem);
  EXPECT_EQ(s->size, 2u);
  EXPECT_EQ(std::memcmp(s->data, "hi", 3), 0);
  // n sits at offset 24, right after the 24-byte text record of s.
  EXPECT_EQ(*reinterpret_cast<int32_t*>(mem + 24), 5);
  EXPECT_EQ(vlm_msg_fini(m), 0);
  // fini releases the text buffer and nulls its pointer, but it leaves fixed fields such as n as
  // they are.
  EXPECT_EQ(s->data, nullptr);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(mem + 24), 5);  // defaults are not re-applied
  // A finalised message can still be written to; the assignment allocates a new buffer.
  EXPECT_EQ(vlm_str_assign(m, 0, "again", 5), 0);
  EXPECT_EQ(std::string(s->data), "again");
  // The payload keeps its own copy of the type and its DDS name.
  auto ref = capi::lookup<capi::MessageObject>(m);
  ASSERT_TRUE(ref);
  EXPECT_EQ((*ref)->value.dds_name, "p::msg::dds_::M_");
  EXPECT_EQ(vlm_msg_free(m), 0);
}

TEST(MsgApi, StrAssign) {
  // pad takes 1 byte plus 7 of padding, which puts the text record at offset 8; 8 + 24 = 32 bytes
  // in all.
  uint64_t t = type_handle("uint8 pad\nstring s\n");  // size 32
  uint64_t m = vlm_msg_alloc(t);
  auto* s = reinterpret_cast<RosText*>(static_cast<uint8_t*>(vlm_msg_data(m)) + 8);
  EXPECT_EQ(vlm_str_assign(m, 8, "hello", 5), 0);
  EXPECT_EQ(s->size, 5u);
  // Stored texts are zero-terminated one byte past their size.
  EXPECT_EQ(s->data[5], 0);
  // Invalid UTF-8 is not rejected; the result is an empty text that still has a non-null buffer.
  EXPECT_EQ(vlm_str_assign(m, 8, "\xc3\x28", 2), 0);  // invalid UTF-8: the empty text
  EXPECT_EQ(s->size, 0u);
  ASSERT_NE(s->data, nullptr);
  // A null source or a zero length also gives an empty text with result 0.
  EXPECT_EQ(vlm_str_assign(m, 8, nullptr, 3), 0);
  EXPECT_EQ(s->size, 0u);
  EXPECT_EQ(vlm_str_assign(m, 8, "abc", 0), 0);
  EXPECT_EQ(s->size, 0u);
  // Each of these offsets leaves no room for a 24-byte record in 32 bytes: 9 + 24 = 33, 32 itself,
  // and values near SIZE_MAX where offset + 24 wraps around.
  for (size_t bad : {size_t{9}, size_t{32}, SIZE_MAX, SIZE_MAX - 10}) {
    EXPECT_EQ(vlm_str_assign(m, bad, "x", 1), -1);
    EXPECT_EQ(last_error(), "vlm_str_assign: offset out of range for message");
  }
  // A caller-installed buffer without capacity is replaced, not released.
  static char mine[] = "mine";
  // The allocated buffer is released first so that installing the static one leaks nothing;
  // capacity 0 marks a buffer the message does not own.
  std::free(s->data);
  *s = {mine, 4, 0};
  EXPECT_EQ(vlm_str_assign(m, 8, "z", 1), 0);
  // The static buffer's contents must survive, which shows the assignment did not write into it or
  // free it.
  EXPECT_EQ(std::string(mine), "mine");
  vlm_msg_free(m);
  vlm_type_free(t);
}

TEST(MsgApi, SeqAssign) {
  // Two 24-byte sequence records make 48 bytes.
  uint64_t t = type_handle("float64[] f\nuint8[] b\n");  // size 48
  uint64_t m = vlm_msg_alloc(t);
  auto* mem = static_cast<uint8_t*>(vlm_msg_data(m));
  auto* f = reinterpret_cast<RosSeq*>(mem);
  double src[] = {1.5, 2.5, 3.5};
  // The arguments are offset 0, element size 8, alignment 8 and three doubles copied, so size and
  // capacity both become 3.
  EXPECT_EQ(vlm_seq_assign(m, 0, 8, 8, src, 3), 0);
  ASSERT_EQ(f->size, 3u);
  EXPECT_EQ(f->capacity, 3u);
  EXPECT_EQ(static_cast<double*>(f->data)[2], 3.5);
  // An empty sequence stores its alignment, here 8, as the data pointer, with size and capacity 0.
  EXPECT_EQ(vlm_seq_assign(m, 0, 8, 8, nullptr, 0), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f->data), 8u);
  EXPECT_EQ(f->size, 0u);
  EXPECT_EQ(f->capacity, 0u);
  // Offset 24 is the last where a 24-byte record fits in 48, since 24 + 24 = 48.
  EXPECT_EQ(vlm_seq_assign(m, 24, 1, 1, "abcd", 4), 0);  // offset size - 24
  struct Bad {
    size_t offset, size, align, count;
  } bad[] = {
      {25, 1, 1, 1},                 // offset + 24 beyond the message
      {SIZE_MAX - 8, 1, 1, 1},       // offset + 24 overflows
      {0, 8, 3, 1},                  // alignment not a power of two
      {0, 8, 0, 1},                  // alignment 0
      {0, SIZE_MAX / 2, 8, 3},       // count x size overflows
  };
  // Every malformed argument set in the list is reported with the same out-of-range text.
  for (const auto& b : bad) {
    EXPECT_EQ(vlm_seq_assign(m, b.offset, b.size, b.align, src, b.count), -1);
    EXPECT_EQ(last_error(), "vlm_seq_assign: offset out of range for message");
  }
  // A null source with a non-zero count is rejected with its own error text.
  EXPECT_EQ(vlm_seq_assign(m, 0, 8, 8, nullptr, 2), -1);
  EXPECT_EQ(last_error(), "vlm_seq_assign: null source pointer");
  // After the failures the message is unchanged and still encodes.
  auto ref = capi::lookup<capi::MessageObject>(m);
  auto bytes = (*ref)->value.type.encode(mem);
  // The expected bytes are the 4-byte encapsulation header, count 0 for f, then count 4 and the
  // four bytes of b.
  EXPECT_EQ(*bytes, dyntest::bytes({0, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 'd'}));
  vlm_msg_free(m);
  vlm_type_free(t);
}

TEST(MsgApi, HugeFixedArraysAreRefusedAndLargeOnesInitialiseDefaults) {
  struct Case {
    const char* text;
    bool allocates;
  } cases[] = {
      {"uint8[4294967295] data\n", false},
      {"float64[536870912] data\n", false},  // 4 GiB
      {"string[100000000] names\n", false},
      {"uint8[16777216] data\nint32[3] tail [7, 8, 9]\n", true},
  };
  // Each type is resolved and then allocated; types whose fixed storage is too large fail at
  // allocation with a message naming the type, while 16 MiB still allocates.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t t = type_handle(c.text);
    uint64_t m = vlm_msg_alloc(t);
    if (c.allocates) {
      ASSERT_NE(m, 0u) << vlm_last_error();
      const auto* mem = static_cast<const uint8_t*>(vlm_msg_data(m));
      int32_t tail[3];
      // tail starts at offset 16777216, where the uint8 array ends; that offset is already a
      // multiple of 4, so no padding comes before it.
      std::memcpy(tail, mem + 16777216, sizeof tail);
      EXPECT_EQ(tail[0], 7);
      EXPECT_EQ(tail[2], 9);
      // The last byte of the array is zero, and tail still receives its defaults 7, 8 and 9.
      EXPECT_EQ(mem[16777215], 0);
      vlm_msg_free(m);
    } else {
      EXPECT_EQ(m, 0u);
      EXPECT_EQ(last_error(), "vlm_msg_alloc: message `p/M` is too large for memory");
    }
    vlm_type_free(t);
  }
}

// A payload of another kind, standing in for an entity that takes messages.
struct Other {
  // The kind tag makes the handle functions treat this payload as a subscriber.
  static constexpr capi::Kind kKind = capi::Kind::subscriber;
};

TEST(MsgApi, PinReportsMessagePrefixAndFreedMessages) {
  uint64_t sub = capi::make_handle<Other>(std::nullopt);
  // A null message handle gives -2, with the error labelled "message:" after the function's name.
  auto r = capi::pin<Other>(sub, {0}, "vlm_take");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), -2);
  EXPECT_STREQ(vlm_last_error(), "vlm_take: message: null handle");
  // A null entity handle is reported without the message label.
  r = capi::pin<Other>(0, {0}, "vlm_take");
  EXPECT_STREQ(vlm_last_error(), "vlm_take: null handle");
  vlm::DynamicType type = dyntest::type_of("int32 x\n");
  // The message object is built directly from a zeroed allocation of the type.
  uint64_t msg = capi::make_handle<capi::MessageObject>(std::nullopt, type, type.alloc_zeroed());
  r = capi::pin<Other>(sub, {msg}, "vlm_take");
  EXPECT_TRUE(r.has_value());
  // Resetting r ends the first pin before the next one is taken.
  r = {};
  // The same message named twice is locked once; a second name for the response is reported by its label.
  auto two = capi::pin<Other, 2>(sub, {msg, msg}, "vlm_call", {"request", "response"});
  EXPECT_TRUE(two.has_value());
  // With two messages, the labels name which one failed, here the null response.
  two = capi::pin<Other, 2>(sub, {msg, 0}, "vlm_call", {"request", "response"});
  EXPECT_STREQ(vlm_last_error(), "vlm_call: response: null handle");
  // A message released after its lookup (freed while the call waits) is stale.
  capi::lookup<capi::MessageObject>(msg).value()->value.release();
  r = capi::pin<Other>(sub, {msg}, "vlm_take");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), -3);
  EXPECT_STREQ(vlm_last_error(),
               "vlm_take: message: stale handle (freed, double-freed, or invalidated by vlm_shutdown)");
  // "f" is only the function name used in any error text.
  capi::free_handle<Other>(sub, "f");
  capi::free_handle<capi::MessageObject>(msg, "f");
}

TEST(MsgApi, FreedMessageReleasesItsMemoryOnceCallsEnd) {
  uint64_t t = type_handle("string s 'x'\n");
  uint64_t m = vlm_msg_alloc(t);
  auto ref = capi::lookup<capi::MessageObject>(m);
  ASSERT_TRUE(ref);
  EXPECT_EQ(vlm_msg_free(m), 0);
  // The reference from the earlier lookup still reaches the object, but vlm_msg_free has released
  // its memory and nulled the pointer.
  EXPECT_EQ((*ref)->value.memory, nullptr);
  vlm_type_free(t);
}

}  // namespace

namespace {

// A temporary directory with definition files.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the process id and the test name, so concurrent runs and tests use
    // separate directories; it is removed both before and after each test.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("tback_api_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& rel, const std::string& text) {
    auto p = dir_ / rel;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream flushes and closes at the end of the statement, so the file is complete
    // before the path is returned.
    std::ofstream(p) << text;
    return p.string();
  }
  std::filesystem::path dir_;
};

TEST_F(Files, ResolveFromARoot) {
  write("share/geometry_msgs/msg/Twist.msg", "Vector3 linear\nVector3 angular\n");
  write("share/geometry_msgs/msg/Vector3.msg", "float64 x\nfloat64 y\nfloat64 z\n");
  std::string root = dir_.string();
  // A null entry and an invalid-UTF-8 entry come before the real root, and the search still
  // succeeds.
  const char* roots[] = {nullptr, "\xff", root.c_str()};
  uint64_t t = vlm_type_resolve("geometry_msgs/msg/Twist", roots, 3);
  ASSERT_NE(t, 0u) << last_error();
  std::string j = take_text(vlm_type_layout_json(t));
  EXPECT_NE(j.find(R"("geometry_msgs/Twist":{"size":48,)"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("geometry_msgs/Vector3":{"size":24,)"), std::string::npos) << j;
  EXPECT_EQ(vlm_type_free(t), 0);
}

TEST_F(Files, ResolveErrors) {
  EXPECT_EQ(vlm_type_resolve(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(last_error(), "vlm_type_resolve: null reference");
  // A reference that is not valid UTF-8 gets the same error as a null one.
  EXPECT_EQ(vlm_type_resolve("p/\xc3", nullptr, 0), 0u);
  EXPECT_EQ(last_error(), "vlm_type_resolve: null reference");
  // With a null roots array, a count of 3 is treated as no roots, as the message's root count
  // shows.
  EXPECT_EQ(vlm_type_resolve("pkg/msg/Nope", nullptr, 3), 0u);
  EXPECT_EQ(last_error(), "vlm_type_resolve: could not find `pkg/msg/Nope.msg` under any search root (0 root(s))");
  EXPECT_EQ(vlm_type_resolve("a/b/c/d", nullptr, 0), 0u);
  EXPECT_EQ(last_error(), "vlm_type_resolve: malformed type reference `a/b/c/d` (expected `pkg/msg/Name`)");

  // Sentinel values show that the out parameters stay untouched on every failure.
  uint64_t req = 77, resp = 78;
  EXPECT_EQ(vlm_type_resolve_srv(nullptr, nullptr, 0, &req, &resp), -1);
  EXPECT_EQ(last_error(), "vlm_type_resolve_srv: null reference");
  EXPECT_EQ(vlm_type_resolve_srv("p/srv/S", nullptr, 0, &req, nullptr), -1);
  EXPECT_EQ(last_error(), "vlm_type_resolve_srv: null out pointer");
  EXPECT_EQ(vlm_type_resolve_srv("p/srv/S", nullptr, 0, &req, &resp), -1);
  EXPECT_EQ(last_error(), "vlm_type_resolve_srv: could not find `p/srv/S.srv` under any search root (0 root(s))");
  EXPECT_EQ(req, 77u);
  EXPECT_EQ(resp, 78u);
}

TEST_F(Files, ResolveService) {
  write("p/srv/Add.srv", "int64 a\nint64 b\n---\nint64 sum\n");
  write("p/srv/Trigger.srv", "---\nbool success\nstring message\n");
  std::string root = dir_.string();
  const char* roots[] = {root.c_str()};
  uint64_t req = 0, resp = 0;
  // The short form p/Add resolves the same as p/srv/Add.
  ASSERT_EQ(vlm_type_resolve_srv("p/Add", roots, 1, &req, &resp), 0) << last_error();
  EXPECT_EQ(take_text(vlm_type_dds_name(req)), "p::srv::dds_::Add_Request_");
  EXPECT_EQ(take_text(vlm_type_dds_name(resp)), "p::srv::dds_::Add_Response_");
  vlm_type_free(req);
  vlm_type_free(resp);
  // An empty request has one uint8 member: size 1, encoded as one zero byte.
  ASSERT_EQ(vlm_type_resolve_srv("p/srv/Trigger", roots, 1, &req, &resp), 0) << last_error();
  std::string j = take_text(vlm_type_layout_json(req));
  EXPECT_NE(j.find(R"("size":1,"align":1,"messages")"), std::string::npos) << j;
  uint64_t m = vlm_msg_alloc(req);
  auto ref = capi::lookup<capi::MessageObject>(m);
  // After the 4-byte encapsulation header comes the single zero placeholder byte.
  EXPECT_EQ(*(*ref)->value.type.encode((*ref)->value.memory), dyntest::bytes({0, 1, 0, 0, 0}));
  vlm_msg_free(m);
  vlm_type_free(req);
  vlm_type_free(resp);
}

TEST_F(Files, LoadFromFiles) {
  std::string point = write("demo/msg/Point.msg", "float64 x\nfloat64 y\n");
  std::string path = write("demo/msg/Path.msg", "Point[] points\nstring<=10 name\nwstring w\n");
  // Null include entries are skipped; the Point file provides the type Path references.
  const char* includes[] = {nullptr, point.c_str()};
  uint64_t t = vlm_type_load(path.c_str(), includes, 2);
  ASSERT_NE(t, 0u) << last_error();
  std::string j = take_text(vlm_type_layout_json(t));
  // Path is one 24-byte sequence record and two 24-byte string records, 72 bytes in all.
  EXPECT_EQ(j.rfind(R"({"root":"demo/Path","dds_type":"demo::msg::dds_::Path_","size":72,"align":8,)", 0), 0u) << j;
  EXPECT_NE(j.find(R"("element":{"size":24,"align":8,"kind":"string","wide":false,"bound":10})"), std::string::npos) << j;
  // wstring is reported as a wide string with no bound.
  EXPECT_NE(j.find(R"("element":{"size":24,"align":8,"kind":"string","wide":true}})"), std::string::npos) << j;
  vlm_type_free(t);

  EXPECT_EQ(vlm_type_load(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(last_error(), "vlm_type_load: null message path");
  EXPECT_EQ(vlm_type_load(path.c_str(), nullptr, 0), 0u);
  // Without the include, Point is unknown, and the error names both the type that refers to it and
  // the missing type.
  EXPECT_EQ(last_error(), "vlm_type_load: resolve error: `demo/Path` references unknown type `demo/Point`");
  std::string bad = write("demo/msg/Bad.msg", "int32 ok\nint32 x y z\n");
  EXPECT_EQ(vlm_type_load(bad.c_str(), nullptr, 0), 0u);
  // Parse errors carry the line number of the bad declaration, 2 here.
  EXPECT_EQ(last_error().rfind("vlm_type_load: parse error: parse error on line 2: ", 0), 0u) << last_error();
  std::string missing = (dir_ / "nope.msg").string();
  EXPECT_EQ(vlm_type_load(missing.c_str(), nullptr, 0), 0u);
  EXPECT_EQ(last_error().rfind("vlm_type_load: io error: ", 0), 0u) << last_error();
}

TEST_F(Files, LoadService) {
  std::string srv = write("demo/srv/Add.srv", "int32 a\n---\nint32 sum\n");
  uint64_t req = 5, resp = 6;
  EXPECT_EQ(vlm_type_load_srv(nullptr, nullptr, 0, &req, &resp), -1);
  EXPECT_EQ(last_error(), "vlm_type_load_srv: null service path");
  // The out pointers are checked before any file is read.
  EXPECT_EQ(vlm_type_load_srv("/nonexistent/x.srv", nullptr, 0, &req, nullptr), -1);
  EXPECT_EQ(last_error(), "vlm_type_load_srv: null out pointer");
  EXPECT_EQ(vlm_type_load_srv("/nonexistent/x.srv", nullptr, 0, &req, &resp), -1);
  EXPECT_EQ(last_error().rfind("vlm_type_load_srv: io error: ", 0), 0u) << last_error();
  EXPECT_EQ(req, 5u);
  EXPECT_EQ(resp, 6u);
  ASSERT_EQ(vlm_type_load_srv(srv.c_str(), nullptr, 0, &req, &resp), 0) << last_error();
  EXPECT_EQ(take_text(vlm_type_dds_name(req)), "demo::srv::dds_::Add_Request_");
  EXPECT_EQ(take_text(vlm_type_dds_name(resp)), "demo::srv::dds_::Add_Response_");
  vlm_type_free(req);
  vlm_type_free(resp);
}

}  // namespace
