/*
 * Tests the MCAP writer by rebuilding expected bytes with helper builders and comparing them with
 * the file, or by reading the file back through RawSampleReader. A typical test opens a writer on
 * a per-test temporary file, writes samples, calls finish, then parses the top-level records
 * starting after the 8-byte magic. It checks record kinds and body offsets such as the chunk's
 * uncompressed size at 16 and its compression string at 28. The file also covers the CRC32
 * helpers, compression-name parsing, string-map encoding and file-creation errors.
 */
#include <gtest/gtest.h>

#include "bag/crc32.hpp"
#include "bag/mcap_reader.hpp"
#include "bag/mcap_writer.hpp"
#include "mcap_bytes.hpp"

namespace vlm::bag {
namespace {

using namespace vlm::bag::testing;

// Uses EXPECT rather than ASSERT, because gtest's ASSERT macros cannot return from a function that
// returns a value.
McapWriter open_writer(const std::string& path, Compression c, uint64_t threshold = kDefaultChunkThreshold) {
  auto file = BufferedFile::create(path);
  EXPECT_TRUE(file.has_value());
  auto w = McapWriter::build(std::move(*file), ChunkState(c, threshold));
  EXPECT_TRUE(w.has_value());
  return std::move(*w);
}

RawMsg msg(std::string type, Bytes bytes) { return RawMsg{std::move(type), std::move(bytes)}; }

// Stops at the first read error or at the empty optional that marks the end of the file, so a
// failed read gives a short list plus a failed expectation.
std::vector<RawSample> read_all(const std::string& path) {
  auto r = RawSampleReader::open(path);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
  std::vector<RawSample> out;
  while (true) {
    auto s = r->next();
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text);
    if (!s || !*s) break;
    out.push_back(std::move(**s));
  }
  return out;
}

// Keeps the records in file order, so tests can index the nth Schema, Channel or Chunk.
std::vector<Rec> records_of_kind(const std::vector<Rec>& recs, uint8_t op) {
  std::vector<Rec> out;
  for (const auto& r : recs)
    if (r.op == op) out.push_back(r);
  return out;
}

// Each test gets its own temporary directory, and every write goes to out.mcap inside it.
class WriterTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.file("out.mcap");
};

TEST_F(WriterTest, EmptyBagIs98Bytes) {
  auto w = open_writer(path, Compression::lz4);
  ASSERT_TRUE(w.finish());
  // The writer is still alive here, so the flush is needed before reading the file back.
  w.file().flush();
  Bytes expected = cat({kMagic, header_rec(), data_end_rec(), footer_rec(), kMagic});
  // Two 8-byte magics plus the header, data-end and footer records must total exactly 98 bytes.
  ASSERT_EQ(expected.size(), 98u);
  EXPECT_EQ(read_file(path), expected);
  EXPECT_TRUE(read_all(path).empty());
}

TEST_F(WriterTest, OneUncompressedMessageMatchesLayout) {
  Bytes data = cdr({5, 0, 0, 0, 'h', 'e', 'y', 0});
  const uint64_t t = 1'700'000'000'123'456'789;
  {
    auto w = open_writer(path, Compression::none);
    ASSERT_TRUE(w.write("/chatter", static_cast<int64_t>(t), msg("std_msgs/msg/String", data)));
    ASSERT_TRUE(w.finish());
  }
  // With no compression the chunk payload is the message record itself, and the chunk's start and
  // end times are both t.
  Bytes message = message_rec(1, 1, t, t, data);
  Bytes expected = cat({kMagic, header_rec(), schema_rec(1, "std_msgs/msg/String", "ros2msg", ""),
                        channel_rec(1, 1, "/chatter", "cdr"), chunk_rec(t, t, message.size(), "", message),
                        data_end_rec(), footer_rec(), kMagic});
  Bytes got = read_file(path);
  // Records are compared one by one first, so a mismatch names the record. The whole-file
  // comparison then also catches bytes outside records.
  auto want = records_of(expected, 8);
  auto have = records_of(got, 8);
  ASSERT_EQ(have.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(have[i].op, want[i].op) << "record " << i;
    EXPECT_EQ(have[i].body, want[i].body) << "record " << i;
  }
  EXPECT_EQ(got, expected);
}

class RoundTrip : public WriterTest, public ::testing::WithParamInterface<Compression> {};

