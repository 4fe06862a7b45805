// The full layout (schema texts, indexes, CRCs, summary), indexed and time-ordered reading, bag
// info from the summary, and recovery of files cut short.
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bag/mcap_format.hpp"
#include "bag/mcap_reader.hpp"
#include "bag/mcap_writer.hpp"
#include "common/eventually.hpp"
#include "mcap_bytes.hpp"
#include "velmora/velmora.h"

namespace vlm::bag {
namespace {

using namespace vlm::bag::testing;
namespace fs = std::filesystem;

// Reads a text with a u32 length prefix at offset at, in the form B::str writes.
std::string str_at(const Bytes& b, size_t at) {
  uint32_t n = get<uint32_t>(b, at);
  return std::string(b.begin() + at + 4, b.begin() + at + 4 + n);
}

Bytes decompress(const std::string& compression, const Bytes& payload, uint64_t size) {
  // An empty compression name means the payload is stored as is; any name other than zstd is taken
  // as an LZ4 frame.
  if (compression.empty()) return payload;
  // The output is sized to the chunk's declared uncompressed size, and each branch expects exactly
  // that many bytes out.
  Bytes out(size);
  if (compression == "zstd") {
    size_t n = ZSTD_decompress(out.data(), out.size(), payload.data(), payload.size());
    EXPECT_EQ(n, size);
  } else {
    LZ4F_dctx* ctx;
    LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION);
    size_t dst = out.size(), src = payload.size();
    // One call must decode the whole frame: dst comes back as the number of bytes written and src
    // as the number consumed.
    LZ4F_decompress(ctx, out.data(), &dst, payload.data(), &src, nullptr);
    LZ4F_freeDecompressionContext(ctx);
    EXPECT_EQ(dst, size);
  }
  return out;
}

struct RecAt {
  uint8_t op;
  size_t at;  // offset of the opcode
  Bytes body;
};

// Works like records_of, but keeps each record's offset and stops at to, so one section of the
// file can be walked on its own.
std::vector<RecAt> walk(const Bytes& f, size_t from, size_t to) {
  std::vector<RecAt> out;
  size_t pos = from;
  while (pos + 9 <= to) {
    uint64_t len = get<uint64_t>(f, pos + 1);
    // Compared with the bytes left so a huge length cannot overflow; an incomplete record ends the
    // walk.
    if (len > to - pos - 9) break;
    out.push_back({f[pos], pos, Bytes(f.begin() + pos + 9, f.begin() + pos + 9 + len)});
    pos += 9 + len;
  }
  return out;
}

// Messages counted inside the chunks, in total and per channel id.
struct Layout {
  uint64_t messages = 0;
  std::map<uint16_t, uint64_t> per_channel;
};

// Checks every offset, length, CRC and count of a full-layout file against its records.
Layout check_full_layout(const Bytes& f, const std::string& compression, bool crc = true, bool index = true) {
  // Passing crc false expects every CRC field to be 0, and passing index false expects no chunk
  // index records.
  Layout l;
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), kMagic);
  EXPECT_EQ(Bytes(f.end() - 8, f.end()), kMagic);
  // The footer is the last record before the closing magic and takes 29 bytes: a 9-byte header,
  // then a body of two u64 offsets and the u32 summary CRC, read at +9, +17 and +25.
  const size_t footer_at = f.size() - 8 - 29;
  EXPECT_EQ(f[footer_at], 0x02);
  const uint64_t summary_start = get<uint64_t>(f, footer_at + 9);
  const uint64_t offsets_start = get<uint64_t>(f, footer_at + 17);
  const uint32_t summary_crc = get<uint32_t>(f, footer_at + 25);
  // The summary CRC covers everything from the summary start up to the CRC field, not including
  // the field itself.
  EXPECT_EQ(summary_crc, crc ? crc32_of(std::span(f).subspan(summary_start, footer_at + 25 - summary_start)) : 0u);

  auto data = walk(f, 8, summary_start);
  EXPECT_EQ(data.front().op, 0x01);
  EXPECT_EQ(str_at(data.front().body, 0), "ros2");
  EXPECT_EQ(data.back().op, 0x0F);
  // Data End is 13 bytes, a 9-byte header and its u32 CRC, and the summary starts right after it.
  EXPECT_EQ(data.back().at + 9 + 4, summary_start) << "the summary follows Data End";
  // The Data End CRC covers every byte before the Data End record, the opening magic included.
  EXPECT_EQ(get<uint32_t>(data.back().body, 0), crc ? crc32_of(std::span(f).first(data.back().at)) : 0u);

  // Offsets named in the summary are looked up here; the pointers point into data, which stays
  // unchanged until the function returns.
  std::map<size_t, const RecAt*> by_offset;
  for (const auto& r : data) by_offset[r.at] = &r;
  std::map<uint16_t, std::string> channel_topics;
  std::vector<const RecAt*> chunks;
  for (const auto& r : data) {
    // A channel body is a u16 id, a u16 schema id, then the topic text at 4. A schema body is a
    // u16 id and the name text at 2, so its encoding text starts at 6 plus the name length.
    if (r.op == 0x04) channel_topics[get<uint16_t>(r.body, 0)] = str_at(r.body, 4);
    if (r.op == 0x03) EXPECT_EQ(str_at(r.body, 2 + 4 + get<uint32_t>(r.body, 2)), "ros2msg");
    if (r.op == 0x06) chunks.push_back(&r);
  }
  uint64_t first_time = UINT64_MAX, last_time = 0;
  std::map<size_t, std::vector<std::pair<uint64_t, uint64_t>>> chunk_messages;  // chunk at -> (time, offset)
  for (const RecAt* c : chunks) {
    const Bytes& b = c->body;
    // Chunk body: u64 start time at 0, end time at 8, uncompressed size at 16, u32 CRC at 24 and
    // the compression text at 28. A u64 payload length follows at 32 + clen, so the payload begins
    // at 40 + clen.
    uint32_t clen = get<uint32_t>(b, 28);
    std::string comp(b.begin() + 32, b.begin() + 32 + clen);
    // A chunk may be stored without compression even when a compression was asked for, so an empty
    // name is accepted too.
    EXPECT_TRUE(comp == compression || comp.empty()) << comp;
    uint64_t usize = get<uint64_t>(b, 16);
    Bytes payload(b.begin() + 40 + clen, b.end());
    Bytes plain = decompress(comp, payload, usize);
    // The chunk CRC is computed over the uncompressed records.
    EXPECT_EQ(get<uint32_t>(b, 24), crc ? crc32_of(plain) : 0u);
    uint64_t lo = UINT64_MAX, hi = 0;
    for (const auto& m : walk(plain, 0, plain.size())) {
      EXPECT_EQ(m.op, 0x05);
      // A message body is a u16 channel, a u32 sequence, then the u64 log time at 6.
      uint64_t t = get<uint64_t>(m.body, 6);
      lo = std::min(lo, t);
      hi = std::max(hi, t);
      chunk_messages[c->at].emplace_back(t, m.at);
      ++l.messages;
      ++l.per_channel[get<uint16_t>(m.body, 0)];
    }
    // A chunk's start and end are the smallest and largest log times of its messages.
    EXPECT_EQ(get<uint64_t>(b, 0), lo);
    EXPECT_EQ(get<uint64_t>(b, 8), hi);
    first_time = std::min(first_time, lo);
    last_time = std::max(last_time, hi);
  }

  // Summary groups as the Summary Offset records describe them.
  auto summary = walk(f, summary_start, offsets_start);
  // Summary Offset records run from offsets_start to the footer. Each takes 26 bytes, with a body
  // of a u8 opcode, a u64 group start and a u64 group length, so the last one ends at footer_at.
  auto offsets = walk(f, offsets_start, footer_at);
  EXPECT_EQ(offsets.back().at + 9 + 17, footer_at);
  size_t covered = 0;
  for (const auto& o : offsets) {
    EXPECT_EQ(o.op, 0x0E);
    uint8_t op = o.body[0];
    uint64_t start = get<uint64_t>(o.body, 1), len = get<uint64_t>(o.body, 9);
    // Each record in a group must carry the group's opcode, and the record sizes of all groups
    // must add up to the summary section.
    for (const auto& r : walk(f, start, start + len)) {
      EXPECT_EQ(r.op, op);
      covered += 9 + r.body.size();
    }
  }
  EXPECT_EQ(covered, offsets_start - summary_start) << "the groups cover the summary";

  size_t chunk_indexes = 0;
  for (const auto& r : summary) {
    const Bytes& b = r.body;
    // Statistics body: u64 message count at 0, u32 channel count at 10, u32 chunk count at 22, and
    // u64 start and end times at 26 and 34. The per-channel counts follow as a u32 byte length at
    // 42 and 10-byte entries, each a u16 channel and a u64 count.
    if (r.op == 0x0B) {
      EXPECT_EQ(get<uint64_t>(b, 0), l.messages);
      EXPECT_EQ(get<uint32_t>(b, 2 + 8), channel_topics.size());
      EXPECT_EQ(get<uint32_t>(b, 8 + 2 + 12), chunks.size());
      // With no messages, the start and end are expected to be 0.
      EXPECT_EQ(get<uint64_t>(b, 26), l.messages ? first_time : 0);
      EXPECT_EQ(get<uint64_t>(b, 34), l.messages ? last_time : 0);
      uint32_t n = get<uint32_t>(b, 42);
      std::map<uint16_t, uint64_t> counts;
      // n is a byte length, so i steps by the 10-byte entry size.
      for (size_t i = 0; i < n; i += 10) counts[get<uint16_t>(b, 46 + i)] = get<uint64_t>(b, 48 + i);
      for (auto [ch, c] : l.per_channel) EXPECT_EQ(counts[ch], c);
    }
    if (r.op == 0x08) {
      ++chunk_indexes;
      // Chunk index body: start and end times at 0 and 8, the chunk's offset at 16 and its length
      // at 24. The message index offsets follow as a u32 byte length at 32 and 10-byte entries,
      // each a u16 channel and a u64 offset.
      uint64_t at = get<uint64_t>(b, 16), len = get<uint64_t>(b, 24);
      // Returning early keeps operator[] from inserting a null pointer for an unknown offset and
      // then dereferencing it.
      if (!by_offset.count(at)) {
        ADD_FAILURE() << "chunk index offset " << at;
        return l;
      }
      const RecAt* c = by_offset[at];
      EXPECT_EQ(c->op, 0x06);
      // The length covers the whole chunk record, including its 9-byte header.
      EXPECT_EQ(len, 9 + c->body.size());
      EXPECT_EQ(get<uint64_t>(b, 0), get<uint64_t>(c->body, 0));
      EXPECT_EQ(get<uint64_t>(b, 8), get<uint64_t>(c->body, 8));
      uint32_t n = get<uint32_t>(b, 32);
      uint64_t index_bytes = 0;
      std::vector<std::pair<uint64_t, uint64_t>> indexed;
      for (size_t i = 0; i < n; i += 10) {
        uint16_t ch = get<uint16_t>(b, 36 + i);
        uint64_t mi = get<uint64_t>(b, 38 + i);
        if (!by_offset.count(mi)) {
          ADD_FAILURE() << "message index offset " << mi;
          return l;
        }
        const RecAt* m = by_offset[mi];
        EXPECT_EQ(m->op, 0x07);
        EXPECT_EQ(get<uint16_t>(m->body, 0), ch);
        // Message index records come after their chunk.
        EXPECT_GT(mi, at);
        index_bytes += 9 + m->body.size();
        // A message index body is a u16 channel, a u32 byte length at 2, and 16-byte entries, each
        // a u64 log time and the u64 offset of the message within the uncompressed chunk.
        uint32_t entries = get<uint32_t>(m->body, 2);
        for (size_t e = 0; e < entries; e += 16)
          indexed.emplace_back(get<uint64_t>(m->body, 6 + e), get<uint64_t>(m->body, 14 + e));
      }
      // After the offsets come the u64 total size of the message index records at 36 + n and the
      // compression text at 44 + n. The compressed and uncompressed sizes follow at 48 and 56
      // bytes past the start of that text field, plus its length.
      EXPECT_EQ(get<uint64_t>(b, 36 + n), index_bytes);
      uint32_t clen = get<uint32_t>(b, 44 + n);
      // The compressed size is the chunk body less the 40 + clen bytes that come before its
      // payload.
      EXPECT_EQ(get<uint64_t>(b, 48 + n + clen), c->body.size() - 40 - get<uint32_t>(c->body, 28));
      EXPECT_EQ(get<uint64_t>(b, 56 + n + clen), get<uint64_t>(c->body, 16));
      auto want = chunk_messages[at];
      // Once both sides are sorted, the (time, offset) pairs must match as multisets, whatever
      // order the writer listed them in.
      std::sort(indexed.begin(), indexed.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(indexed, want) << "message indexes list every message of the chunk";
    }
  }
  // Expects one chunk index per chunk when indexing is on, and none when it is off.
  EXPECT_EQ(chunk_indexes, index ? chunks.size() : 0);
  return l;
}

