/*
 * Exercises the C bag interface end to end: writing messages into MCAP files, reading them back
 * sample by sample, copying raw bytes, decoding into messages and reporting errors. The fixture
 * writes definition files under a temporary share tree, loads types from them through the
 * workspace loaders, and wraps types and messages in handles that TearDown frees. Messages are
 * compared by their encoded bytes. Several tests build MCAP files by hand to reach truncation and
 * decode failures, and one writes to /dev/full to see where a full disk shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "bag/mcap_reader.hpp"
#include "capi/type_objects.hpp"
#include "mcap_bytes.hpp"
#include "types/loaders.hpp"
#include "velmora/velmora.h"

namespace vlm::bag {
namespace {

using namespace vlm::bag::testing;
namespace fs = std::filesystem;

std::string last_error() { return vlm_last_error(); }

// Takes ownership of a returned string and frees it; null becomes "<null>", so a failed call
// cannot match any expected text, not even the empty one.
std::string take_text(char* text) {
  std::string out = text ? text : "<null>";
  vlm_string_free(text);
  return out;
}

// A root of definition files written for these tests.
class BagApiTest : public ::testing::Test {
 protected:
  // Each file goes to share/<package>/<msg|srv|action>/<Name>; the .srv and .action files separate
  // their parts with ---.
  void SetUp() override {
    put("bagtest/msg/Sample.msg", "int32 a\nstring s\nfloat64[] v\n");
    put("bagtest/msg/Other.msg", "int32 a\n");
    put("bagtest/srv/Ask.srv", "string q\n---\nstring answer\n");
    put("bagtest/action/Count.action", "int32 to\n---\nint32 total\n---\nint32 at\n");
    put("unique_identifier_msgs/msg/UUID.msg", "uint8[16] uuid\n");
    put("builtin_interfaces/msg/Time.msg", "int32 sec\nuint32 nanosec\n");
  }
  // Messages are freed before the types they were allocated from.
  void TearDown() override {
    for (uint64_t h : msgs_) vlm_msg_free(h);
    for (uint64_t h : types_) vlm_type_free(h);
  }

  void put(const std::string& rel, const std::string& text) {
    fs::path p = fs::path(dir.path) / "share" / rel;
    fs::create_directories(p.parent_path());
    write_file(p.string(), Bytes(text.begin(), text.end()));
  }

  // Wraps a loaded type in the handle kind the C calls expect and records it for TearDown.
  uint64_t type_handle(DynamicType t) {
    uint64_t h = capi::make_handle<capi::TypeObject>(std::nullopt, std::move(t));
    types_.push_back(h);
    return h;
  }
  // The root is dir.path itself; put places the files under its share folder.
  uint64_t type_of(std::string_view ref) {
    std::vector<fs::path> roots = {dir.path};
    auto t = workspace::load_message_ref(roots, ref);
    EXPECT_TRUE(t) << (t ? "" : t.error().text());
    return type_handle(std::move(*t));
  }
  uint64_t alloc(uint64_t type) {
    uint64_t m = vlm_msg_alloc(type);
    EXPECT_NE(m, 0u) << last_error();
    msgs_.push_back(m);
    return m;
  }
  // Fills a Sample field by field: the int32 by a 4-byte copy at its offset, then the string and
  // the float64 sequence through the C assign calls, each expected to return 0.
  uint64_t sample_msg(int32_t a, std::string_view s, std::vector<double> v) {
    uint64_t type = type_of("bagtest/msg/Sample");
    uint64_t m = alloc(type);
    auto ref = capi::lookup<capi::MessageObject>(m).value();
    const DynamicType& t = ref->value.type;
    auto* mem = static_cast<uint8_t*>(vlm_msg_data(m));
    std::memcpy(mem + *t.field_offset("a"), &a, 4);
    EXPECT_EQ(vlm_str_assign(m, *t.field_offset("s"), s.data(), s.size()), 0);
    EXPECT_EQ(vlm_seq_assign(m, *t.field_offset("v"), 8, 8, v.data(), v.size()), 0);
    return m;
  }
  // Encodes the message memory with its own type; the tests compare these bytes instead of
  // individual fields.
  Bytes encoded(uint64_t m) {
    auto ref = capi::lookup<capi::MessageObject>(m).value();
    return ref->value.type.encode(ref->value.memory).value();
  }

  // dir is declared before path, so it already exists when path is built from it.
  TempDir dir;
  std::string path = dir.file("bag.mcap");
  std::vector<uint64_t> types_, msgs_;
};

// Closing an empty bag still writes a complete 98-byte file that reads back with no samples. A
// second free or close of the same handle returns -3, the stale-handle code.
TEST_F(BagApiTest, OpenAndCloseGivesEmptyBag) {
  uint64_t w = vlm_bag_open_write(path.c_str(), nullptr);
  ASSERT_NE(w, 0u) << last_error();
  EXPECT_EQ(vlm_bag_writer_close(w), 0);
  EXPECT_EQ(read_file(path).size(), 98u);
  uint64_t r = vlm_bag_open_read(path.c_str());
  ASSERT_NE(r, 0u) << last_error();
  EXPECT_EQ(vlm_bag_next(r), 0);
  EXPECT_EQ(vlm_bag_reader_free(r), 0);
  EXPECT_EQ(vlm_bag_reader_free(r), -3);
  EXPECT_EQ(vlm_bag_writer_close(w), -3);
  EXPECT_EQ(last_error().rfind("vlm_bag_writer_close: stale handle", 0), 0u) << last_error();
}

TEST_F(BagApiTest, WriteReadDecodeRoundTrip) {
  uint64_t m = sample_msg(-42, "hello \"bag\"", {1.5, -2.25, 1e300});
  // This time is above 2^53, so the exact final digit in the JSON below shows it is printed as an
  // integer and not through a double.
  const int64_t t = 1'700'000'000'000'000'001;
  uint64_t w = vlm_bag_open_write(path.c_str(), "lz4");
  ASSERT_NE(w, 0u);
  ASSERT_EQ(vlm_bag_write(w, "/chatter", t, m), 0) << last_error();
  ASSERT_EQ(vlm_bag_writer_close(w), 0);

  uint64_t r = vlm_bag_open_read(path.c_str());
  ASSERT_NE(r, 0u);
  // Before vlm_bag_next there is no current sample, so the lookup fails; after it the schema
  // exists but is empty in this default layout.
  EXPECT_EQ(vlm_bag_schema(r, "bagtest/msg/Sample"), nullptr);
  EXPECT_EQ(last_error(), "vlm_bag_schema: no schema for 'bagtest/msg/Sample'");
  ASSERT_EQ(vlm_bag_next(r), 1) << last_error();
  Bytes want = encoded(m);
  EXPECT_EQ(take_text(vlm_bag_info_json(r)),
            "{\"topic\":\"/chatter\",\"type\":\"bagtest/msg/Sample\",\"log_time\":1700000000000000001,"
            "\"publish_time\":1700000000000000001,\"size\":" + std::to_string(want.size()) + "}");
  EXPECT_EQ(take_text(vlm_bag_schema(r, "bagtest/msg/Sample")), "");

  // vlm_bag_data copies at most the buffer size and returns the count: a 4-byte buffer gets only
  // the header {0,1,0,0}, a larger one gets want.size() bytes with the rest untouched, and a zero
  // size returns 0.
  uint8_t head[4] = {9, 9, 9, 9};
  EXPECT_EQ(vlm_bag_data(r, head, sizeof head), 4);
  EXPECT_EQ(Bytes(head, head + 4), (Bytes{0, 1, 0, 0}));
  Bytes all(want.size() + 10, 0xAA);
  EXPECT_EQ(vlm_bag_data(r, all.data(), all.size()), static_cast<int32_t>(want.size()));
  EXPECT_EQ(Bytes(all.begin(), all.begin() + want.size()), want);
  EXPECT_EQ(vlm_bag_data(r, all.data(), 0), 0);

  uint64_t back = alloc(type_of("bagtest/msg/Sample"));
  // Decoding twice into the same message must give identical bytes both times.
  ASSERT_EQ(vlm_bag_decode(r, back), 1) << last_error();
  EXPECT_EQ(encoded(back), want);
  ASSERT_EQ(vlm_bag_decode(r, back), 1) << "decoding again releases the old contents first";
  EXPECT_EQ(encoded(back), want);

  uint64_t other = alloc(type_of("bagtest/msg/Other"));
  // A message of another type returns -5, and the text names the sample's bag type and the
  // message's DDS type name.
  EXPECT_EQ(vlm_bag_decode(r, other), -5);
  EXPECT_EQ(last_error(),
            "vlm_bag_decode: sample type bagtest/msg/Sample does not match message type bagtest::msg::dds_::Other_");

  // Past the last sample vlm_bag_next returns 0, and data, decode and info fail again as if next
  // had never been called.
  EXPECT_EQ(vlm_bag_next(r), 0);
  char buf[8];
  EXPECT_EQ(vlm_bag_data(r, buf, 8), -1);
  EXPECT_EQ(last_error(), "vlm_bag_data: no current sample (call vlm_bag_next)");
  EXPECT_EQ(vlm_bag_decode(r, back), -1);
  EXPECT_EQ(last_error(), "vlm_bag_decode: no current sample (call vlm_bag_next)");
  EXPECT_EQ(vlm_bag_info_json(r), nullptr);
  EXPECT_EQ(last_error(), "vlm_bag_info_json: no current sample (call vlm_bag_next)");
  EXPECT_EQ(vlm_bag_reader_free(r), 0);
}

// Service request, feedback and send-goal types are stored under their srv or action path with the
// part's suffix, and each decodes back into the type it was written from.
TEST_F(BagApiTest, ServiceAndActionMessagesKeepTheirKind) {
  std::vector<fs::path> roots = {dir.path};
  auto srv = workspace::load_service_ref(roots, "bagtest/srv/Ask").value();
  auto act = workspace::load_action_ref(roots, "bagtest/action/Count").value();
  struct Case {
    DynamicType type;
    const char* bag_name;
  };
  std::vector<Case> cases = {{srv.first, "bagtest/srv/Ask_Request"},
                             {act.feedback_message(), "bagtest/action/Count_FeedbackMessage"},
                             {act.send_goal_request(), "bagtest/action/Count_SendGoal_Request"},
                             {workspace::load_message_ref(roots, "bagtest/msg/Other").value(), "bagtest/msg/Other"}};
  uint64_t w = vlm_bag_open_write(path.c_str(), "none");
  std::vector<uint64_t> written;
  for (auto& c : cases) {
    uint64_t m = alloc(type_handle(c.type));
    written.push_back(m);
    ASSERT_EQ(vlm_bag_write(w, "/t", 1, m), 0) << last_error();
  }
  ASSERT_EQ(vlm_bag_writer_close(w), 0);
  uint64_t r = vlm_bag_open_read(path.c_str());
  // Samples come back in write order, one per case.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].bag_name);
    ASSERT_EQ(vlm_bag_next(r), 1);
    std::string info = take_text(vlm_bag_info_json(r));
    EXPECT_NE(info.find(std::string("\"type\":\"") + cases[i].bag_name + "\""), std::string::npos) << info;
    uint64_t back = alloc(type_handle(cases[i].type));
    EXPECT_EQ(vlm_bag_decode(r, back), 1) << last_error();
    EXPECT_EQ(encoded(back), encoded(written[i]));
  }
  vlm_bag_reader_free(r);
}

TEST_F(BagApiTest, CompressionTexts) {
  struct Case {
    const char* compression;
    const char* chunk_compression;  // null: open fails
  };
  // Null and "lz4" both give lz4 chunks and "none" gives an empty compression text; the match is
  // case-sensitive, so "LZ4" is refused.
  const std::vector<Case> cases = {{nullptr, "lz4"}, {"lz4", "lz4"}, {"none", ""}, {"\xff", "lz4"}, {"LZ4", nullptr}};
  uint64_t m = sample_msg(1, "x", {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compression ? c.compression : "null");
    // Removing the file first lets the refused case show that the open never created it.
    fs::remove(path);
    uint64_t w = vlm_bag_open_write(path.c_str(), c.compression);
    if (!c.chunk_compression) {
      EXPECT_EQ(w, 0u);
      EXPECT_EQ(last_error(), "vlm_bag_open_write: unknown compression 'LZ4' (want lz4|none)");
      EXPECT_FALSE(fs::exists(path)) << "rejected before the file is touched";
      continue;
    }
    ASSERT_EQ(vlm_bag_write(w, "/t", 5, m), 0);
    ASSERT_EQ(vlm_bag_writer_close(w), 0);
    // Records are parsed after the 8-byte magic. In a chunk record (op 0x06), two uint64 times, a
    // uint64 size and a uint32 CRC come first, so the compression text's length sits at body
    // offset 28 and its bytes start at 32.
    auto recs = records_of(read_file(path), 8);
    auto chunk = std::find_if(recs.begin(), recs.end(), [](const Rec& r) { return r.op == 0x06; });
    ASSERT_NE(chunk, recs.end());
    uint32_t len = get<uint32_t>(chunk->body, 28);
    EXPECT_EQ(std::string(chunk->body.begin() + 32, chunk->body.begin() + 32 + len), c.chunk_compression);
  }
}

// Each case makes one call with a bad argument or handle and checks both its return value and its
// error text. On write and close the codes are -2 for a null handle, -3 for a stale one and -4 for
// the wrong kind; vlm_bag_next and vlm_bag_data return -1 for all of these.
TEST_F(BagApiTest, ArgumentAndHandleFailures) {
  uint64_t m = sample_msg(1, "x", {});
  struct Case {
    const char* name;
    std::function<int64_t()> call;
    int64_t result;
    std::string text;
  };
  uint64_t w = vlm_bag_open_write(path.c_str(), nullptr);
  // A writer closed right away serves as the stale handle.
  uint64_t closed = vlm_bag_open_write(dir.file("closed.mcap").c_str(), nullptr);
  vlm_bag_writer_close(closed);
  const std::vector<Case> cases = {
      {"open_write null path", [] { return int64_t(vlm_bag_open_write(nullptr, "lz4")); }, 0,
       "vlm_bag_open_write: null path"},
      {"open_write bad dir", [] { return int64_t(vlm_bag_open_write("/nonexistent-dir/b.mcap", "lz4")); }, 0,
       "vlm_bag_open_write: /nonexistent-dir/b.mcap: No such file or directory"},
      {"write null topic", [&] { return int64_t(vlm_bag_write(w, nullptr, 1, m)); }, -1, "vlm_bag_write: null topic"},
      {"write bad utf8 topic", [&] { return int64_t(vlm_bag_write(w, "\xc3(", 1, m)); }, -1,
       "vlm_bag_write: null topic"},
      {"write negative time", [&] { return int64_t(vlm_bag_write(w, "/t", -1, m)); }, -1,
       "vlm_bag_write: negative MCAP timestamp"},
      {"write closed writer", [&] { return int64_t(vlm_bag_write(closed, "/t", 1, m)); }, -3,
       "vlm_bag_write: stale handle (freed, double-freed, or invalidated by vlm_shutdown)"},
      {"write null writer", [&] { return int64_t(vlm_bag_write(0, "/t", 1, m)); }, -2, "vlm_bag_write: null handle"},
      {"write message is a writer", [&] { return int64_t(vlm_bag_write(w, "/t", 1, w)); }, -4,
       "vlm_bag_write: message: handle is of the wrong kind"},
      {"write writer is a message", [&] { return int64_t(vlm_bag_write(m, "/t", 1, m)); }, -4,
       "vlm_bag_write: handle is of the wrong kind"},
      {"close message", [&] { return int64_t(vlm_bag_writer_close(m)); }, -4,
       "vlm_bag_writer_close: handle is of the wrong kind"},
      {"open_read null", [] { return int64_t(vlm_bag_open_read(nullptr)); }, 0, "vlm_bag_open_read: null path"},
      {"open_read missing", [] { return int64_t(vlm_bag_open_read("/nonexistent-dir/b.mcap")); }, 0,
       "vlm_bag_open_read: /nonexistent-dir/b.mcap: No such file or directory"},
      {"next stale", [&] { return int64_t(vlm_bag_next(closed)); }, -1,
       "vlm_bag_next: stale handle (freed, double-freed, or invalidated by vlm_shutdown)"},
      {"next wrong kind", [&] { return int64_t(vlm_bag_next(w)); }, -1, "vlm_bag_next: handle is of the wrong kind"},
      {"next null", [] { return int64_t(vlm_bag_next(0)); }, -1, "vlm_bag_next: null handle"},
      {"data null out", [] { return int64_t(vlm_bag_data(0, nullptr, 4)); }, -1, "vlm_bag_data: null out pointer"},
      {"data bad handle", [&] {
         char b[4];
         return int64_t(vlm_bag_data(m, b, 4));
       },
       -1, "vlm_bag_data: handle is of the wrong kind"},
      {"decode bad reader", [&] { return int64_t(vlm_bag_decode(0, m)); }, -2, "vlm_bag_decode: null handle"},
      {"info bad handle", [&] { return int64_t(vlm_bag_info_json(0) != nullptr); }, 0, "vlm_bag_info_json: null handle"},
      {"schema null type", [&] { return int64_t(vlm_bag_schema(0, nullptr) != nullptr); }, 0,
       "vlm_bag_schema: null type"},
      {"schema bad handle", [&] { return int64_t(vlm_bag_schema(w, "a/msg/B") != nullptr); }, 0,
       "vlm_bag_schema: handle is of the wrong kind"},
      {"reader free wrong kind", [&] { return int64_t(vlm_bag_reader_free(w)); }, -4,
       "vlm_bag_reader_free: handle is of the wrong kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a call that leaves the text unchanged could pass by matching the previous
    // case's text.
    vlm_bag_open_read(nullptr);  // reset the error text to something else
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(last_error(), c.text);
  }
  EXPECT_EQ(vlm_bag_writer_close(w), 0);
}

// A file without the MCAP magic is refused at open.
TEST_F(BagApiTest, OpenReadOfNonMcapAndReadErrors) {
  std::string junk = dir.file("junk.bin");
  write_file(junk, Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  EXPECT_EQ(vlm_bag_open_read(junk.c_str()), 0u);
  EXPECT_EQ(last_error(), "vlm_bag_open_read: " + junk + ": missing MCAP magic");

  // The hand-built file holds one valid message in a chunk, then a record of op 0x05 that
  // announces 100 body bytes but carries only 2.
  Bytes chunk = message_rec(1, 1, 3, 3, cdr({1, 0, 0, 0}));
  Bytes f = cat({kMagic, schema_rec(1, "bagtest/msg/Other"), channel_rec(1, 1, "/o"), chunk_rec(3, 3, 0, "", chunk),
                 B{}.u8(0x05).u64(100).u16(1).b});
  write_file(path, f);
  uint64_t r = vlm_bag_open_read(path.c_str());
  ASSERT_NE(r, 0u);
  ASSERT_EQ(vlm_bag_next(r), 1);
  uint64_t m = alloc(type_of("bagtest/msg/Other"));
  EXPECT_EQ(vlm_bag_decode(r, m), 1);
  EXPECT_EQ(*static_cast<int32_t*>(vlm_msg_data(m)), 1);
  // The cut record gives -7 and drops the current sample; the next call returns 0, so reading does
  // not resume after the error.
  EXPECT_EQ(vlm_bag_next(r), -7);
  EXPECT_EQ(last_error(), "vlm_bag_next: truncated MCAP record");
  EXPECT_EQ(vlm_bag_info_json(r), nullptr);
  EXPECT_EQ(vlm_bag_next(r), 0);
  vlm_bag_reader_free(r);
}

// The record itself is well formed, so next succeeds; only decoding fails, with -7 and the codec's
// text after a fixed prefix.
TEST_F(BagApiTest, DecodeFailureReportsCodecText) {
  Bytes bad = {0, 1, 0, 0, 1};  // an int32 needs 4 bytes
  write_file(path, cat({kMagic, schema_rec(1, "bagtest/msg/Other"), channel_rec(1, 1, "/o"),
                        message_rec(1, 1, 3, 3, bad), kMagic}));
  uint64_t r = vlm_bag_open_read(path.c_str());
  ASSERT_EQ(vlm_bag_next(r), 1);
  uint64_t m = alloc(type_of("bagtest/msg/Other"));
  EXPECT_EQ(vlm_bag_decode(r, m), -7);
  EXPECT_EQ(last_error().rfind("vlm_bag_decode: decode failed: ", 0), 0u) << last_error();
  vlm_bag_reader_free(r);
}

TEST_F(BagApiTest, WriterDroppedWithoutCloseIsFinished) {
  uint64_t m = sample_msg(7, "y", {});
  uint64_t w = vlm_bag_open_write(path.c_str(), "lz4");
  ASSERT_EQ(vlm_bag_write(w, "/t", 9, m), 0);
  // The object goes away without vlm_bag_writer_close.
  ASSERT_TRUE(capi::HandleTable::instance().remove(w, capi::Kind::bag_writer).has_value());
  Bytes got = read_file(path);
  ASSERT_GE(got.size(), 16u);
  EXPECT_EQ(Bytes(got.end() - 8, got.end()), kMagic);
  // The file is read directly, without a handle.
  auto reader = RawSampleReader::open(path).value();
  auto s = reader.next();
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->log_time, 9u);
}

TEST_F(BagApiTest, FullDiskIsReportedByWriteOrClose) {
  // An empty bag: only the closing write can fail.
  uint64_t w = vlm_bag_open_write("/dev/full", "lz4");
  ASSERT_NE(w, 0u) << last_error();
  EXPECT_EQ(vlm_bag_writer_close(w), -1);
  EXPECT_EQ(last_error(), "vlm_bag_writer_close: No space left on device");

  // A message too large for any buffer fails its own write, and the close fails after it.
  uint64_t big = sample_msg(1, std::string(2 << 20, 'x'), {});
  uint64_t small = sample_msg(2, "s", {});
  for (const char* compression : {"none", "lz4"}) {
    SCOPED_TRACE(compression);
    w = vlm_bag_open_write("/dev/full", compression);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(vlm_bag_write(w, "/t", 1, small), 0) << last_error();
    EXPECT_EQ(vlm_bag_write(w, "/t", 2, big), -1);
    EXPECT_EQ(last_error(), "vlm_bag_write: No space left on device");
    EXPECT_EQ(vlm_bag_write(w, "/t", 3, small), -1) << "the file lacks bytes from here on";
    EXPECT_EQ(vlm_bag_writer_close(w), -1);
    EXPECT_EQ(last_error(), "vlm_bag_writer_close: No space left on device");
  }
}

// vlm_bag_open_write_with stores each schema's definition text, and vlm_bag_type builds from it a
// type that decodes the sample to the same JSON as the original. The minimal layout of
// vlm_bag_open_write leaves the schema empty, so vlm_bag_type fails there.
TEST_F(BagApiTest, FullLayoutCarriesDefinitionsThatBuildTheType) {
  uint64_t m = sample_msg(-7, "def", {0.5, 2});
  uint64_t w = vlm_bag_open_write_with(path.c_str(), nullptr);
  ASSERT_NE(w, 0u) << last_error();
  ASSERT_EQ(vlm_bag_write(w, "/s", 5, m), 0) << last_error();
  ASSERT_EQ(vlm_bag_writer_close(w), 0) << last_error();
  uint64_t r = vlm_bag_open_read(path.c_str());
  // Like the other per-sample calls, vlm_bag_type needs a current sample.
  EXPECT_EQ(vlm_bag_type(r), 0u);
  EXPECT_EQ(last_error(), "vlm_bag_type: no current sample (call vlm_bag_next)");
  ASSERT_EQ(vlm_bag_next(r), 1);
  EXPECT_EQ(take_text(vlm_bag_schema(r, "bagtest/msg/Sample")), "int32 a\nstring s\nfloat64[] v\n");
  uint64_t t = vlm_bag_type(r);
  ASSERT_NE(t, 0u) << last_error();
  // The returned type handle belongs to the caller; recording it lets TearDown free it.
  types_.push_back(t);
  uint64_t back = alloc(t);
  ASSERT_EQ(vlm_bag_decode(r, back), 1) << last_error();
  EXPECT_EQ(take_text(vlm_msg_to_json(back)), take_text(vlm_msg_to_json(m)));
  vlm_bag_reader_free(r);

  // The minimal layout keeps its schemas empty.
  w = vlm_bag_open_write(path.c_str(), "none");
  ASSERT_EQ(vlm_bag_write(w, "/s", 5, m), 0);
  ASSERT_EQ(vlm_bag_writer_close(w), 0);
  r = vlm_bag_open_read(path.c_str());
  ASSERT_EQ(vlm_bag_next(r), 1);
  EXPECT_EQ(vlm_bag_type(r), 0u);
  EXPECT_EQ(last_error(), "vlm_bag_type: the schema of 'bagtest/msg/Sample' is empty");
  vlm_bag_reader_free(r);
}

}  // namespace
}  // namespace vlm::bag
