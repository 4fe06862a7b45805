// Message values as JSON and CDR bytes through the C functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "capi/type_objects.hpp"
#include "dyn_support.hpp"
#include "support/corpus.hpp"
#include "support/filler.hpp"
#include "types/loaders.hpp"
#include "types/message_json.hpp"
#include "velmora/velmora.h"

using namespace vlm;
namespace fs = std::filesystem;

namespace {

// This takes ownership of a text returned by the C API and frees it. A null result becomes a
// marker text that carries the last error, so failed comparisons show the reason.
std::string take_text(char* t) {
  if (!t) return std::string("(null: ") + vlm_last_error() + ")";
  std::string s(t);
  vlm_string_free(t);
  return s;
}

// Each call registers a new type handle. Msg and the corpus test release it with vlm_type_free.
uint64_t handle_of(const DynamicType& t) { return capi::make_handle<capi::TypeObject>(std::nullopt, t); }

// Prims holds one field of each primitive kind. All combines scalars, nested and empty messages,
// strings of each kind, arrays and sequences, bounds and a default.
const dyntest::Defs kDefs = {
    {"geometry_msgs/Vector3", "float64 x\nfloat64 y\nfloat64 z\n"},
    {"p/Empty", ""},
    {"p/Prims",
     "bool b\nbyte y\nchar c\nint8 i8\nuint8 u8\nint16 i16\nuint16 u16\nint32 i32\nuint32 u32\nint64 i64\n"
     "uint64 u64\nfloat32 f32\nfloat64 f64\n"},
    {"p/All",
     "Prims p\ngeometry_msgs/Vector3 v\nEmpty e\nstring s\nwstring w\nstring<=5 bs\nint32[3] fixed\n"
     "float64[] seq\nuint8[<=3] bseq\ngeometry_msgs/Vector3[] vs\nstring[2] names\nEmpty[] empties\n"
     "int32 with_default 7\n"},
};

// Holds one type handle and one message allocated from it. The destructor frees the message before
// the type.
class Msg {
 public:
  explicit Msg(const DynamicType& t) : type_(handle_of(t)), msg_(vlm_msg_alloc(type_)) {}
  ~Msg() {
    vlm_msg_free(msg_);
    vlm_type_free(type_);
  }
  uint64_t get() const { return msg_; }
  uint64_t type() const { return type_; }
  std::string json() const { return take_text(vlm_msg_to_json(msg_)); }