// The 4-byte CDR header from cdr({}) counts toward size, and the rest is fill.
RawMsg raw(std::string type, size_t size, uint8_t fill) {
  Bytes b = cdr({});
  b.resize(size, fill);
  return RawMsg{std::move(type), std::move(b)};
}

McapWriter full_writer(const std::string& path, Compression c, uint64_t chunk, FullLayout layout = {}) {
  // chunk and the compression go to ChunkState; the default FullLayout is the one the tests check
  // with CRCs and indexes expected.
  ChunkState state(c, chunk);
  return McapWriter::build(BufferedFile::create(path).value(), state, layout).value();
}

TEST(McapFullLayout, EveryOffsetCountAndCrcHolds) {
  TempDir dir;
  std::string path = dir.file("full.mcap");
  for (Compression c : {Compression::zstd, Compression::lz4, Compression::none}) {
    // The name is what check_full_layout expects in chunk records; none gives an empty name.
    std::string name = c == Compression::zstd ? "zstd" : c == Compression::lz4 ? "lz4" : "";
    SCOPED_TRACE(name);
    {
      // The writer sits in its own scope, so it is gone before the file is read back.
      auto w = full_writer(path, c, 300);
      // The schema text is given only with the first message of p/msg/A, and the first schema
      // record must carry it.
      SchemaText text{"ros2msg", "int32 a\n"};
      ASSERT_TRUE(w.write("/a", 50, raw("p/msg/A", 100, 1), &text));
      ASSERT_TRUE(w.write("/b", 20, raw("p/msg/B", 10, 2)));
      ASSERT_TRUE(w.write("/a", 70, raw("p/msg/A", 300, 3)));  // closes the first chunk
      ASSERT_TRUE(w.write("/a", 10, raw("p/msg/A", 5000, 4)));  // a chunk of its own
      ASSERT_TRUE(w.write("/b", 90, raw("p/msg/B", 8, 5)));
      ASSERT_TRUE(w.finish());
    }
    Bytes f = read_file(path);
    Layout l = check_full_layout(f, name);
    EXPECT_EQ(l.messages, 5u);
    // Channel ids follow the order of first use: /a is 1 and /b is 2.
    EXPECT_EQ(l.per_channel[1], 3u);
    EXPECT_EQ(l.per_channel[2], 2u);
    auto schemas = walk(f, 8, f.size());
    auto first_schema = std::find_if(schemas.begin(), schemas.end(), [](const RecAt& r) { return r.op == 0x03; });
    // Here the schema data is written by str, the same u32 length and bytes that schema_rec uses.
    EXPECT_EQ(first_schema->body, B{}.u16(1).str("p/msg/A").str("ros2msg").str("int32 a\n").b);
  }
}