TEST_P(RoundTrip, SamplesComeBackUnchanged) {
  std::vector<std::tuple<std::string, std::string, int64_t, Bytes>> in;
  // Payloads grow as 4 + 37·i bytes, up to 7367 at i = 199. Against the 4096 threshold this forces
  // many chunks. Times fall from 1000, so read order can only come from file order.
  for (int i = 0; i < 200; ++i) {
    Bytes d = cdr({static_cast<uint8_t>(i), 1, 2, 3});
    d.resize(4 + static_cast<size_t>(i) * 37, static_cast<uint8_t>(i));
    in.emplace_back(i % 3 ? "/a" : "/b", i % 2 ? "p/msg/X" : "p/msg/Y", 1000 - i, d);
  }
  {
    auto w = open_writer(path, GetParam(), 4096);
    for (auto& [topic, type, t, d] : in) ASSERT_TRUE(w.write(topic, t, msg(type, d)));
    ASSERT_TRUE(w.finish());
  }
  auto out = read_all(path);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    auto& [topic, type, t, d] = in[i];
    EXPECT_EQ(out[i].topic, topic);
    EXPECT_EQ(out[i].message.type_name, type);
    EXPECT_EQ(out[i].log_time, static_cast<uint64_t>(t));
    EXPECT_EQ(out[i].publish_time, static_cast<uint64_t>(t));
    // Sequence numbers run 1, 2, 3… across both topics and both types, not per channel.
    EXPECT_EQ(out[i].sequence, i + 1);
    EXPECT_EQ(out[i].message.bytes, d);
  }
  auto chunks = records_of_kind(records_of(read_file(path), 8), 0x06);
  ASSERT_GT(chunks.size(), 1u);
  for (const auto& c : chunks) {
    // The chunk body lays out the compression-name length at 28 and the name at 32. The payload
    // length follows as a u64, then the payload itself at 40 + name length.
    uint32_t clen = get<uint32_t>(c.body, 28);
    std::string compression(c.body.begin() + 32, c.body.begin() + 32 + clen);
    EXPECT_EQ(compression, GetParam() == Compression::lz4 ? "lz4" : "");
    uint64_t usize = get<uint64_t>(c.body, 16);
    uint64_t plen = get<uint64_t>(c.body, 32 + clen);
    Bytes payload(c.body.begin() + 40 + clen, c.body.end());
    ASSERT_EQ(payload.size(), plen);
    if (GetParam() == Compression::lz4) {
      auto plain = decompress_lz4(payload, usize);
      ASSERT_TRUE(plain);
      EXPECT_EQ(plain->size(), usize);
      EXPECT_EQ(payload[0], 0x04);
      EXPECT_EQ(payload[4], 0x60) << "FLG: version 1, independent blocks, no checksums, no size, no dict";
    } else {
      EXPECT_EQ(payload.size(), usize);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Compressions, RoundTrip, ::testing::Values(Compression::lz4, Compression::none),
                         [](const auto& info) { return info.param == Compression::lz4 ? "lz4" : "none"; });

struct IdCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> writes;  // topic, type
  std::vector<std::pair<uint16_t, std::string>> schemas;    // id, name
  std::vector<std::tuple<uint16_t, uint16_t, std::string>> channels;  // id, schema, topic
  std::vector<uint16_t> message_channels;
};