 private:
  // Declared before msg_ so that it is initialised first, because msg_'s initialiser allocates
  // from it.
  uint64_t type_;
  uint64_t msg_;
};

// Floats print with a fraction (0.0), while byte, char and integers print bare. Empty prints as
// {}, the fixed string array holds two empty texts, and with_default shows its declared 7.
const std::string kDefaultJson =
    R"({"p":{"b":false,"y":0,"c":0,"i8":0,"u8":0,"i16":0,"u16":0,"i32":0,"u32":0,"i64":0,"u64":0,"f32":0.0,"f64":0.0},)"
    R"("v":{"x":0.0,"y":0.0,"z":0.0},"e":{},"s":"","w":"","bs":"","fixed":[0,0,0],"seq":[],"bseq":[],"vs":[],)"
    R"("names":["",""],"empties":[],"with_default":7})";

TEST(MsgJson, FreshMessageHoldsItsDefaults) {
  Msg m(dyntest::type_of(kDefs, "p/All"));
  EXPECT_EQ(m.json(), kDefaultJson);
}

TEST(MsgJson, ValuesWrittenAsJson) {
  DynamicType t = dyntest::type_of(kDefs, "p/All");
  struct Case {
    const char* path;
    const char* set;   // JSON given to vlm_msg_set_json
    const char* want;  // vlm_msg_get_json afterwards
  } cases[] = {
      {"p.b", "true", "true"},
      {"p.y", "255", "255"},
      {"p.c", "65", "65"},
      {"p.i8", "-128", "-128"},
      {"p.u8", "200", "200"},
      {"p.i16", "-32768", "-32768"},
      {"p.u16", "65535", "65535"},
      {"p.i32", "-2147483648", "-2147483648"},
      {"p.u32", "4294967295", "4294967295"},
      {"p.i64", "-9223372036854775808", "-9223372036854775808"},
      {"p.i64", "9223372036854775807", "9223372036854775807"},
      {"p.u64", "18446744073709551615", "18446744073709551615"},
      {"p.u64", "9007199254740993", "9007199254740993"},  // not a double
      {"p.i32", "3.0", "3"},
      {"p.i32", "-1e3", "-1000"},
      {"p.f64", "0.1", "0.1"},
      {"p.f64", "-0.0", "-0.0"},
      {"p.f64", "0", "0.0"},
      {"p.f64", "1e300", "1e+300"},
      {"p.f64", "5e-324", "5e-324"},
      {"p.f64", "2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"p.f64", "\"nan\"", "\"nan\""},
      {"p.f64", "\"inf\"", "\"inf\""},
      {"p.f64", "\"-inf\"", "\"-inf\""},
      {"p.f32", "0.1", "0.1"},
      {"p.f32", "1e-45", "1e-45"},
      {"p.f32", "3.4028235e38", "3.4028235e+38"},
      {"p.f32", "-0.0", "-0.0"},
      {"p.f32", "\"-inf\"", "\"-inf\""},
      {"s", R"("quote\" back\\ tab\t nl\n cr\r bell\u0007 é € 😀")",
       R"("quote\" back\\ tab\t nl\n cr\r bell\u0007 é € 😀")"},
      {"s", R"("\u00e9\ud83d\ude00")", R"("é😀")"},
      {"w", R"("wide ünïcode")", R"("wide ünïcode")"},
      {"bs", R"("€ab")", R"("€ab")"},
      {"fixed", "[1,-2,3]", "[1,-2,3]"},
      {"fixed[1]", "9", "9"},
      {"seq", "[1.5,-0.25,1e-7]", "[1.5,-0.25,1e-07]"},
      {"bseq", "[1,2,3]", "[1,2,3]"},
      {"vs", R"([{"x":1},{"y":2,"z":3}])", R"([{"x":1.0,"y":0.0,"z":0.0},{"x":0.0,"y":2.0,"z":3.0}])"},
      {"names", R"(["a","b"])", R"(["a","b"])"},
      {"empties", "[{},{}]", "[{},{}]"},
      {"v", R"({"z":-1})", R"({"x":0.0,"y":0.0,"z":-1.0})"},
      {"e", "{}", "{}"},
  };
  // Each case uses a fresh message. After the path check, the whole message's JSON must read back
  // into another fresh message and print identically.
  for (const auto& c : cases) {
    Msg m(t);
    ASSERT_EQ(vlm_msg_set_json(m.get(), c.path, c.set), 0) << c.path << " " << c.set << ": " << vlm_last_error();
    EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), c.path)), c.want) << c.path << " " << c.set;
    // The whole message reads back to the same text.
    std::string whole = m.json();
    Msg n(t);
    ASSERT_EQ(vlm_msg_from_json(n.get(), whole.c_str()), 0) << vlm_last_error();
    EXPECT_EQ(n.json(), whole);
  }
  // Bounded strings count bytes, wstrings characters.
  auto w = dyntest::type_of({{"p/W", "wstring<=2 w\n"}}, "p/W");
  Msg m(w);
  // "€€" is 6 UTF-8 bytes but 2 characters, so it fits wstring<=2.
  EXPECT_EQ(vlm_msg_set_json(m.get(), "w", R"("€€")"), 0) << vlm_last_error();
}

// Raw bits are written into the field, printed, and then read back from that text. Every printed
// value must return the same double or float; 16777217.0f is already 16777216 as a float.
TEST(MsgJson, SubnormalAndExtremeFloatsRoundTrip) {
  DynamicType t = dyntest::type_of(kDefs, "p/Prims");
  const double doubles[] = {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 1.0 / 3,
                            123456789.125, std::nextafter(1.0, 2.0)};
  const float floats[] = {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::max(), 1.0f / 3, 16777217.0f};
  Msg m(t);
  auto* mem = static_cast<uint8_t*>(vlm_msg_data(m.get()));
  size_t f64 = *t.field_offset("f64"), f32 = *t.field_offset("f32");
  for (double d : doubles) {
    std::memcpy(mem + f64, &d, 8);
    std::string j = take_text(vlm_msg_get_json(m.get(), "f64"));
    // The field is zeroed first so that a set that silently did nothing fails the comparison.
    double zero = 0;
    std::memcpy(mem + f64, &zero, 8);
    ASSERT_EQ(vlm_msg_set_json(m.get(), "f64", j.c_str()), 0) << j;
    double back;
    std::memcpy(&back, mem + f64, 8);
    EXPECT_EQ(back, d) << j;
  }
  for (float f : floats) {
    std::memcpy(mem + f32, &f, 4);
    std::string j = take_text(vlm_msg_get_json(m.get(), "f32"));
    ASSERT_EQ(vlm_msg_set_json(m.get(), "f32", "0"), 0);
    ASSERT_EQ(vlm_msg_set_json(m.get(), "f32", j.c_str()), 0) << j;
    float back;
    std::memcpy(&back, mem + f32, 4);
    EXPECT_EQ(back, f) << j;
  }
}