// A message that fills an LZ4 chunk alone is compressed from the caller's bytes: sizes around the
// 64 KiB LZ4 block edges give the frame that compressing the whole chunk at once gives.
TEST(McapFullLayout, LargeLz4MessagesGiveTheFrameOfTheWholeChunk) {
  TempDir dir;
  std::string path = dir.file("large.mcap");
  // head is the record header plus the message prefix, so a message of block - head bytes fills
  // one 64 KiB block of the uncompressed chunk exactly. The sizes sit one below, at and one above
  // that edge, then span several blocks.
  const size_t block = 64 * 1024, head = kRecordHeader + kMessagePrefix;
  const size_t sizes[] = {block - head - 1, block - head, block - head + 1, 3 * block + 7, 1 << 20};
  {
    // Every message is larger than the 1000-byte chunk size, and the test expects each to get a
    // chunk of its own.
    auto w = full_writer(path, Compression::lz4, 1000);
    int64_t t = 0;
    for (size_t size : sizes) {
      RawMsg m = raw("p/msg/A", size, 0);
      // Bytes past the CDR header get a varied pattern of 6-bit values, so the data is neither all
      // alike nor fully random.
      for (size_t i = 4; i < size; ++i) m.bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13 & 0x3F);
      ASSERT_TRUE(w.write("/a", t++, m));
    }
    ASSERT_TRUE(w.finish());
  }
  Bytes f = read_file(path);
  EXPECT_EQ(check_full_layout(f, "lz4").messages, std::size(sizes));
  size_t chunks = 0;
  for (const auto& r : walk(f, 8, f.size())) {
    if (r.op != 0x06) continue;
    uint32_t clen = get<uint32_t>(r.body, 28);
    Bytes payload(r.body.begin() + 40 + clen, r.body.end());
    Bytes plain = decompress("lz4", payload, get<uint64_t>(r.body, 16));
    EXPECT_EQ(plain.size(), sizes[chunks] + head);
    // The frame written must equal what compress_lz4 gives for the chunk's uncompressed records in
    // one go.
    EXPECT_EQ(payload, compress_lz4(plain).value()) << "chunk " << chunks;
    ++chunks;
  }
  EXPECT_EQ(chunks, std::size(sizes));
}