// Schema ids are given in order of each type's first use, starting at 1. Channel ids are given per
// distinct topic-and-schema pair in first-use order, so one topic with two types gets two
// channels.
TEST_F(WriterTest, SchemaAndChannelIds) {
  const std::vector<IdCase> cases = {
      {"two topics one type",
       {{"/a", "p/msg/T"}, {"/b", "p/msg/T"}, {"/a", "p/msg/T"}},
       {{1, "p/msg/T"}},
       {{1, 1, "/a"}, {2, 1, "/b"}},
       {1, 2, 1}},
      {"one topic two types",
       {{"/a", "p/msg/T"}, {"/a", "p/msg/U"}, {"/a", "p/msg/T"}},
       {{1, "p/msg/T"}, {2, "p/msg/U"}},
       {{1, 1, "/a"}, {2, 2, "/a"}},
       {1, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto w = open_writer(path, Compression::none);
      for (auto& [topic, type] : c.writes) ASSERT_TRUE(w.write(topic, 7, msg(type, cdr({1}))));
      ASSERT_TRUE(w.finish());
    }
    auto recs = records_of(read_file(path), 8);
    auto schemas = records_of_kind(recs, 0x03);
    auto channels = records_of_kind(recs, 0x04);
    ASSERT_EQ(schemas.size(), c.schemas.size());
    for (size_t i = 0; i < schemas.size(); ++i)
      EXPECT_EQ(schemas[i].body, records_of(schema_rec(c.schemas[i].first, c.schemas[i].second))[0].body);
    ASSERT_EQ(channels.size(), c.channels.size());
    for (size_t i = 0; i < channels.size(); ++i) {
      auto& [id, schema, topic] = c.channels[i];
      EXPECT_EQ(channels[i].body, records_of(channel_rec(id, schema, topic))[0].body);
    }
    // Schema and Channel records sit outside the chunk, before it.
    EXPECT_EQ(recs[1].op, 0x03);
    auto chunks = records_of_kind(recs, 0x06);
    ASSERT_EQ(chunks.size(), 1u);
    // With an empty compression name the chunk's records start at body offset 40.
    auto inner = records_of(chunks[0].body, 40);
    ASSERT_EQ(inner.size(), c.message_channels.size());
    for (size_t i = 0; i < inner.size(); ++i) {
      EXPECT_EQ(inner[i].op, 0x05);
      // Each message body starts with its u16 channel id, followed by the u32 sequence at offset
      // 2.
      EXPECT_EQ(get<uint16_t>(inner[i].body, 0), c.message_channels[i]);
      EXPECT_EQ(get<uint32_t>(inner[i].body, 2), i + 1) << "sequence counts across channels";
    }
  }
}

// The chunk's start and end times are those of the first and last message appended (50 and 30),
// not the minimum and maximum (10 and 90).
TEST_F(WriterTest, ChunkTimesAreFirstAndLastAppended) {
  {
    auto w = open_writer(path, Compression::none);
    for (int64_t t : {50, 90, 10, 30}) ASSERT_TRUE(w.write("/a", t, msg("p/msg/T", cdr({}))));
    ASSERT_TRUE(w.finish());
  }
  auto chunks = records_of_kind(records_of(read_file(path), 8), 0x06);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(get<uint64_t>(chunks[0].body, 0), 50u);
  EXPECT_EQ(get<uint64_t>(chunks[0].body, 8), 30u);
  auto samples = read_all(path);
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[2].log_time, 10u) << "file order, not time order";
}

// Record sizes are 9 + 22 + data bytes.
struct ThresholdCase {
  const char* name;
  std::vector<size_t> data_sizes;
  size_t chunks_before_finish;
};

// Each case's sizes are chosen so the summed record sizes land against kT. For example, 500000 +
// 31 and kT − 500062 + 31 add up to exactly kT, so the chunk closes. One byte less leaves it open
// until finish. The same boundaries are checked with lz4, so the threshold counts uncompressed
// bytes.
TEST_F(WriterTest, ChunkClosesAtFirstMessageReachingThreshold) {
  constexpr size_t kT = 1'048'576;
  const std::vector<ThresholdCase> cases = {
      {"two reach exactly", {500'000, kT - 500'000 - 62}, 1},
      {"two stay one byte short", {500'000, kT - 500'000 - 63}, 0},
      {"one byte over", {500'000, kT - 500'000 - 61}, 1},
      {"single large message", {3 * kT}, 1},
      {"single message exactly at threshold", {kT - 31}, 1},
      {"small then large", {10, 2 * kT}, 1},
  };
  for (Compression comp : {Compression::none, Compression::lz4}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (comp == Compression::lz4 ? " lz4" : " none"));
      std::vector<Bytes> datas;
      {
        auto w = open_writer(path, comp);
        int64_t t = 1;
        for (size_t n : c.data_sizes) {
          Bytes d = cdr({});
          d.resize(n, static_cast<uint8_t>(n));
          datas.push_back(d);
          ASSERT_TRUE(w.write("/big", t++, msg("p/msg/Blob", d)));
        }
        // The file is read while the writer is still open, so a chunk that has closed must already
        // be visible in the file before finish.
        auto chunks = records_of_kind(records_of(read_file(path), 8), 0x06);
        EXPECT_EQ(chunks.size(), c.chunks_before_finish);
        // Every chunk that closed early holds at least kT uncompressed bytes.
        for (const auto& ch : chunks) EXPECT_GE(get<uint64_t>(ch.body, 16), kT);
        ASSERT_TRUE(w.finish());
      }
      auto samples = read_all(path);
      ASSERT_EQ(samples.size(), datas.size());
      for (size_t i = 0; i < datas.size(); ++i) EXPECT_EQ(samples[i].message.bytes, datas[i]);
    }
  }
}

