/*
 * Tests the parameter JSON text: format_double's shortest digits with the switch between
 * positional and exponent form, value_json's type-and-value object for each parameter kind
 * including empty arrays, and names_json's escaped name list. Expected texts are compared whole,
 * so any change in spacing or digits fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "param/json.hpp"

namespace {

using namespace vlm::param;

// The cases pin the switch points. 1e15 still prints positionally with ".0", while 1e16 becomes
// "1e16" with no plus sign or padding. At the small end, 0.0001 is positional and 1e-5 is
// exponential. NaN and both infinities print null.
TEST(FormatDouble, ShortestDigitsPositionalOrExponential) {
  const double inf = std::numeric_limits<double>::infinity();
  // -0.0 keeps its sign in both forms of output, here and inside arrays below.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1234.5678, "1234.5678"},
      {-3.0, "-3.0"},
      {100.0, "100.0"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-5, "1e-5"},
      {1.5e-5, "1.5e-5"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {-2.5e20, "-2.5e20"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  // Streaming want into the failure message names the case that failed.
  for (const auto& [v, want] : cases) EXPECT_EQ(format_double(v), want) << want;
}

TEST(ValueJson, EveryKind) {
  using S = std::vector<std::string>;
  const std::vector<std::pair<ParameterValue, std::string>> cases = {
      {{}, R"({"type":"not_set","value":null})"},
      {ParameterValue::make<kBool>(true), R"({"type":"bool","value":true})"},
      {ParameterValue::make<kBool>(false), R"({"type":"bool","value":false})"},
      {ParameterValue::make<kInteger>(42), R"({"type":"integer","value":42})"},
      {ParameterValue::make<kInteger>(INT64_MIN), R"({"type":"integer","value":-9223372036854775808})"},
      {ParameterValue::make<kDouble>(0.1), R"({"type":"double","value":0.1})"},
      {ParameterValue::make<kDouble>(1e20), R"({"type":"double","value":1e20})"},
      {ParameterValue::make<kDouble>(std::nan("")), R"({"type":"double","value":null})"},
      {ParameterValue::make<kString>(std::string("a\"b\\c\n\x01")), R"({"type":"string","value":"a\"b\\c\n\u0001"})"},
      {ParameterValue::make<kByteArray>(std::vector<uint8_t>{0, 7, 255}), R"({"type":"byte_array","value":[0,7,255]})"},
      {ParameterValue::make<kBoolArray>(std::vector<uint8_t>{0, 1, 1}), R"({"type":"bool_array","value":[false,true,true]})"},
      {ParameterValue::make<kIntegerArray>(std::vector<int64_t>{-1, 0, 3}), R"({"type":"integer_array","value":[-1,0,3]})"},
      {ParameterValue::make<kDoubleArray>(std::vector<double>{1e-5, -0.0, 1e16, INFINITY}),
       R"({"type":"double_array","value":[1e-5,-0.0,1e16,null]})"},
      {ParameterValue::make<kStringArray>(S{"x", "\t"}), R"({"type":"string_array","value":["x","\t"]})"},
      {ParameterValue::make<kByteArray>(std::vector<uint8_t>{}), R"({"type":"byte_array","value":[]})"},
      {ParameterValue::make<kBoolArray>(std::vector<uint8_t>{}), R"({"type":"bool_array","value":[]})"},
      {ParameterValue::make<kIntegerArray>(std::vector<int64_t>{}), R"({"type":"integer_array","value":[]})"},
      {ParameterValue::make<kDoubleArray>(std::vector<double>{}), R"({"type":"double_array","value":[]})"},
      {ParameterValue::make<kStringArray>(S{}), R"({"type":"string_array","value":[]})"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(value_json(v), want);
}

// "a\"q" is set after "b" but listed before it, so the list follows the table's order, not the
// order of insertion.
TEST(NamesJson, EscapedInTableOrder) {
  ParameterStore s;
  EXPECT_EQ(names_json(s.values()), "[]");
  // Even an empty value stores the name, as the expected list shows.
  s.set_local("b", {});
  s.set_local("a\"q", {});
  EXPECT_EQ(names_json(s.values()), R"(["a\"q","b"])");
}

}  // namespace