// Zero written with any exponent or fraction reads as zero of its sign; the text of a string is left alone.
TEST(MsgJson, ZeroWithAnyExponent) {
  Msg m(dyntest::type_of(kDefs, "p/All"));
  struct Case {
    const char* json;
    const char* f64;
  } cases[] = {
      {R"({"p":{"f64":0e300}})", "0.0"},       {R"({"p":{"f64":-0.000E-400}})", "-0.0"},
      {R"({"p":{"f64":0.0e+330}})", "0.0"},    {R"({"p":{"f64":1e300}})", "1e+300"},
      {R"({"s":"0e300","p":{"f64":0E25}})", "0.0"},
      {R"({"p":{"f64":-0.00000000000000000000000000000}})", "-0.0"},
      {R"({"p":{"f64":0.00000000000000000000000000001}})", "1e-29"},
      {R"({"p":{"f64":[0.0000000000000000000000000e-30][0]}})", nullptr},
  };
  for (const auto& c : cases) {
    // A null expectation marks text that stays malformed: an index applied to an array value.
    if (!c.f64) {  // still malformed
      EXPECT_NE(vlm_msg_from_json(m.get(), c.json), 0) << c.json;
      continue;
    }
    ASSERT_EQ(vlm_msg_from_json(m.get(), c.json), 0) << c.json << ": " << vlm_last_error();
    EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), "p.f64")), c.f64) << c.json;
  }
  // The same message is reused across cases. s keeps the text from the one case that set it, and
  // that text is not reread as a number.
  EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), "s")), "\"0e300\"");
  // A malformed number that starts with such a zero: the zero is read before the fault is seen, and
  // the fault is reported at its own byte.
  for (const char* json : {R"({"p":{"f64":0.00000000000000000000000000+3}})", R"({"p":{"f64":0e30000000000.5}})",
                           R"({"p":{"f64":0e0e200}})", R"({"p":{"f64":-0e1E300}})"}) {
    EXPECT_NE(vlm_msg_from_json(m.get(), json), 0) << json;
    // The reported byte is the first '+', '.', 'e' or 'E' at or after byte 15, past the leading
    // zero and its first mark. For example, in 0e0e200 the second e is at 15, and in -0e1E300 the
    // E is at 16.
    const std::string at = "at byte " + std::to_string(std::string_view(json).find_first_of("+.eE", 15));
    EXPECT_NE(std::string(vlm_last_error()).find(at), std::string::npos) << json << ": " << vlm_last_error();
  }
}