TEST(McapFullLayout, WithoutIndexesOrCrcs) {
  TempDir dir;
  std::string path = dir.file("plain.mcap");
  {
    // Both FullLayout flags are off, so the check expects 0 in every CRC field and no chunk index.
    auto w = full_writer(path, Compression::zstd, 100, FullLayout{false, false});
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.write("/a", i, raw("p/msg/A", 90, 1)));
    ASSERT_TRUE(w.finish());
  }
  Bytes f = read_file(path);
  Layout l = check_full_layout(f, "zstd", false, false);
  EXPECT_EQ(l.messages, 5u);
  // No message index records either.
  for (const auto& r : walk(f, 8, f.size())) EXPECT_NE(r.op, 0x07);
  auto reader = RawSampleReader::open(path).value();
  auto info = reader.info().value();
  // Even without indexes, the bag info still comes from the summary.
  EXPECT_TRUE(info.from_summary);
  EXPECT_EQ(info.message_count, 5u);
  // Each 90-byte message is expected in a chunk of its own.
  EXPECT_EQ(info.chunk_count, 5u);
}

// Every sample of a reader, until the end; an error fails the test.
std::vector<RawSample> drain(RawSampleReader& r) {
  std::vector<RawSample> out;
  RawSample s;
  while (true) {
    // next_into refills the one sample; the result is an error, false at the end, or true with s
    // filled.
    auto got = r.next_into(s);
    // gtest streams the message only when the check fails, so error() is reached only for an error
    // result.
    EXPECT_TRUE(got) << got.error().text;
    if (!got || !*got) break;
    out.push_back(s);
  }
  return out;
}

