// Field paths: offsets and descriptions by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "capi/type_objects.hpp"
#include "dyn_support.hpp"
#include "velmora/velmora.h"

using namespace vlm;

namespace {

// Copies a returned C string and releases it with vlm_string_free; a null result becomes a marker
// that carries vlm_last_error, so a failed call shows its error in the mismatch.
std::string take_text(char* t) {
  if (!t) return std::string("(null: ") + vlm_last_error() + ")";
  std::string s(t);
  vlm_string_free(t);
  return s;
}

// A TFMessage-like type with arrays, sequences, strings and nesting.
uint64_t sample_type() {
  // Twist refers to Vector3 without a package, which must resolve within geometry_msgs for the
  // offsets below to hold.
  auto t = dyntest::type_of({{"geometry_msgs/Vector3", "float64 x\nfloat64 y\nfloat64 z\n"},
                             {"geometry_msgs/Twist", "Vector3 linear\nVector3 angular\n"},
                             {"p/M", "uint8 flag\ngeometry_msgs/Twist twist\nfloat32[3] position\n"
                                     "geometry_msgs/Vector3[2] corners\nstring<=10 name\n"
                                     "geometry_msgs/Twist[] moves\nint32[<=4] small\n"}},
                            "p/M");
  // The returned handle owns the type; each test releases it with vlm_type_free.
  return capi::make_handle<capi::TypeObject>(std::nullopt, std::move(t));
}

// Offsets follow the layout: flag is 0, twist aligns to 8, each Vector3 is 24 bytes so
// twist.angular.z is 8 + 24 + 16 = 48, position starts at 8 + 48 = 56 with element 2 at 56 + 2 * 4
// = 64, corners align up to 72 so corners[1].y is 72 + 24 + 8 = 104, and name (120) and moves
// (144) each take a 24-byte record.
TEST(FieldPath, Offsets) {
  uint64_t t = sample_type();
  struct Case {
    const char* path;
    int64_t offset;
  } cases[] = {
      {"flag", 0},       {"twist", 8},        {"twist.linear", 8},  {"twist.linear.x", 8},
      {"twist.angular.z", 48}, {"position", 56}, {"position[0]", 56}, {"position[2]", 64},
      {"corners[1].y", 104}, {"name", 120},    {"moves", 144},       {"small", 168},
  };
  for (const auto& c : cases) EXPECT_EQ(vlm_type_field_offset(t, c.path), c.offset) << c.path << vlm_last_error();
  vlm_type_free(t);
}

// Each bad path must fail in both calls with the same reason, each error prefixed by the calling
// function's name; a sequence refuses any path into its elements, and an index must be below the
// fixed array length.
TEST(FieldPath, Failures) {
  uint64_t t = sample_type();
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"nope", "`p/msg/M` has no field `nope`"},
      {"twist.linear.w", "`p/msg/M` has no field `twist.linear.w`"},
      {"twist.linear.x.y", "`p/msg/M` has no field `twist.linear.x.y`"},
      {"flag[0]", "`p/msg/M` has no field `flag[0]`"},
      {"corners.x", "`p/msg/M` has no field `corners.x`"},
      {"moves[0].linear", "`p/msg/M` field `moves` is a sequence: its elements live in a separate buffer"},
      {"position[3]", "`p/msg/M` field `position`: index 3 out of range for an array of 3"},
      {"", "malformed field path ``"},
      {"a..b", "malformed field path `a..b`"},
      {"a[x]", "malformed field path `a[x]`"},
      {"a[1", "malformed field path `a[1`"},
      {"a[]", "malformed field path `a[]`"},
      {"a[1]b", "malformed field path `a[1]b`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vlm_type_field_offset(t, c.path), -1) << c.path;
    EXPECT_EQ(std::string(vlm_last_error()), "vlm_type_field_offset: " + c.error);
    EXPECT_EQ(vlm_type_field_json(t, c.path), nullptr);
    EXPECT_EQ(std::string(vlm_last_error()), "vlm_type_field_json: " + c.error);
  }
  EXPECT_EQ(vlm_type_field_offset(t, nullptr), -1);
  EXPECT_STREQ(vlm_last_error(), "vlm_type_field_offset: null field path");
  // Handle 0 is rejected as a null handle.
  EXPECT_EQ(vlm_type_field_offset(0, "flag"), -1);
  EXPECT_STREQ(vlm_last_error(), "vlm_type_field_offset: null handle");
  vlm_type_free(t);
}

// Indexing an array element gives a scalar of the element's size, as position[1] does at 56 + 4 =
// 60; a string bound sits on the element, while a sequence bound sits on the field itself.
TEST(FieldPath, Descriptions) {
  uint64_t t = sample_type();
  struct Case {
    const char* path;
    const char* json;
  } cases[] = {
      {"twist.linear.x",
       R"({"name":"twist.linear.x","offset":8,"size":8,"align":8,"multiplicity":"scalar","element":{"size":8,"align":8,"kind":"prim","prim":"f64"}})"},
      {"position",
       R"({"name":"position","offset":56,"size":12,"align":4,"multiplicity":"array","array_len":3,"element":{"size":4,"align":4,"kind":"prim","prim":"f32"}})"},
      {"position[1]",
       R"({"name":"position[1]","offset":60,"size":4,"align":4,"multiplicity":"scalar","element":{"size":4,"align":4,"kind":"prim","prim":"f32"}})"},
      {"name",
       R"({"name":"name","offset":120,"size":24,"align":8,"multiplicity":"scalar","element":{"size":24,"align":8,"kind":"string","wide":false,"bound":10}})"},
      {"moves",
       R"({"name":"moves","offset":144,"size":24,"align":8,"multiplicity":"sequence","element":{"size":48,"align":8,"kind":"message","message":"geometry_msgs/Twist"}})"},
      {"small",
       R"({"name":"small","offset":168,"size":24,"align":8,"multiplicity":"sequence","bound":4,"element":{"size":4,"align":4,"kind":"prim","prim":"i32"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(take_text(vlm_type_field_json(t, c.path)), c.json);
  vlm_type_free(t);
}

}  // namespace