// Whole messages are read by a fast reader that hands what it cannot read exactly to a second one;
// either way the values are those of the text.
TEST(MsgJson, NumbersAndKeysReadExactly) {
  Msg m(dyntest::type_of(kDefs, "p/All"));
  auto* mem = static_cast<uint8_t*>(vlm_msg_data(m.get()));
  // A negative offset means the path was not found.
  const int64_t f64 = vlm_type_field_offset(m.type(), "p.f64");
  ASSERT_GE(f64, 0);
  for (const char* number : {"0.2138111111111111111111", "-0.24759586890719111445510480904", "287113133803282497536.0",
                             "0.971955745042344081939007e-12", "12345678901234567890123", "123816205373999999999", "0.25", "-0.0", "1e-400",
                             "2.2250738585072011e-308", "-1.7976931348623157e308",
                             // around 2^53, 10^22 and 10^-22, where exact conversion by one operation ends
                             "9007199254740992", "9007199254740993", "9007199254740992.5", "-90071992547409.93e2",
                             "1E+22", "1e23", "45e21", "1e-22", "1e-23", "123.456e-19", "0.000001", "-12.5e-3 ", "7e022"}) {
    std::string json = std::string(R"({"p":{"f64":)") + number + "}}";
    ASSERT_EQ(vlm_msg_from_json(m.get(), json.c_str()), 0) << json << ": " << vlm_last_error();
    // strtod is the reference. memcmp compares bits, so -0.0 and 0.0 stay distinct.
    double got, want = std::strtod(number, nullptr);
    std::memcpy(&got, mem + f64, 8);
    EXPECT_EQ(std::memcmp(&got, &want, 8), 0) << number << " read as " << got;
  }
  // Below the normal range the values are RapidJSON's, whichever reader reads the text.
  DynamicType all = dyntest::type_of(kDefs, "p/All");
  for (const char* number : {"1509994992e-333", "2e-318", "3799994992e-333", "-0.0e-5", "0e-400"}) {
    std::string json = std::string(R"({"p":{"f64":)") + number + "}}";
    ASSERT_EQ(vlm_msg_from_json(m.get(), json.c_str()), 0) << json << ": " << vlm_last_error();
    void* exact = all.alloc_zeroed();
    ASSERT_TRUE(exact && all.init_default(exact));
    // The same text is read only by the exact reader into a separate message, and the f64 bytes of
    // both messages must match.
    ASSERT_TRUE(detail::message_from_json_exact(all, exact, json));
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(exact) + f64, mem + f64, 8), 0) << number;
    all.fini(exact);
    DynamicType::dealloc(exact);
  }
  struct Case {
    const char* json;
    const char* path;
    const char* value;
  } cases[] = {
      {R"({"p":{"f64":-0}})", "p.f64", "0.0"},  // the integer 0
      {R"({"p":{"f64":-0 }})", "p.f64", "0.0"},
      {R"({"p":{"f64":-0e3}})", "p.f64", "-0.0"},
      {R"({"p":{"i32":1.0}})", "p.i32", "1"},
      {R"({"p":{"i32":-2e2}})", "p.i32", "-200"},
      {R"({"p":{"u64":18446744073709551615}})", "p.u64", "18446744073709551615"},
      {R"({"p":{"i64":-9223372036854775808}})", "p.i64", "-9223372036854775808"},
      {R"({"p":{"\u0066\u0033\u0032":2.5}})", "p.f32", "2.5"},
      {R"({"p":{"i32":1,"i32":2}})", "p.i32", "2"},
      {R"({"s":"a\u0000b\ud83d\ude00"})", "s", R"("a\u0000b😀")"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(vlm_msg_from_json(m.get(), c.json), 0) << c.json << ": " << vlm_last_error();
    EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), c.path)), c.value) << c.json;
  }
  // Far below the smallest double with many digits: zero of its sign. Far above the largest: too big,
  // at the number's first byte. (RapidJSON 1.1.0 read its table of powers of ten out of bounds.)
  const std::string many(400, '7');
  for (const std::string& number : {"0.3" + many + "e-777", "-0.3" + many + "e-777", "3." + many + "e-340"}) {
    std::string json = R"({"p":{"f64":)" + number + "}}";
    ASSERT_EQ(vlm_msg_from_json(m.get(), json.c_str()), 0) << vlm_last_error();
    // 3.77…e-340 also lies below the smallest subnormal, so it rounds to zero.
    EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), "p.f64")), number[0] == '-' ? "-0.0" : "0.0");
  }
  // Significant digits 18446744073709551615 and then 5 or more: RapidJSON's significand wrapped to 0.
  for (const char* number : {"184467440737095516156", "1844674407.37095516159e-3", "0.000184467440737095516155",
                             "-18446744073709551615.5e100"}) {
    std::string json = std::string(R"({"p":{"f64":)") + number + "}}";
    ASSERT_EQ(vlm_msg_from_json(m.get(), json.c_str()), 0) << json << ": " << vlm_last_error();
    double got, want = std::strtod(number, nullptr);
    std::memcpy(&got, mem + f64, 8);
    EXPECT_EQ(got, want) << number;
  }
  // This value rounds down to the largest double. The …808 text among the failures below does not,
  // and is rejected.
  ASSERT_EQ(vlm_msg_from_json(m.get(), R"({"p":{"f64":1.797693134862315807e308}})"), 0) << vlm_last_error();
  EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), "p.f64")), "1.7976931348623157e+308");
  for (const std::string& number : {"1." + many + "e408", "-" + many + "." + many + "e60", many.substr(0, 300) + ".5e60",
                                     std::string("94099732E301"), std::string("1.797693134862315808e308")}) {
    std::string json = R"({"p":{"f64":)" + number + "}}";
    EXPECT_EQ(vlm_msg_from_json(m.get(), json.c_str()), -1);
    // Byte 12 is the number's first byte, right after {"p":{"f64":.
    EXPECT_STREQ(vlm_last_error(), "vlm_msg_from_json: malformed JSON at byte 12: Number too big to be stored in double.");
  }
  // A text larger than the reader keeps buffers for, read through buffers of its own.
  std::string big = R"({"seq":[)";
  // Builds 4000 elements of the form i.25.
  for (int i = 0; i < 4000; ++i) big += (i ? "," : "") + std::to_string(i) + ".25";
  ASSERT_EQ(vlm_msg_from_json(m.get(), (big + "]}").c_str()), 0) << vlm_last_error();
  EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), "seq[3999]")), "3999.25");
  // Each text is malformed: trailing text, an extra brace, a missing or trailing comma, a leading
  // zero, an incomplete fraction or exponent, a leading + or ., a stray letter, or a lone minus.
  for (const char* json : {R"({"p":{}} x)", R"({"p":{}}})", R"({"p":{"i32":1 "i64":2}})", R"({"p":{"i32":1,}})",
                           R"({"p":{"f64":01}})", R"({"p":{"f64":1.}})", R"({"p":{"f64":.5}})", R"({"p":{"f64":1e}})",
                           R"({"p":{"f64":+1}})", R"({"p":{"f64":1.5x}})", R"({"p":{"f64":1e+}})", R"({"p":{"f64":-}})"}) {
    EXPECT_EQ(vlm_msg_from_json(m.get(), json), -1) << json;
    EXPECT_NE(std::string(vlm_last_error()).find("malformed JSON at byte"), std::string::npos) << vlm_last_error();
  }
}