// Lets a temporary reader be drained in one expression.
std::vector<RawSample> drain(RawSampleReader&& r) { return drain(r); }

struct Key {
  std::string topic;
  uint64_t log_time;
  uint32_t sequence;
  Bytes data;
  // The defaulted <=> also gives ==, so keys can be sorted and compared as a whole.
  auto operator<=>(const Key&) const = default;
};

// Reduces samples to what identifies them, so two reads can be compared field by field.
std::vector<Key> keys(const std::vector<RawSample>& samples) {
  std::vector<Key> out;
  for (const auto& s : samples) out.push_back({s.topic, s.log_time, s.sequence, s.message.bytes});
  return out;
}

// Selections of a file read through the index against a scan filtered here.
void check_selections(const std::string& path) {
  // The reference is every sample of a plain read in file order, filtered below for each
  // selection.
  auto scan = drain(RawSampleReader::open(path).value());
  // info(false) gives the info from a scan, and info() the one from the summary when there is one;
  // the two must agree on the count, the end and the per-topic counts.
  auto info = RawSampleReader::open(path).value().info(false).value();
  auto summarised = RawSampleReader::open(path).value().info().value();
  EXPECT_EQ(summarised.message_count, info.message_count);
  if (summarised.from_summary) {
    // Writers of the MCAP library take a start time of 0 for "not set yet".
    if (info.start != 0) EXPECT_EQ(summarised.start, info.start);
    EXPECT_EQ(summarised.end, info.end);
    ASSERT_EQ(summarised.topics.size(), info.topics.size());
    for (size_t i = 0; i < info.topics.size(); ++i) {
      EXPECT_EQ(summarised.topics[i].topic, info.topics[i].topic);
      EXPECT_EQ(summarised.topics[i].count, info.topics[i].count) << info.topics[i].topic;
    }
  }
  std::vector<ReadOptions> selections;
  selections.push_back({});
  // Selections are everything, the middle third of the time span, the last hundredth, the first
  // topic with an absent one, that topic from the middle start, and an empty topic list. With
  // start 1000 and end 1300, the middle is 1100..1200 and the last starts at 1297.
  uint64_t span = info.end - info.start;
  ReadOptions middle;
  middle.start = info.start + span / 3;
  middle.end = info.start + 2 * span / 3;
  selections.push_back(middle);
  ReadOptions last;
  last.start = info.end - span / 100;
  selections.push_back(last);
  if (!info.topics.empty()) {
    ReadOptions topic;
    topic.topics = std::vector<std::string>{info.topics.front().topic, "/not-there"};
    selections.push_back(topic);
    topic.start = middle.start;
    selections.push_back(topic);
  }
  ReadOptions none;
  // An empty list differs from no list: no topic matches, so nothing is read.
  none.topics = std::vector<std::string>{};
  selections.push_back(none);
  for (auto sel : selections) {
    for (bool ordered : {false, true}) {
      sel.log_time_order = ordered;
      SCOPED_TRACE(std::to_string(sel.start) + ".." + std::to_string(sel.end) + (ordered ? " log_time" : " file"));
      std::vector<RawSample> want;
      for (const auto& s : scan) {
        // No topic list means every topic; the time bounds are inclusive at both ends.
        bool topic_ok = !sel.topics || std::find(sel.topics->begin(), sel.topics->end(), s.topic) != sel.topics->end();
        if (topic_ok && s.log_time >= sel.start && s.log_time <= sel.end) want.push_back(s);
      }
      auto got = drain(RawSampleReader::open(path, sel).value());
      // In log-time order, samples with equal times may come in any order, so only sortedness and
      // the same multiset of keys are required; file order must match the scan exactly.
      if (ordered) {
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                                   [](const RawSample& a, const RawSample& b) { return a.log_time < b.log_time; }));
        auto a = keys(got), b = keys(want);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
      } else {
        EXPECT_EQ(keys(got), keys(want));
      }
    }
  }
}

