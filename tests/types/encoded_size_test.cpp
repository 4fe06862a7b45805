// encoded_size and encode_to against encode: the same bytes, the exact length, no write past the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dyn_support.hpp"
#include "support/corpus.hpp"
#include "support/filler.hpp"
#include "types/dynamic.hpp"
#include "types/loaders.hpp"

using namespace vlm;
using dyntest::Memory;
using dyntest::type_of;

namespace {

// Texts of several lengths, null records included; bools also get 2 (non-zero, written as 1).
constexpr const char* kTexts[] = {nullptr, "", "a", "abc", "frame_id", "h\xc3\xa9llo", "longer text, 29 bytes long.."};

// Each seed gives a separate Filler over t, drawing its texts from kTexts; tests vary the seed to
// get different fillings of the same type.
test::Filler filler(const DynamicType& t, uint32_t seed) { return test::Filler(t, seed, {3, kTexts}); }

// encoded_size equals the length encode gives; encode_to fills exactly that many bytes with the same
// bytes; one byte less fails without touching memory past the end.
void expect_consistent(const DynamicType& t, const void* memory, const std::string& what) {
  // The encode result is taken as the reference without a check, so encode itself must succeed for
  // every memory passed in.
  auto ref = *t.encode(memory);
  size_t n = t.encoded_size(memory);
  ASSERT_EQ(n, ref.size()) << what;

  // Every byte past the span handed to encode_to starts as this guard value, so any write beyond
  // the limit shows up as a changed byte.
  constexpr uint8_t kGuard = 0xA5;
  std::vector<uint8_t> out(n + 8, kGuard);
  // Only the first n bytes of the n + 8 byte buffer are passed, so the 8 guard bytes lie outside
  // the span encode_to is given.
  auto wrote = t.encode_to(memory, std::span(out).first(n));
  ASSERT_TRUE(wrote) << what;
  EXPECT_EQ(*wrote, n) << what;
  EXPECT_TRUE(std::equal(ref.begin(), ref.end(), out.begin())) << what;
  for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << what << " wrote past the end";

  // A larger buffer: same bytes, same count.
  std::vector<uint8_t> big(n + 16, kGuard);
  // Given 16 spare bytes, encode_to must still report n written, not the buffer size.
  auto wrote_big = t.encode_to(memory, big);
  ASSERT_TRUE(wrote_big) << what;
  EXPECT_EQ(*wrote_big, n) << what;
  EXPECT_TRUE(std::equal(ref.begin(), ref.end(), big.begin())) << what;

  std::vector<uint8_t> shorter(n + 8, kGuard);
  // A span one byte short of the needed size must fail with the end-of-buffer error; bytes from n
  // - 1 onward lie outside that span and must keep the guard value.
  auto cut = t.encode_to(memory, std::span(shorter).first(n - 1));
  ASSERT_FALSE(cut) << what;
  EXPECT_EQ(cut.error().text(), "cdr error: unexpected end of CDR buffer");
  for (size_t i = n - 1; i < shorter.size(); ++i) ASSERT_EQ(shorter[i], kGuard) << what << " wrote past a short end";
}

// One type under test: a label for failure messages, its definitions, and the root name that
// type_of picks from them.
struct Case {
  const char* name;
  dyntest::Defs defs;
  const char* root;
};

// Types whose sizes hinge on alignment after texts and sequences, nested records and bools.
const std::vector<Case>& cases() {
  // Built once on first call and shared by every later call.
  static const std::vector<Case> kCases = {
      {"empty", {{"p/M", ""}}, "p/M"},
      {"align8 after byte", {{"p/M", "uint8 a\nfloat64 b\n"}}, "p/M"},
      {"text then float64", {{"p/M", "string s\nfloat64 b\nstring t\nint16 c\n"}}, "p/M"},
      {"sequences of every primitive width",
       {{"p/M", "uint8 a\nint64[] q\nuint8 b\nint16[] h\nfloat32[] f\nbool[] bs\nuint8[] u8\nfloat64 z\n"}},
       "p/M"},
      {"texts in arrays and sequences", {{"p/M", "string[3] a\nwstring[] b\nstring<=5 c\nuint8 d\nfloat64 e\n"}}, "p/M"},
      {"nested records",
       {{"p/In", "uint8 k\nfloat64 z\nstring s\nint32[] v\n"},
        {"p/M", "p/In one\nuint8 b\np/In[2] two\np/In[] many\nint64 tail\n"}},
       "p/M"},
      {"deep sequences",
       {{"p/Leaf", "bool f\nstring name\nfloat64[<=4] v\n"},
        {"p/Mid", "uint16 id\np/Leaf[] leaves\n"},
        {"p/M", "uint8 pad\np/Mid[] mids\np/Mid[2] fixed\n"}},
       "p/M"},
  };
  return kCases;
}

TEST(EncodedSize, MatchesEncodeOverTypesAndFillings) {
  for (const auto& c : cases()) {
    auto t = type_of(c.defs, c.root);
    {
      // Filled through init_default.
      Memory m(t);  // defaults
      expect_consistent(t, m.data(), std::string(c.name) + " defaults");
    }
    {
      Memory m(t, false);  // zero-filled: null text records, zeroed sequence records
      expect_consistent(t, m.data(), std::string(c.name) + " zeroed");
    }
    // Forty seeded fillings per type, each starting from zeroed memory.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      Memory m(t, false);
      filler(t, seed).message(t.root(), m.data(), 0);
      expect_consistent(t, m.data(), std::string(c.name) + " seed " + std::to_string(seed));
    }
  }
}

TEST(EncodedSize, LargePrimitiveSequence) {
  // A one-byte field before the sequence and a float64 after it make the size depend on padding
  // after an odd-length payload.
  auto t = type_of("uint8 a\nuint8[] data\nfloat64 after\n");
  Memory m(t);
  // 2^20 + 3 = 1048579 bytes, so the sequence ends off any 8-byte boundary before the float64.
  std::vector<uint8_t> data((1 << 20) + 3, 0x5a);
  ASSERT_TRUE(assign_prim_sequence(&m.seq(dyntest::offset_of(t, "data")), 1, 1, data.data(), data.size()));
  expect_consistent(t, m.data(), "1 MiB + 3 bytes");
}

TEST(EncodedSize, EveryCorpusMessage) {
  auto root = test::corpus_root();
  // Skipped rather than failed when the corpus is absent.
  if (!root) GTEST_SKIP() << "ROS 2 interface corpus not found at " VLM_SHARED_DIR "/ros2-interfaces";
  std::vector<std::filesystem::path> roots{*root};
  size_t types = 0;
  for (const auto& f : test::corpus_files(*root, "msg")) {
    auto t = workspace::load_message_ref(roots, f.reference());
    ASSERT_TRUE(t) << t.error().text();
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      Memory m(*t, false);
      // The seed also mixes in the count of types done so far: for the third type (types = 2) and
      // seed 1 it is 1 * 31 + 2 = 33.
      filler(*t, seed * 31 + static_cast<uint32_t>(types)).message(t->root(), m.data(), 0);
      expect_consistent(*t, m.data(), f.reference() + " seed " + std::to_string(seed));
    }
    ++types;
  }
  // More than 100 loaded types shows the corpus scan found a real set of messages.
  EXPECT_GT(types, 100u);
}

}  // namespace