TEST(MsgJson, FieldsAbsentKeepTheirValues) {
  Msg m(dyntest::type_of(kDefs, "p/All"));
  // Reading merges into the message: absent fields keep their values, while a present sequence is
  // replaced as a whole.
  ASSERT_EQ(vlm_msg_from_json(m.get(), R"({"s":"kept","p":{"i32":5},"seq":[1,2]})"), 0) << vlm_last_error();
  ASSERT_EQ(vlm_msg_from_json(m.get(), R"({"p":{"u8":1}})"), 0);
  EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), "s")), "\"kept\"");
  EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), "p.i32")), "5");
  EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), "p.u8")), "1");
  EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), "seq[1]")), "2.0");
  // Setting an element path changes only that element.
  EXPECT_EQ(vlm_msg_set_json(m.get(), "seq[0]", "-4"), 0);
  EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), "seq")), "[-4.0,2.0]");
}

// Reading a text into a message that holds a large enough buffer reuses it: the value, its size
// and its terminating NUL must still be exactly the new text's, and a failed read changes nothing.
TEST(MsgJson, TextsReadOverTextsTheMessageHolds) {
  Msg m(dyntest::type_of(kDefs, "p/All"));
  const int64_t s = vlm_type_field_offset(m.type(), "s"), name1 = vlm_type_field_offset(m.type(), "names[1]");
  ASSERT_GE(s, 0);
  ASSERT_GE(name1, 0);
  auto text_at = [&](int64_t offset) {
    const auto* rec = reinterpret_cast<const vlm::RosText*>(static_cast<uint8_t*>(vlm_msg_data(m.get())) + offset);
    EXPECT_EQ(rec->data ? std::strlen(rec->data) : 0, rec->size);  // NUL right after the text
    return std::string(rec->data ? rec->data : "", rec->size);
  };
  // The lengths shrink, reach zero and then exceed every earlier one, so both reuse and regrowth
  // of the held buffer are exercised.
  for (const char* text : {"abcdefgh", "xy", "", "a text longer than any before", "q"}) {
    const std::string quoted = std::string("\"") + text + "\"";
    ASSERT_EQ(vlm_msg_from_json(m.get(), ("{\"s\":" + quoted + ",\"names\":[\"n\"," + quoted + "]}").c_str()), 0)
        << vlm_last_error();
    EXPECT_EQ(text_at(s), text);
    EXPECT_EQ(text_at(name1), text);
  }
  // The bad value comes after names and s in the text, yet both must still hold "q". A failure
  // anywhere discards every field already read.
  EXPECT_EQ(vlm_msg_from_json(m.get(), R"({"names":["n","zz"],"s":"zz","p":{"i32":"bad"}})"), -1);
  EXPECT_EQ(text_at(s), "q");
  EXPECT_EQ(text_at(name1), "q");
}