TEST(McapIndexedReading, OwnFilesWithOverlappingChunks) {
  TempDir dir;
  std::string path = dir.file("ix.mcap");
  // A fixed seed keeps the times and sizes the same on every run.
  std::mt19937 rng(7);
  for (Compression c : {Compression::zstd, Compression::none}) {
    {
      auto w = full_writer(path, c, 2000);
      for (int i = 0; i < 400; ++i) {
        // Times go forward with jitter, so neighbouring chunks overlap.
        int64_t t = 1000 + i * 10 + static_cast<int64_t>(rng() % 300);
        // Every third message (i divisible by 3) goes to /b and the rest to /a; data sizes run
        // from 10 to 209 bytes.
        ASSERT_TRUE(w.write(i % 3 ? "/a" : "/b", t, raw(i % 3 ? "p/msg/A" : "p/msg/B", 10 + rng() % 200, uint8_t(i))));
      }
      ASSERT_TRUE(w.finish());
    }
    check_full_layout(read_file(path), c == Compression::zstd ? "zstd" : "");
    check_selections(path);
  }
}

TEST(McapIndexedReading, SamplesWithSummaries) {
  // VLM_SHARED_DIR comes from the build; without the samples directory the test is skipped.
  const fs::path samples = fs::path(VLM_SHARED_DIR) / "mcap-samples";
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no MCAP samples at " << samples;
  size_t with_summary = 0;
  for (const auto& e : fs::recursive_directory_iterator(samples)) {
    if (!e.is_regular_file() || e.path().extension() != ".mcap") continue;
    auto r = RawSampleReader::open(e.path().string(), ReadOptions{});
    // Only files that open and have a summary are checked.
    if (!r || !r->summary()) continue;
    SCOPED_TRACE(e.path().string());
    auto scan = RawSampleReader::open(e.path().string()).value().info(false);
    if (!scan) continue;  // files that fail a scan are covered elsewhere
    ++with_summary;
    check_selections(e.path().string());
  }
  // At least one sample file must have gone through the checks.
  EXPECT_GT(with_summary, 0u);
}

TEST(McapIndexedReading, ChunksOutsideTheSelectionAreNotRead) {
  TempDir dir;
  std::string path = dir.file("skip.mcap");
  {
    auto w = full_writer(path, Compression::none, 1000);
    // There is one message per log time from 0 to 999, so a read from time t yields 1000 - t
    // samples.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(w.write("/a", i, raw("p/msg/A", 200, uint8_t(i))));
    ASSERT_TRUE(w.finish());
  }
  // Damage every chunk but the last: only the last may be read.
  Bytes f = read_file(path);
  auto recs = walk(f, 8, f.size());
  std::vector<const RecAt*> chunks;
  for (const auto& r : recs)
    if (r.op == 0x06) chunks.push_back(&r);
  ASSERT_GT(chunks.size(), 10u);
  // at + 9 + 24 is the first byte of the chunk's CRC field: the 9-byte record header, then three
  // u64 fields.
  for (size_t i = 0; i + 1 < chunks.size(); ++i) f[chunks[i]->at + 9 + 24] ^= 0xFF;  // the chunk CRC
  write_file(path, f);
  ReadOptions last;
  // Starting at the last chunk's start time, the index lets the reader skip the damaged chunks.
  last.start = get<uint64_t>(chunks.back()->body, 0);
  auto reader = RawSampleReader::open(path, last).value();
  auto got = drain(reader);
  EXPECT_EQ(got.size(), 1000 - last.start);
  // Reading only the summary and the last chunk stays below a tenth of the file.
  EXPECT_LT(reader.bytes_read(), f.size() / 10) << "the summary and the last chunk";
  auto all = RawSampleReader::open(path).value();
  auto first = all.next();
  // A read from the start meets the first damaged chunk at once.
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text, "MCAP chunk CRC mismatch");
}

