// The JSON tables a type makes on first use: integral float values take a shortcut through integer
// formatting, which must give exactly the text of the shortest float formatting (fixed or scientific,
// whichever is shorter); copies of a type share the tables and keep them past the original.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>

#include "dyn_support.hpp"
#include "types/message_json.hpp"

namespace {

template <class F>
std::string shortest_text(F v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

TEST(JsonFloatText, IntegralValuesMatchTheShortestFloatText) {
  vlm::DynamicType t = dyntest::type_of({{"p/F", "float64 d\nfloat32 f\n"}}, "p/F");
  const double values[] = {0.0, -0.0, 1, -1, 7, 10, 100, 1000, 10000, 100000, -100000, 120000, 1234567, 123000000,
                           1e15, 1e16, 4503599627370495.0, 4503599627370495.5, 9007199254740991.0, -9007199254740991.0,
                           9007199254740992.0, 9007199254740994.0, 16777215, 16777216, 16777217, 3e7, 0.5, -2.5};
  for (double d : values) {
    auto f = static_cast<float>(d);
    alignas(8) unsigned char mem[16] = {};
    std::memcpy(mem, &d, sizeof d);
    std::memcpy(mem + 8, &f, sizeof f);
    auto json = vlm::message_to_json(t, mem);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(*json, "{\"d\":" + shortest_text(d) + ",\"f\":" + shortest_text(f) + "}") << d;
  }
}

TEST(JsonTables, CopiesShareTheTablesAndOutliveTheOriginal) {
  auto original = std::make_unique<vlm::DynamicType>(
      dyntest::type_of({{"p/In", "string s\nfloat64[] v\n"}, {"p/Out", "In[] items\nIn one\n"}}, "p/Out"));
  const std::string json = R"({"items":[{"s":"a","v":[1.5]},{"s":"b","v":[]}],"one":{"s":"c","v":[-2.0,0.0]}})";
  void* m = original->alloc_zeroed();
  ASSERT_TRUE(original->init_default(m).has_value());
  ASSERT_TRUE(vlm::message_from_json(*original, m, json).has_value());  // makes the tables
  vlm::DynamicType copy = *original;
  vlm::DynamicType assigned;
  assigned = copy;
  original->fini(m);
  original.reset();
  for (const vlm::DynamicType* t : {&copy, &assigned}) {
    ASSERT_TRUE(t->init_default(m).has_value());
    ASSERT_TRUE(vlm::message_from_json(*t, m, json).has_value());
    EXPECT_EQ(vlm::message_to_json(*t, m).value_or(""), json);
    t->fini(m);
  }
  vlm::DynamicType::dealloc(m);
}

}  // namespace