// A field name far longer than the padding behind the text is compared with keys that share its
// start and stand at the very end of the text: the comparison must stop at the key's end.
TEST(MsgJson, LongFieldNamesAgainstShortKeysAtTheEnd) {
  // A 128-byte name that begins with the other field's name.
  const std::string name = "abcdefgh" + std::string(120, 'x');
  Msg m(dyntest::type_of("int32 " + name + "\nint32 abcdefgh\n"));
  // Only an exact key match is accepted. The longer and shorter keys are unknown fields.
  for (const std::string json : {R"({"abcdefgh":1})", R"({"abcdefghx":1})", R"({"abcdefg":1})"}) {
    const bool known = json == R"({"abcdefgh":1})";
    EXPECT_EQ(vlm_msg_from_json(m.get(), json.c_str()), known ? 0 : -1) << json;
  }
  ASSERT_EQ(vlm_msg_from_json(m.get(), ("{\"" + name + "\":5}").c_str()), 0) << vlm_last_error();
  EXPECT_EQ(take_text(vlm_msg_get_json(m.get(), name.c_str())), "5");
}

TEST(MsgJson, FailuresNameThePathAndLeaveTheMessageUnchanged) {
  DynamicType t = dyntest::type_of(kDefs, "p/All");
  const std::string set = R"({"s":"before","seq":[1,2,3],"vs":[{"x":1}],"names":["a","b"],"p":{"i8":-1}})";
  struct Case {
    const char* path;  // null: vlm_msg_from_json
    std::string json;
    std::string error;
  } cases[] = {
      {nullptr, R"({"s":"x","nope":1})", "`p/msg/All` has no field `nope`"},
      {nullptr, R"({"p":{"i8":1,"zz":2}})", "`p/msg/All` has no field `p.zz`"},
      {nullptr, R"({"e":{"structure_needs_at_least_one_member":0}})",
       "`p/msg/All` has no field `e.structure_needs_at_least_one_member`"},
      {nullptr, "[1]", "`p/msg/All`: expected an object, got an array"},
      {nullptr, R"({"s":"x","p":{"b":1}})", "`p.b`: expected a bool, got a number"},
      {nullptr, R"({"p":{"i32":"1"}})", "`p.i32`: expected a number, got a string"},
      {nullptr, R"({"p":{"f64":null}})", "`p.f64`: expected a number, got null"},
      {nullptr, R"({"p":{"f64":"NaN"}})", "`p.f64`: expected a number, \"nan\", \"inf\" or \"-inf\", got a string"},
      {nullptr, R"({"s":5})", "`s`: expected a string, got a number"},
      {nullptr, R"({"v":[1,2,3]})", "`v`: expected an object, got an array"},
      {nullptr, R"({"seq":{"a":1}})", "`seq`: expected an array, got an object"},
      {nullptr, R"({"p":{"i8":128}})", "`p.i8`: 128 is out of range for int8"},
      {nullptr, R"({"p":{"u8":-1}})", "`p.u8`: -1 is out of range for uint8"},
      {nullptr, R"({"p":{"c":256}})", "`p.c`: 256 is out of range for char"},
      {nullptr, R"({"p":{"u64":18446744073709551616}})", "`p.u64`: 18446744073709551616 is out of range for uint64"},
      {nullptr, R"({"p":{"i64":-9223372036854775809}})", "`p.i64`: -9223372036854775808 is out of range for int64"},
      {nullptr, R"({"p":{"u32":4294967296}})", "`p.u32`: 4294967296 is out of range for uint32"},
      {nullptr, R"({"p":{"i32":1.5}})", "`p.i32`: 1.5 is not an integer (int32)"},
      {nullptr, R"({"p":{"f32":1e39}})", "`p.f32`: 1e+39 is out of range for float32"},
      {nullptr, R"({"fixed":[1,2]})", "`fixed`: expected an array of 3 elements, got 2"},
      {nullptr, R"({"fixed":[1,2,"x"]})", "`fixed[2]`: expected a number, got a string"},
      {nullptr, R"({"bseq":[1,2,3,4]})", "`bseq`: 4 elements exceed the bound 3"},
      {nullptr, R"({"bs":"123456"})", "`bs`: 6 bytes exceed the bound 5"},
      {nullptr, R"({"vs":[{"x":1},{"q":2}]})", "`p/msg/All` has no field `vs[1].q`"},
      {nullptr, R"({"names":["bad\u0000",3]})", "`names[1]`: expected a string, got a number"},
      {nullptr, "{\"s\":\"\xff\"}", "`s`: invalid UTF-8 in string"},
      {nullptr, R"({"s":"x",})", "malformed JSON at byte 9: Missing a name for object member."},
      {nullptr, R"({"s":"x"} x)", "malformed JSON at byte 10: The document root must not be followed by other values."},
      {nullptr, "", "malformed JSON at byte 0: The document is empty."},
      {nullptr, R"({"s":"\ud800"})", "malformed JSON at byte 6: The surrogate pair in string is invalid."},
      {"seq[3]", "1", "`seq[3]`: index 3 out of range for a sequence of 3"},
      {"fixed[3]", "1", "`fixed[3]`: index 3 out of range for an array of 3"},
      {"v.w", "1", "`p/msg/All` has no field `v.w`"},
      {"vs[0].x", "\"a\"", "`vs[0].x`: expected a number, \"nan\", \"inf\" or \"-inf\", got a string"},
      {"vs[0].x", "true", "`vs[0].x`: expected a number, got a bool"},
      {"p", R"({"u16":70000})", "`p.u16`: 70000 is out of range for uint16"},
      {"a..b", "1", "malformed field path `a..b`"},
  };
  // Each case starts from the same filled message. The error must carry the function prefix, and
  // the message's JSON must be unchanged.
  for (const auto& c : cases) {
    Msg m(t);
    ASSERT_EQ(vlm_msg_from_json(m.get(), set.c_str()), 0) << vlm_last_error();
    std::string before = m.json();
    int32_t rc = c.path ? vlm_msg_set_json(m.get(), c.path, c.json.c_str()) : vlm_msg_from_json(m.get(), c.json.c_str());
    EXPECT_EQ(rc, -1) << c.json;
    std::string fn = c.path ? "vlm_msg_set_json: " : "vlm_msg_from_json: ";
    EXPECT_EQ(std::string(vlm_last_error()), fn + c.error) << c.json;
    EXPECT_EQ(m.json(), before) << c.json;
  }
  Msg m(t);
  // Content errors return -1.
  EXPECT_EQ(vlm_msg_from_json(m.get(), nullptr), -1);
  EXPECT_STREQ(vlm_last_error(), "vlm_msg_from_json: null JSON text");
  EXPECT_EQ(vlm_msg_get_json(m.get(), "seq[0]"), nullptr);
  EXPECT_STREQ(vlm_last_error(), "vlm_msg_get_json: `seq[0]`: index 0 out of range for a sequence of 0");
  // A type handle passed where a message handle is expected returns -4, not -1.
  EXPECT_EQ(vlm_msg_from_json(m.type(), "{}"), -4);  // handle errors keep their codes
  EXPECT_STREQ(vlm_last_error(), "vlm_msg_from_json: handle is of the wrong kind");
  EXPECT_EQ(vlm_msg_to_json(0), nullptr);
  EXPECT_STREQ(vlm_last_error(), "vlm_msg_to_json: null handle");
}