TEST(McapRecover, ChildrenKilledMidRecording) {
  TempDir dir;
  std::mt19937 rng(11);
  // The same index always gives the same message, so the recovered data can be checked against it.
  auto message = [](int i) { return raw(i % 2 ? "p/msg/A" : "p/msg/B", 20 + i % 300, uint8_t(i)); };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::string damaged = dir.file("killed.mcap"), out = dir.file("recovered.mcap");
    // Removing the previous round's file keeps the size wait from seeing it.
    fs::remove(damaged);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto w = full_writer(damaged, Compression::zstd, 4096);
      // The child writes far more than the largest target; _exit skips the parent's test teardown,
      // and exit code 3 reports a failed write.
      for (int i = 0; i < 1'000'000; ++i)
        if (!w.write(i % 2 ? "/a" : "/b", i, message(i))) _exit(3);
      _exit(0);
    }
    // Killed once the file holds a random amount.
    uintmax_t target = 2000 + rng() % 200'000;
    // eventually polls until the file reaches the target size and reports whether it did.
    bool grown = vlm::test::eventually([&] {
      std::error_code ec;
      auto size = fs::file_size(damaged, ec);
      return !ec && size >= target;
    });
    // The child is killed and reaped before any assertion, so a failed check never leaves it
    // running.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(grown);
    // WIFSIGNALED shows that the kill, not a normal exit, ended the child, so the file is cut
    // mid-recording.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before the kill: " << WEXITSTATUS(status);
    // The messages of every complete chunk on disk.
    Bytes f = read_file(damaged);
    uint64_t on_disk = 0;
    // walk stops at the first incomplete record, so only chunks wholly on disk are counted.
    for (const auto& r : walk(f, 8, f.size()))
      if (r.op == 0x06) {
        uint32_t clen = get<uint32_t>(r.body, 28);
        Bytes plain = decompress(std::string(r.body.begin() + 32, r.body.begin() + 32 + clen),
                                 Bytes(r.body.begin() + 40 + clen, r.body.end()), get<uint64_t>(r.body, 16));
        on_disk += walk(plain, 0, plain.size()).size();
      }
    int32_t kept = vlm_bag_recover(damaged.c_str(), out.c_str(), "{\"compression\":\"lz4\"}");
    ASSERT_GE(kept, 0) << vlm_last_error();
    // Recovery must keep exactly the messages of the complete chunks and rewrite them as a full
    // layout with LZ4 chunks.
    EXPECT_EQ(static_cast<uint64_t>(kept), on_disk);
    Layout l = check_full_layout(read_file(out), "lz4");
    EXPECT_EQ(l.messages, on_disk);
    auto back = drain(RawSampleReader::open(out).value());
    ASSERT_EQ(back.size(), on_disk);
    for (size_t i = 0; i < back.size(); ++i) {
      // The recovered messages must be those with indexes 0, 1, 2 and on, in order, with no gaps
      // and with their original bytes.
      EXPECT_EQ(back[i].log_time, i);
      ASSERT_EQ(back[i].message.bytes, message(static_cast<int>(i)).bytes);
    }
  }
}