// A negative time fails the write, but only after that write has already registered its schema and
// channel and taken sequence 1. The next good write therefore reuses both records, and one of each
// appears in the file.
TEST_F(WriterTest, NegativeTimestampFailsAfterSchemaAndChannel) {
  {
    auto w = open_writer(path, Compression::none);
    auto r = w.write("/neg", -1, msg("p/msg/T", cdr({1})));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "negative MCAP timestamp");
    ASSERT_TRUE(w.write("/neg", 5, msg("p/msg/T", cdr({2}))));
    ASSERT_TRUE(w.finish());
  }
  auto recs = records_of(read_file(path), 8);
  EXPECT_EQ(records_of_kind(recs, 0x03).size(), 1u);
  EXPECT_EQ(records_of_kind(recs, 0x04).size(), 1u);
  auto samples = read_all(path);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].sequence, 2u) << "the failed write used sequence 1";
}

// A second finish must succeed without writing anything more. The file still holds exactly one
// record of each closing kind and ends with the magic.
TEST_F(WriterTest, FinishTwiceWritesClosingRecordsOnce) {
  auto w = open_writer(path, Compression::lz4);
  ASSERT_TRUE(w.write("/a", 1, msg("p/msg/T", cdr({1}))));
  ASSERT_TRUE(w.finish());
  ASSERT_TRUE(w.finish());
  ASSERT_TRUE(w.file().flush());
  Bytes got = read_file(path);
  auto recs = records_of(got, 8);
  EXPECT_EQ(records_of_kind(recs, 0x0F).size(), 1u);
  EXPECT_EQ(records_of_kind(recs, 0x02).size(), 1u);
  EXPECT_EQ(Bytes(got.end() - 8, got.end()), kMagic);
  EXPECT_EQ(read_all(path).size(), 1u);
}

// The folding CRC has separate paths for short tails, unaligned starts and long runs: each must
// equal the bitwise CRC, and so must chained and combined CRCs.
TEST(Crc32, EqualsBitwiseCrcAtEveryLengthAlignmentAndSplit) {
  // The start offsets reach at most 7 and the lengths at most 69990, so every subspan fits within
  // the 70000 bytes.
  Bytes data(70'000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
  std::span<const uint8_t> all(data);
  for (size_t len : {0, 1, 3, 15, 16, 17, 31, 32, 63, 64, 65, 127, 128, 129, 255, 256, 257, 1000, 4096, 69'990}) {
    for (size_t start : {0, 1, 3, 7}) {
      auto part = all.subspan(start, len);
      uint32_t want = crc32_of(part);
      EXPECT_EQ(crc32(part), want) << len << " at " << start;
      // The split point is a third of the length, for example 333 of 1000. Continuing the first
      // CRC with update, or combining two separate CRCs using the second part's length (667), must
      // both give the one-pass value. Length 0 exercises empty parts.
      size_t cut = len / 3;
      EXPECT_EQ(crc32_update(crc32(part.first(cut)), part.subspan(cut)), want) << len << " cut " << cut;
      EXPECT_EQ(crc32_combine(crc32(part.first(cut)), crc32(part.subspan(cut)), len - cut), want) << len;
    }
  }
}

TEST(Compression, ParsesExactNames) {
  EXPECT_EQ(parse_compression("lz4").value(), Compression::lz4);
  EXPECT_EQ(parse_compression("none").value(), Compression::none);
  // Matching is exact and case-sensitive, with no trimming: empty, uppercase, unsupported and
  // padded names are all rejected. The error text echoes the input.
  for (const char* bad : {"LZ4", "", "zstd", "none "}) {
    auto r = parse_compression(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text, std::string("unknown compression '") + bad + "' (want lz4|none)");
  }
}

TEST(StringMap, WritesTotalLengthThenPairs) {
  Bytes buf;
  std::vector<std::pair<std::string, std::string>> entries = {{"k", "vv"}, {"", "x"}};
  ASSERT_TRUE(write_string_map(buf, entries));
  // The leading u32 is the byte count of the pairs that follow: four length prefixes plus 1 + 2 +
  // 0 + 1 characters makes 20. An empty key is written as a bare zero length.
  EXPECT_EQ(buf, (B{}.u32(4 + 1 + 4 + 2 + 4 + 0 + 4 + 1).str("k").str("vv").str("").str("x").b));
}

TEST(BufferedFileTest, CreateFailureGivesSystemText) {
  auto f = BufferedFile::create("/nonexistent-dir/x.mcap");
  ASSERT_FALSE(f);
  // The error carries only the system's message text, without the path.
  EXPECT_EQ(f.error().text, "No such file or directory");
}

}  // namespace
}  // namespace vlm::bag