TEST(MsgCdr, EncodeReportsTheSizeAndDecodeIsAtomic) {
  Msg m(dyntest::type_of(kDefs, "p/All"));
  ASSERT_EQ(vlm_msg_from_json(m.get(), R"({"s":"hello","seq":[1,2],"vs":[{"x":3}]})"), 0);
  size_t needed = 0;
  // A null buffer of size 0 fails but reports the needed size, so callers can size first and
  // encode second.
  EXPECT_EQ(vlm_msg_encode(m.get(), nullptr, 0, &needed), -1);
  EXPECT_EQ(std::string(vlm_last_error()), "vlm_msg_encode: buffer too small: " + std::to_string(needed) + " bytes needed");
  ASSERT_GT(needed, 4u);
  std::vector<uint8_t> buf(needed);
  size_t again = 0;
  // A buffer one byte short fails and reports the same needed size.
  EXPECT_EQ(vlm_msg_encode(m.get(), buf.data(), needed - 1, &again), -1);
  EXPECT_EQ(again, needed);
  EXPECT_EQ(vlm_msg_encode(m.get(), buf.data(), buf.size(), &again), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 1);  // CDR little-endian
  Msg n(dyntest::type_of(kDefs, "p/All"));
  ASSERT_EQ(vlm_msg_from_json(n.get(), R"({"s":"other"})"), 0);
  std::string before = n.json();
  // Every seventh truncated prefix must fail with -7 and leave the target message as it was.
  for (size_t cut = 0; cut < buf.size(); cut += 7) {
    EXPECT_EQ(vlm_msg_decode(n.get(), buf.data(), cut), -7) << cut;
    EXPECT_EQ(n.json(), before);
  }
  EXPECT_EQ(std::string(vlm_last_error()).rfind("vlm_msg_decode: decode failed: cdr error: ", 0), 0u);
  // A null buffer with a nonzero length returns -1.
  EXPECT_EQ(vlm_msg_decode(n.get(), nullptr, 4), -1);
  ASSERT_EQ(vlm_msg_decode(n.get(), buf.data(), buf.size()), 0) << vlm_last_error();
  EXPECT_EQ(n.json(), m.json());
  // All four encapsulations decode to the same message.
  DynamicType t = dyntest::type_of(kDefs, "p/All");
  auto* mem = vlm_msg_data(m.get());
  // The CDR and CDR2 encapsulations, in big- and little-endian, must all decode to the same JSON.
  for (uint8_t id : {cdr::kCdrBe, cdr::kCdrLe, cdr::kCdr2Be, cdr::kCdr2Le}) {
    auto bytes = *t.encode_as(mem, id);
    Msg k(t);
    ASSERT_EQ(vlm_msg_decode(k.get(), bytes.data(), bytes.size()), 0) << int(id) << vlm_last_error();
    EXPECT_EQ(k.json(), m.json()) << int(id);
  }
}