TEST(McapFullLayout, OptionTexts) {
  TempDir dir;
  std::string path = dir.file("o.mcap");
  struct Case {
    const char* options;
    const char* error;  // null: accepted
  };
  // Each options text is tried on the same path; accepted ones are closed at once, which leaves a
  // bag without messages.
  const std::vector<Case> write_cases = {
      {nullptr, nullptr},
      {"{}", nullptr},
      {R"({"compression":"lz4","zstd_level":3,"chunk_size":4096,"index":false,"crc":false})", nullptr},
      {R"({"compression":"gzip"})", "vlm_bag_open_write_with: compression must be \"zstd\", \"lz4\" or \"none\""},
      {R"({"zstd_level":0})", "vlm_bag_open_write_with: zstd_level must be 1..22"},
      {R"({"chunk_size":0})", "vlm_bag_open_write_with: chunk_size must be 1..4294967296"},
      {R"({"index":1})", "vlm_bag_open_write_with: index must be true or false"},
      {R"({"colour":1})", "vlm_bag_open_write_with: unknown option 'colour'"},
      {"[1]", "vlm_bag_open_write_with: options are not a JSON object"},
      {"{", "vlm_bag_open_write_with: options are not a JSON object"},
  };
  for (const auto& c : write_cases) {
    SCOPED_TRACE(c.options ? c.options : "null");
    // A rejected options text gives handle 0 and sets vlm_last_error to the exact text listed.
    uint64_t w = vlm_bag_open_write_with(path.c_str(), c.options);
    if (c.error) {
      EXPECT_EQ(w, 0u);
      EXPECT_STREQ(vlm_last_error(), c.error);
    } else {
      ASSERT_NE(w, 0u) << vlm_last_error();
      EXPECT_EQ(vlm_bag_writer_close(w), 0);
    }
  }
  // A null path is refused even when the options are null.
  EXPECT_EQ(vlm_bag_open_write_with(nullptr, nullptr), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_bag_open_write_with: null path");
  const std::vector<Case> read_cases = {
      {nullptr, nullptr},
      {R"({"topics":["/a"],"start_ns":1,"end_ns":2,"order":"log_time"})", nullptr},
      {R"({"topics":"/a"})", "vlm_bag_open_read_with: topics must be a list of texts"},
      {R"({"start_ns":-1})", "vlm_bag_open_read_with: start_ns must be a time >= 0"},
      {R"({"order":"time"})", "vlm_bag_open_read_with: order must be \"file\" or \"log_time\""},
  };
  for (const auto& c : read_cases) {
    SCOPED_TRACE(c.options ? c.options : "null");
    uint64_t r = vlm_bag_open_read_with(path.c_str(), c.options);
    if (c.error) {
      EXPECT_EQ(r, 0u);
      EXPECT_STREQ(vlm_last_error(), c.error);
    } else {
      ASSERT_NE(r, 0u) << vlm_last_error();
      // The bag holds no messages, and vlm_bag_next is expected to return 0 on it.
      EXPECT_EQ(vlm_bag_next(r), 0);
      EXPECT_EQ(vlm_bag_reader_free(r), 0);
    }
  }
  // A null output path is reported as a null path.
  EXPECT_EQ(vlm_bag_recover(path.c_str(), nullptr, nullptr), -1);
  EXPECT_STREQ(vlm_last_error(), "vlm_bag_recover: null path");
  EXPECT_EQ(vlm_bag_recover("/nonexistent/x.mcap", path.c_str(), nullptr), -1);
  // A missing input is reported with its path and the system's error text.
  EXPECT_STREQ(vlm_last_error(), "vlm_bag_recover: /nonexistent/x.mcap: No such file or directory");
}

TEST(McapFullLayout, InfoJsonBeforeTheFirstSample) {
  TempDir dir;
  std::string path = dir.file("info.mcap");
  {
    auto w = full_writer(path, Compression::zstd, 100);
    ASSERT_TRUE(w.write("/a", 5, raw("p/msg/A", 200, 1)));
    // The quote in this topic checks that names are escaped in the JSON.
    ASSERT_TRUE(w.write("/b\"q", 3, raw("p/msg/B", 8, 1)));
    ASSERT_TRUE(w.write("/a", 9, raw("p/msg/A", 8, 1)));
    ASSERT_TRUE(w.finish());
  }
  // Topics are listed in the order they were first written, with counts 2 and 1; start and end are
  // the overall smallest and largest log times, 3 and 9.
  const std::string topics =
      R"("topics":[{"topic":"/a","type":"p/msg/A","encoding":"cdr","count":2},)"
      R"({"topic":"/b\"q","type":"p/msg/B","encoding":"cdr","count":1}]})";
  uint64_t r = vlm_bag_open_read(path.c_str());
  char* info = vlm_bag_info_json(r);
  ASSERT_NE(info, nullptr) << vlm_last_error();
  EXPECT_EQ(std::string(info), R"({"summary":true,"message_count":3,"start_ns":3,"end_ns":9,"chunk_count":2,)"
                               R"("compression":["zstd"],)" + topics);
  vlm_string_free(info);
  vlm_bag_reader_free(r);
  // The same from a scan once the summary is gone.
  Bytes f = read_file(path);
  auto recs = walk(f, 8, f.size());
  auto data_end = std::find_if(recs.begin(), recs.end(), [](const RecAt& x) { return x.op == 0x0F; });
  // Cutting at Data End drops it along with the summary, the footer and the closing magic, so the
  // info must come from a scan.
  f.resize(data_end->at);
  write_file(path, f);
  r = vlm_bag_open_read(path.c_str());
  info = vlm_bag_info_json(r);
  ASSERT_NE(info, nullptr) << vlm_last_error();
  // Only the summary flag differs between the two infos.
  EXPECT_EQ(std::string(info), R"({"summary":false,"message_count":3,"start_ns":3,"end_ns":9,"chunk_count":2,)"
                               R"("compression":["zstd"],)" + topics);
  vlm_string_free(info);
  vlm_bag_reader_free(r);
}

}  // namespace
}  // namespace vlm::bag
