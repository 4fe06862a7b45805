/*
 * Unit tests for the C API's helpers: the per-thread last-error slot, the fixed version values,
 * UTF-8 checking of text arguments, replacement of malformed bytes, copying strings back to the
 * caller, and JSON string escaping. Most tests are table-driven, running one loop over a list of
 * input and expected-output pairs. Error texts are written with set_error and read back through
 * the public vlm_last_error, so each check goes through the C entry point.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "capi/error.hpp"
#include "velmora/velmora.h"

namespace vlm::capi {
namespace {

// seen starts as "unset", so the check also fails if the thread never assigns it; a thread that
// never set an error reads "" and not null.
TEST(ErrorSlot, FreshThreadReadsEmptyText) {
  std::string seen = "unset";
  std::thread([&] {
    const char* text = vlm_last_error();
    ASSERT_NE(text, nullptr);
    seen = text;
  }).join();
  EXPECT_EQ(seen, "");
}

// A successful call leaves the earlier failure's text in place and does not clear it.
TEST(ErrorSlot, SuccessLeavesTheLastFailure) {
  set_error("vlm_node", "null handle");
  EXPECT_STREQ(vlm_version_string(), "0.1.0");
  EXPECT_STREQ(vlm_last_error(), "vlm_node: null handle");
}

// A C string cannot carry an embedded NUL, so such text is replaced by the fixed text "error".
TEST(ErrorSlot, TextHoldingNulBecomesError) {
  using namespace std::string_literals;
  set_error("bad\0text"s);
  EXPECT_STREQ(vlm_last_error(), "error");
}

// Each thread overwrites its slot 1000 times and then reads it; if the two threads shared one
// slot, the other thread's text could show up.
TEST(ErrorSlot, ThreadsKeepTheirOwnTexts) {
  std::string a, b;
  std::thread ta([&] {
    for (int i = 0; i < 1000; ++i) set_error("thread a");
    a = vlm_last_error();
  });
  std::thread tb([&] {
    for (int i = 0; i < 1000; ++i) set_error("thread b");
    b = vlm_last_error();
  });
  ta.join();
  tb.join();
  EXPECT_EQ(a, "thread a");
  EXPECT_EQ(b, "thread b");
}

TEST(Version, FixedValues) {
  EXPECT_STREQ(vlm_version_string(), "0.1.0");
  EXPECT_EQ(vlm_abi_version(), 2);
}

// text_arg gives an empty optional both for a null pointer and for malformed UTF-8. The 16-byte
// and near-16-byte cases place sequences before, at and across word boundaries.
TEST(TextArg, NullAndInvalidUtf8AreAlike) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {nullptr, false},
      {"", true},
      {"plain", true},
      {"caf\xc3\xa9", true},
      {"\xf0\x9f\x98\x80", true},   // U+1F600
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xff", false},
      {"a\x80", false},  // lone continuation
      {"0123456789abcdef", true},
      {"0123456789abcd\xc3\xa9", true},   // multi-byte sequence after an ASCII run
      {"01234567\xc3", false},              // truncated after a full ASCII word
      {"0123456\xc3\xa9x", true},         // sequence across a word boundary
      {"0123456789abcdef\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_arg(c.text).has_value(), c.valid) << (c.text ? c.text : "(null)");
  }
}

// As the cases show, each malformed byte becomes one replacement sequence, while well-formed
// neighbours such as the trailing "/" are kept; every output is then checked to be valid UTF-8.
TEST(SanitizeUtf8, ReplacesEachMalformedByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string bad = "\xef\xbf\xbd";
  const Case cases[] = {
      {"", ""},
      {"plain ascii text, longer than a word", "plain ascii text, longer than a word"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"\xff\xfe", bad + bad},
      {"01234567\xc3", "01234567" + bad},
      {"\xc0\xaf/", bad + bad + "/"},
      {"\xe2\x82", bad + bad},
  };
  for (const auto& c : cases) {
    const std::string out = util::sanitize_utf8(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(valid_utf8(out));
  }
}

// return_text hands back a copy that the caller frees with vlm_string_free; text holding a NUL
// gives nullptr instead.
TEST(ReturnText, CopiesOrRefusesNul) {
  char* t = return_text("hello");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "hello");
  vlm_string_free(t);
  using namespace std::string_literals;
  EXPECT_EQ(return_text("a\0b"s), nullptr);
  vlm_string_free(nullptr);
}

TEST(JsonEscape, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"", R"("")"},
      {"\t\"\x01", R"("\t\"\u0001")"},
      {"/\xc3\xa9", "\"/\xc3\xa9\""},
      {"a\\b", R"("a\\b")"},
      {"\n\r", R"("\n\r")"},
      {"\x1f\x7f", "\"\\u001f\x7f\""},
      {"\0"s, R"("\u0000")"},
      {"\b\f", R"("\u0008\u000c")"},
      // Malformed bytes become U+FFFD, so the output is always valid UTF-8.
      {"a\xff\xfe" "b", "\"a\xef\xbf\xbd\xef\xbf\xbd" "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    json_escape(out, c.in);
    EXPECT_EQ(out, "x" + c.out);
  }
}

}  // namespace
}  // namespace vlm::capi