// Random fillings of every corpus message: message -> JSON -> fresh message -> JSON gives the same
// text, and both messages encode to the same bytes.
constexpr const char* kTexts[] = {"", "a", "frame_id", "h\xc3\xa9llo", "\xe2\x82\xac uro", "tab\tquote\"",
                                  "\xf0\x9f\x98\x80"};

TEST(MsgJson, CorpusRoundTrips) {
  auto root = test::corpus_root();
  if (!root) GTEST_SKIP() << "ROS 2 interface corpus not found at " VLM_SHARED_DIR "/ros2-interfaces";
  std::vector<fs::path> roots{*root};
  size_t count = 0;
  for (const auto& f : test::corpus_files(*root, "msg")) {
    auto t = workspace::load_message_ref(roots, f.reference());
    ASSERT_TRUE(t) << t.error().text();
    uint64_t th = handle_of(*t);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      uint64_t a = vlm_msg_alloc(th);
      auto* mem = static_cast<uint8_t*>(vlm_msg_data(a));
      // The allocated message holds defaults. They are finalised first, so the filler writes into
      // a message that owns no buffers.
      t->fini(mem);
      // The seed differs for each filling and for each corpus message.
      test::Filler(*t, seed * 131 + static_cast<uint32_t>(count), {3, kTexts, true}).message(t->root(), mem, 0);
      std::string j = take_text(vlm_msg_to_json(a));
      uint64_t b = vlm_msg_alloc(th);
      ASSERT_EQ(vlm_msg_from_json(b, j.c_str()), 0) << f.reference() << ": " << vlm_last_error() << "\n" << j;
      EXPECT_EQ(take_text(vlm_msg_to_json(b)), j) << f.reference();
      size_t na = 0, nb = 0;
      // These calls only query sizes, and their -1 return is expected.
      vlm_msg_encode(a, nullptr, 0, &na);
      vlm_msg_encode(b, nullptr, 0, &nb);
      std::vector<uint8_t> ba(na), bb(nb);
      // The needed-size pointer may be null when the buffer is large enough.
      ASSERT_EQ(vlm_msg_encode(a, ba.data(), na, nullptr), 0);
      ASSERT_EQ(vlm_msg_encode(b, bb.data(), nb, nullptr), 0);
      EXPECT_EQ(ba, bb) << f.reference();
      vlm_msg_free(a);
      vlm_msg_free(b);
    }
    vlm_type_free(th);
    ++count;
  }
  std::cout << "[json] round trips: " << count << " corpus messages, 3 fillings each\n";
  // The corpus is expected to provide at least 216 messages.
  EXPECT_GE(count, 216u);
}

}  // namespace
