/*
 * Tests RawSampleReader on MCAP bytes built by hand with the helpers of mcap_bytes.hpp. The cases
 * cover files from other writers with every record kind, zstd and LZ4 chunks built here with
 * chosen frame options, files cut at every byte, files on disk against the same bytes in memory,
 * exact error texts, chunks that lie about their size or CRC, and allocation failure in a child
 * with capped address space. read_bytes is the common harness: it reads from memory until the end
 * or the first error, then checks that the reader has nothing further to give.
 */
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include "bag/mcap_reader.hpp"
#include "mcap_bytes.hpp"

namespace vlm::bag {
namespace {

using namespace vlm::bag::testing;

// Every sample until the end or the first error (whose text is returned too).
struct Outcome {
  std::vector<RawSample> samples;
  // nullopt when the read reached the end without error.
  std::optional<std::string> error;
};

Outcome read_bytes(Bytes bytes) {
  Outcome o;
  // An error from from_bytes is recorded with no samples.
  auto r = RawSampleReader::from_bytes(std::move(bytes));
  if (!r) {
    o.error = r.error().text;
    return o;
  }
  while (true) {
    auto s = r->next();
    if (!s) {
      o.error = s.error().text;
      // After an error, the next call must succeed with no sample, not give a second error or a
      // sample.
      auto after = r->next();
      EXPECT_TRUE(after && !*after) << "an error leaves the reader at the end";
      break;
    }
    if (!*s) break;
    o.samples.push_back(std::move(**s));
  }
  return o;
}

Bytes file(std::initializer_list<Bytes> records, bool closed = true) {
  Bytes out = kMagic;
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  // Passing closed as false leaves off the closing magic, as in a file still being written.
  if (closed) out.insert(out.end(), kMagic.begin(), kMagic.end());
  return out;
}

Bytes zstd_frame(const Bytes& plain, bool with_content_size) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // The content size flag decides whether the frame header records the uncompressed size, and the
  // check below confirms it.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, with_content_size ? 1 : 0);
  Bytes out(ZSTD_compressBound(plain.size()));
  size_t n = ZSTD_compress2(cctx, out.data(), out.size(), plain.data(), plain.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  unsigned long long size = ZSTD_getFrameContentSize(out.data(), out.size());
  EXPECT_EQ(size == ZSTD_CONTENTSIZE_UNKNOWN, !with_content_size);
  return out;
}

Bytes lz4_frame(const Bytes& plain, bool checksums) {
  LZ4F_preferences_t prefs{};
  // The frame uses linked 64 KiB blocks and optional block and content checksums, and records the
  // content size in its header.
  prefs.frameInfo.blockSizeID = LZ4F_max64KB;
  prefs.frameInfo.blockMode = LZ4F_blockLinked;
  prefs.frameInfo.contentChecksumFlag = checksums ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
  prefs.frameInfo.blockChecksumFlag = checksums ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
  prefs.frameInfo.contentSize = plain.size();
  Bytes out(LZ4F_compressFrameBound(plain.size(), &prefs));
  size_t n = LZ4F_compressFrame(out.data(), out.size(), plain.data(), plain.size(), &prefs);
  EXPECT_FALSE(LZ4F_isError(n));
  out.resize(n);
  return out;
}

// Two CDR payloads of different lengths, shared by the cases below.
const Bytes kData1 = cdr({1, 0, 0, 0});
const Bytes kData2 = cdr({2, 0, 0, 0, 9, 9});

TEST(McapReader, MagicOnlyFilesAreEmpty) {
  // The magic alone, two magics, and a header, Data End and footer without messages all read as
  // empty and without error.
  for (const Bytes& f : {kMagic, cat({kMagic, kMagic}), file({header_rec(), data_end_rec(), footer_rec()})}) {
    auto o = read_bytes(f);
    EXPECT_FALSE(o.error) << *o.error;
    EXPECT_TRUE(o.samples.empty());
  }
  // No bytes, seven of the eight magic bytes, or eight other bytes all fail the magic check.
  for (const Bytes& f : {Bytes{}, Bytes(kMagic.begin(), kMagic.end() - 1), Bytes{'n', 'o', 't', ' ', 'm', 'c', 'a', 'p'}}) {
    auto o = read_bytes(f);
    EXPECT_EQ(o.error, "missing MCAP magic");
  }
}

TEST(McapReader, FileOfAnotherWriterWithEveryRecordKind) {
  // Messages in each chunk carry decreasing log times, yet samples still come out in file order.
  Bytes plain_chunk = cat({message_rec(1, 1, 100, 101, kData1), message_rec(2, 2, 90, 91, kData2)});
  // A channel defined inside a compressed chunk, with no schema, takes its type from the ros_type
  // metadata.
  Bytes zstd_chunk = cat({channel_rec(3, 0, "/schemaless", "cdr", {{"other", "x"}, {"ros_type", "p/msg/Meta"}}),
                          message_rec(3, 3, 80, 81, kData1), message_rec(4, 4, 70, 71, kData2),
                          message_rec(5, 5, 60, 61, kData1)});
  Bytes lz4_chunk = cat({message_rec(1, 6, 50, 51, kData2)});
  // Channels 4 and 5 are not CDR, so their messages give no samples; the metadata, attachment,
  // message index, unknown-opcode and summary records give none either.
  Bytes f = file({
      header_rec("ros2", "someone else"),
      schema_rec(1, "p/msg/A", "ros2msg", "int32 a\n"),
      schema_rec(2, "p/msg/B", "ros2idl", "module p {};"),
      channel_rec(1, 1, "/a", "cdr", {{"offered_qos_profiles", "- history: 3"}}),
      channel_rec(2, 2, "/b", "cdr_le"),
      channel_rec(4, 1, "/json", "json"),
      channel_rec(5, 0, "/proto", "protobuf"),
      record(0x0C, B{}.str("meta").u32(0).b),                                // metadata
      record(0x09, B{}.u64(1).u64(2).str("a.txt").str("text/plain").bytes64(Bytes{1, 2, 3}).u32(0).b),
      chunk_rec(100, 90, plain_chunk.size(), "", plain_chunk),
      record(0x07, B{}.u16(1).u32(16).u64(100).u64(8).b),                   // message index
      chunk_rec(80, 60, zstd_chunk.size(), "zstd", zstd_frame(zstd_chunk, false)),
      chunk_rec(50, 50, lz4_chunk.size(), "lz4", lz4_frame(lz4_chunk, true)),
      record(0x7F, Bytes{1, 2, 3}),                                          // unknown opcode
      record(0xFF, Bytes{}),
      data_end_rec(),
      // summary section repeating schemas and channels
      schema_rec(1, "p/msg/A", "ros2msg", "int32 a\n"),
      channel_rec(1, 1, "/a", "cdr"),
      record(0x08, B{}.u64(1).u64(2).u64(3).u64(4).u32(0).u64(0).u64(0).str("").u64(0).u64(0).b),  // chunk index
      record(0x0B, B{}.u64(6).u16(2).u32(3).u32(1).u32(0).u64(0).u64(1).u32(0).b),                // statistics
      record(0x0A, B{}.u64(1).u64(2).u64(3).u64(4).u64(3).str("a.txt").str("text/plain").b),   // attachment index
      record(0x0D, B{}.u64(1).u64(2).str("meta").b),                                                 // metadata index
      record(0x0E, B{}.u8(3).u64(1).u64(2).b),                                                       // summary offset
      footer_rec(123, 456),
  });
  // The footer's summary offsets point at no real records, and this sequential read succeeds
  // regardless.
  auto o = read_bytes(f);
  ASSERT_FALSE(o.error) << *o.error;
  struct Want {
    const char* topic;
    const char* type;
    uint64_t log, pub;
    uint32_t seq;
    const Bytes* data;
  };
  const std::vector<Want> want = {
      {"/a", "p/msg/A", 100, 101, 1, &kData1},         {"/b", "p/msg/B", 90, 91, 2, &kData2},
      {"/schemaless", "p/msg/Meta", 80, 81, 3, &kData1}, {"/a", "p/msg/A", 50, 51, 6, &kData2},
  };
  // Four samples: the two plain-chunk messages, the one on /schemaless, and the LZ4 message.
  ASSERT_EQ(o.samples.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(o.samples[i].topic, want[i].topic);
    EXPECT_EQ(o.samples[i].message.type_name, want[i].type);
    EXPECT_EQ(o.samples[i].log_time, want[i].log);
    EXPECT_EQ(o.samples[i].publish_time, want[i].pub);
    EXPECT_EQ(o.samples[i].sequence, want[i].seq);
    EXPECT_EQ(o.samples[i].message.bytes, *want[i].data);
  }
}

TEST(McapReader, ZstdChunksWithAndWithoutContentSize) {
  Bytes big;
  // 3000 messages with data of 4 to 503 bytes, several hundred kilobytes in one zstd frame.
  for (uint32_t i = 0; i < 3000; ++i) {
    Bytes d = cdr({});
    d.resize(4 + (i % 500), static_cast<uint8_t>(i));
    auto m = message_rec(1, i, i, i, d);
    big.insert(big.end(), m.begin(), m.end());
  }
  for (bool with_size : {true, false}) {
    SCOPED_TRACE(with_size);
    auto o = read_bytes(file({schema_rec(1, "p/msg/T"), channel_rec(1, 1, "/t"),
                              chunk_rec(0, 0, big.size(), "zstd", zstd_frame(big, with_size))}));
    ASSERT_FALSE(o.error) << *o.error;
    ASSERT_EQ(o.samples.size(), 3000u);
    // The last message, i = 2999, has 4 + 2999 % 500 = 503 bytes.
    EXPECT_EQ(o.samples[2999].message.bytes.size(), 4u + 2999 % 500);
  }
}

TEST(McapReader, NonCdrChannelsAreSkippedAndSchemalessNeedsRosType) {
  // Only /r is read. json and the upper-case CDR are skipped, and /r has cdr_le and a ros_type.
  // /n, with schema 0 and no ros_type, stops the read with an error before the last message.
  auto o = read_bytes(file({channel_rec(1, 0, "/j", "json"), message_rec(1, 1, 1, 1, Bytes{'{', '}'}),
                            channel_rec(2, 0, "/c", "CDR"), message_rec(2, 2, 1, 1, kData1),
                            channel_rec(3, 0, "/r", "cdr_le", {{"ros_type", "x/msg/Y"}}),
                            message_rec(3, 3, 1, 1, kData1), channel_rec(4, 0, "/n", "cdr"),
                            message_rec(4, 4, 1, 1, kData1), message_rec(3, 5, 1, 1, kData1)}));
  ASSERT_EQ(o.samples.size(), 1u);
  EXPECT_EQ(o.samples[0].message.type_name, "x/msg/Y");
  EXPECT_EQ(o.error, "channel without schema");
}

TEST(McapReader, LaterSchemaAndChannelReplaceEarlierOnes) {
  // Schema 1 and channel 1 are redefined between messages, and each message takes the definitions
  // read so far.
  auto o = read_bytes(file({schema_rec(1, "p/msg/Old"), channel_rec(1, 1, "/old"), message_rec(1, 1, 1, 1, kData1),
                            schema_rec(1, "p/msg/New"), channel_rec(1, 1, "/new"), message_rec(1, 2, 1, 1, kData1)}));
  ASSERT_FALSE(o.error);
  ASSERT_EQ(o.samples.size(), 2u);
  EXPECT_EQ(o.samples[0].message.type_name, "p/msg/Old");
  EXPECT_EQ(o.samples[1].message.type_name, "p/msg/New");
  EXPECT_EQ(o.samples[1].topic, "/new");
}

TEST(McapReader, UnfinishedFileIsReadUpToItsLastRecord) {
  Bytes chunk = cat({message_rec(1, 1, 5, 5, kData1), message_rec(1, 2, 6, 6, kData2)});
  // No Data End, footer or closing magic; the read ends at the last whole record without error.
  auto o = read_bytes(file({header_rec(), schema_rec(1, "p/msg/T"), channel_rec(1, 1, "/t"),
                            chunk_rec(5, 6, chunk.size(), "", chunk)},
                           false));
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.samples.size(), 2u);
}

TEST(McapReader, TruncatedFiles) {
  Bytes chunk1 = cat({message_rec(1, 1, 5, 5, kData1), message_rec(1, 2, 6, 6, kData2)});
  Bytes chunk2 = cat({message_rec(1, 3, 7, 7, kData1)});
  Bytes head = cat({kMagic, header_rec(), schema_rec(1, "p/msg/T"), channel_rec(1, 1, "/t")});
  Bytes c1 = chunk_rec(5, 6, chunk1.size(), "lz4", lz4_frame(chunk1, false));
  Bytes c2 = chunk_rec(7, 7, chunk2.size(), "", chunk2);
  Bytes full = cat({head, c1, c2, data_end_rec(), footer_rec(), kMagic});
  // Offsets where the first and the second chunk records end.
  const size_t after_c1 = head.size() + c1.size();
  const size_t after_c2 = after_c1 + c2.size();

  struct Case {
    const char* name;
    size_t cut;
    size_t samples;
    std::optional<std::string> error;
  };
  // A cut in a record's 9-byte header gives the buffer-fill error, a cut in its body the
  // truncated-record error, and a cut between records no error. The header record starts at 8, so
  // 8 + 5 falls in its length and 8 + 20 in its body.
  const std::vector<Case> cases = {
      {"inside the header record's length", 8 + 5, 0, "failed to fill whole buffer"},
      {"inside the header record's body", 8 + 20, 0, "truncated MCAP record"},
      {"right after the first chunk", after_c1, 2, std::nullopt},
      {"inside the second chunk's header", after_c1 + 4, 2, "failed to fill whole buffer"},
      {"inside the second chunk's body", after_c2 - 3, 2, "truncated MCAP record"},
      {"after the second chunk", after_c2, 3, std::nullopt},
      {"inside the footer", full.size() - 12, 3, "truncated MCAP record"},
      {"closing magic cut", full.size() - 3, 3, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = read_bytes(Bytes(full.begin(), full.begin() + c.cut));
    EXPECT_EQ(o.samples.size(), c.samples);
    EXPECT_EQ(o.error, c.error);
  }
  // Every cut yields a prefix of the samples and ends.
  for (size_t cut = 8; cut <= full.size(); ++cut) {
    auto o = read_bytes(Bytes(full.begin(), full.begin() + cut));
    ASSERT_LE(o.samples.size(), 3u);
    // Samples come in sequence 1, 2, 3, so each prefix must yield the first ones without gaps.
    for (size_t i = 0; i < o.samples.size(); ++i) EXPECT_EQ(o.samples[i].sequence, i + 1);
  }
}

TEST(McapReader, FilesReadLikeBytesInMemory) {
  // Small records in the read-ahead window, records larger than it, and records across its edge.
  Bytes big = cdr({});
  big.resize(200'000, 7);
  Bytes mid = cdr({});
  mid.resize(40'000, 3);
  Bytes chunk = cat({message_rec(1, 2, 2, 2, mid), message_rec(1, 3, 3, 3, kData2)});
  // Eight samples: the loose message, two in the LZ4 chunk, the big one, two in the plain chunk,
  // the middle one and the last. The 70 000-byte record of opcode 0x09 yields none and is passed
  // over without error.
  Bytes f = cat({kMagic, header_rec(), schema_rec(1, "p/msg/T"), channel_rec(1, 1, "/t"), message_rec(1, 1, 1, 1, kData1),
                 chunk_rec(2, 3, chunk.size(), "lz4", lz4_frame(chunk, false)), message_rec(1, 4, 4, 4, big),
                 chunk_rec(2, 3, chunk.size(), "", chunk), message_rec(1, 5, 5, 5, mid),
                 record(0x09, Bytes(70'000, 1)), message_rec(1, 6, 6, 6, kData1), data_end_rec(), footer_rec(), kMagic});
  TempDir dir;
  std::string path = dir.file("f.mcap");
  // Every cut within 200 bytes of either end is tried, then every 4999th byte in between.
  for (size_t cut = 8; cut <= f.size(); cut += cut < 200 || f.size() - cut < 200 ? 1 : 4999) {
    Bytes part(f.begin(), f.begin() + cut);
    write_file(path, part);
    // The in-memory read of the same prefix is the reference for errors and samples.
    Outcome want = read_bytes(part);
    Outcome got;
    auto r = RawSampleReader::open(path);
    ASSERT_TRUE(r);
    RawSample s;
    while (true) {
      auto n = r->next_into(s);
      // An error ends the loop just as the end does, with its text kept for the comparison.
      if (!n) got.error = n.error().text;
      if (!n || !*n) break;
      got.samples.push_back(s);
    }
    ASSERT_EQ(got.error, want.error) << cut;
    ASSERT_EQ(got.samples.size(), want.samples.size()) << cut;
    for (size_t i = 0; i < got.samples.size(); ++i) {
      EXPECT_EQ(got.samples[i].sequence, want.samples[i].sequence);
      EXPECT_EQ(got.samples[i].message.bytes, want.samples[i].message.bytes);
    }
  }
  EXPECT_EQ(read_bytes(f).samples.size(), 8u);
}

TEST(McapReader, ErrorTexts) {
  // The full size of a record holding kData1, used as the declared size of one-message chunks.
  const uint64_t kMsg1Size = message_rec(1, 1, 1, 1, kData1).size();
  // A topic of two bytes that are not valid UTF-8.
  Bytes bad_utf8_topic = record(0x04, B{}.u16(1).u16(0).u32(2).raw(Bytes{0xC3, 0x28}).str("cdr").u32(0).b);
  Bytes lz4_bad = lz4_frame(message_rec(1, 1, 1, 1, kData1), true);
  lz4_bad[lz4_bad.size() - 2] ^= 0xFF;  // content checksum
  struct Case {
    const char* name;
    Bytes file;
    size_t samples;
    std::string error;
  };
  // The short cases give bodies below their fixed fields: a message of 21 bytes against its
  // 22-byte prefix, a chunk of 27 against the 28 before its compression text, a channel of 3
  // against 4 and a schema of 1 against 2.
  const std::vector<Case> cases = {
      {"record length overflows", cat({kMagic, B{}.u8(0x05).u64(~uint64_t{0}).b, Bytes(16, 0)}), 0,
       "MCAP record overflow"},
      {"gzip chunk", file({chunk_rec(0, 0, 0, "gzip", Bytes{1, 2})}), 0, "unsupported MCAP chunk compression: gzip"},
      {"message before channel", file({message_rec(9, 1, 1, 1, kData1)}), 0, "message before channel"},
      {"short message", file({channel_rec(1, 0, "/x", "json"), record(0x05, Bytes(21, 0))}), 0,
       "failed to fill whole buffer"},
      {"short chunk", file({record(0x06, Bytes(27, 0))}), 0, "failed to fill whole buffer"},
      {"short channel", file({record(0x04, Bytes(3, 0))}), 0, "failed to fill whole buffer"},
      {"short schema", file({record(0x03, Bytes(1, 0))}), 0, "failed to fill whole buffer"},
      {"schema name cut", file({record(0x03, B{}.u16(1).u32(10).raw("abc").b)}), 0, "truncated MCAP byte field"},
      {"schema without name length", file({record(0x03, B{}.u16(1).u16(0).b)}), 0, "failed to fill whole buffer"},
      {"chunk records length overflows", file({record(0x06, B{}.u64(0).u64(0).u64(0).u32(0).str("").u64(~uint64_t{0}).b)}),
       0, "MCAP byte field overflow"},
      {"channel metadata cut", file({record(0x04, B{}.u16(1).u16(0).str("/t").str("cdr").u32(6).str("k").b)}), 0,
       "truncated MCAP byte field"},
      {"invalid utf8 topic", file({bad_utf8_topic}), 0, "invalid MCAP utf8 string"},
      {"lz4 content checksum",
       file({schema_rec(1, "p/msg/T"), channel_rec(1, 1, "/t"), chunk_rec(0, 0, kMsg1Size, "lz4", lz4_bad)}), 0,
       "ERROR_contentChecksum_invalid"},
      {"lz4 frame cut", file({chunk_rec(0, 0, kMsg1Size, "lz4", Bytes(lz4_bad.begin(), lz4_bad.end() - 6))}), 0,
       "ERROR_frame_incomplete"},
      {"zstd garbage", file({chunk_rec(0, 0, 0, "zstd", Bytes{1, 2, 3, 4, 5})}), 0, "zstd chunk: Unknown frame descriptor"},
      {"zstd frame cut", file({chunk_rec(0, 0, 1000, "zstd", [] {
                                 // A zstd frame of 1000 bytes with its last two bytes cut off.
                                 Bytes z = zstd_frame(Bytes(1000, 7), false);
                                 z.resize(z.size() - 2);
                                 return z;
                               }())}),
       0, "zstd chunk: incomplete frame"},
      {"error inside a chunk after a sample",
       file({schema_rec(1, "p/msg/T"), channel_rec(1, 1, "/t"),
             chunk_rec(0, 0, 0, "", cat({message_rec(1, 1, 1, 1, kData1), Bytes{0x05, 1, 0}}))}),
       1, "failed to fill whole buffer"},
  };
  // The error text must match exactly, and samples read before the error are counted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = read_bytes(c.file);
    EXPECT_EQ(o.samples.size(), c.samples);
    EXPECT_EQ(o.error, c.error);
  }
}

TEST(McapReader, SchemaTextOnlyForSchemasAlreadyRead) {
  // Schema records are read only as next() reaches them, so a schema text is known only after its
  // record.
  auto r = RawSampleReader::from_bytes(file({schema_rec(1, "p/msg/A", "ros2msg", "int32 a"), channel_rec(1, 1, "/a"),
                                             message_rec(1, 1, 1, 1, kData1), schema_rec(2, "p/msg/B", "ros2msg", ""),
                                             schema_rec(3, "p/msg/Bin", "x", "\xff\xfe"), channel_rec(2, 2, "/b"),
                                             message_rec(2, 2, 1, 1, kData1)}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->schema_text("p/msg/A"), std::nullopt);
  // Reading the first sample reads schema 1 and channel 1, but not schema 2.
  ASSERT_TRUE(r->next().value());
  EXPECT_EQ(r->schema_text("p/msg/A"), "int32 a");
  EXPECT_EQ(r->schema_text("p/msg/B"), std::nullopt);
  // The second sample reads schemas 2 and 3 and channel 2.
  ASSERT_TRUE(r->next().value());
  // An empty text is a text, not nullopt.
  EXPECT_EQ(r->schema_text("p/msg/B"), "");
  EXPECT_EQ(r->schema_text("p/msg/Bin"), std::nullopt) << "not UTF-8";
}

TEST(McapReader, OpenReportsFileSystemErrors) {
  auto r = RawSampleReader::open("/nonexistent-dir/x.mcap");
  ASSERT_FALSE(r);
  // The error is the system's error text, without the path.
  EXPECT_EQ(r.error().text, "No such file or directory");
}

TEST(McapReader, NonRegularFilesAreRefused) {
  TempDir dir;
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A character device, a FIFO and a directory are each refused.
  for (const std::string& path : {std::string("/dev/zero"), fifo, dir.path}) {
    SCOPED_TRACE(path);
    auto r = RawSampleReader::open(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "not a regular file");
  }
}

TEST(McapReader, HostileChunksAreRefused) {
  // 8 MiB of zeros compresses to a tiny frame, and declaring a small size for it makes it a
  // decompression bomb.
  const Bytes zeros(8 << 20, 0);
  const Bytes records = cat({message_rec(1, 1, 1, 1, kData1), message_rec(1, 2, 2, 2, kData2)});
  const Bytes head = cat({schema_rec(1, "p/msg/T"), channel_rec(1, 1, "/t")});
  // The CRC of the two message records, used by the CRC cases.
  const uint32_t crc = crc32_of(records);
  struct Case {
    const char* name;
    Bytes chunk;
    size_t samples;
    std::optional<std::string> error;
  };
  // The reader must stop once output passes the declared size, reject output shorter than
  // declared, reject declared sizes over 4 GiB, and reject chunks nested in chunks. In a
  // compressed chunk, the message before the nested chunk still comes out.
  const std::vector<Case> cases = {
      {"lz4 bomb", chunk_rec(0, 0, 100, "lz4", lz4_frame(zeros, false)), 0,
       "MCAP chunk expands beyond its declared size of 100 bytes"},
      {"zstd bomb with content size", chunk_rec(0, 0, 100, "zstd", zstd_frame(zeros, true)), 0,
       "MCAP chunk expands beyond its declared size of 100 bytes"},
      {"zstd bomb without content size", chunk_rec(0, 0, 4096, "zstd", zstd_frame(zeros, false)), 0,
       "MCAP chunk expands beyond its declared size of 4096 bytes"},
      {"declared size 0", chunk_rec(0, 0, 0, "lz4", lz4_frame(records, false)), 0,
       "MCAP chunk expands beyond its declared size of 0 bytes"},
      {"shorter than declared", chunk_rec(0, 0, records.size() + 1, "zstd", zstd_frame(records, false)), 0,
       "MCAP chunk expands to " + std::to_string(records.size()) + " bytes, declares " +
           std::to_string(records.size() + 1)},
      {"declared beyond the limit", chunk_rec(0, 0, (4ull << 30) + 1, "zstd", zstd_frame(records, false)), 0,
       "MCAP chunk declares 4294967297 bytes (limit 4294967296)"},
      {"chunk in a plain chunk", chunk_rec(0, 0, 0, "", chunk_rec(0, 0, records.size(), "", records)), 0,
       "MCAP chunk inside a chunk"},
      {"chunk in a compressed chunk", [&] {
         Bytes inner = cat({message_rec(1, 1, 1, 1, kData1), chunk_rec(0, 0, records.size(), "", records)});
         return chunk_rec(0, 0, inner.size(), "lz4", lz4_frame(inner, false));
       }(), 1, "MCAP chunk inside a chunk"},
      {"CRC mismatch", chunk_rec(0, 0, records.size(), "zstd", zstd_frame(records, true), crc ^ 1), 0,
       "MCAP chunk CRC mismatch"},
      {"CRC mismatch uncompressed", chunk_rec(0, 0, records.size(), "", records, crc + 1), 0, "MCAP chunk CRC mismatch"},
      {"CRC right", chunk_rec(0, 0, records.size(), "lz4", lz4_frame(records, false), crc), 2, std::nullopt},
      {"CRC right uncompressed", chunk_rec(0, 0, records.size(), "", records, crc), 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The schema and channel come first, so the cases with the right CRC give their two samples.
    auto o = read_bytes(cat({kMagic, head, c.chunk, kMagic}));
    EXPECT_EQ(o.samples.size(), c.samples);
    EXPECT_EQ(o.error, c.error);
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(McapReader, AllocationFailureIsAnError) {
  // 3 GiB of zeros declared honestly; a child with 1 GiB of address space cannot hold it.
  TempDir dir;
  std::string path = dir.file("big.mcap");
  // 3 GiB is under the 4 GiB declared-size limit, so only the allocation can fail.
  const uint64_t kTotal = 3ull << 30;
  // 48 zstd frames, each of 64 MiB of zeros, make 3 GiB laid end to end as one chunk payload; each
  // frame compresses small, so the file stays small.
  const Bytes piece = zstd_frame(Bytes(64 << 20, 0), false);
  Bytes frame;
  for (int i = 0; i < 48; ++i) frame.insert(frame.end(), piece.begin(), piece.end());
  write_file(path, cat({kMagic, chunk_rec(0, 0, kTotal, "zstd", frame), kMagic}));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // In the child, exit code 0 means the first next() failed with "out of memory", 2 that open
  // failed, and 3 anything else.
  if (pid == 0) {
    // Capping address space at 1 GiB makes a 3 GiB buffer impossible.
    rlimit lim{1ull << 30, 1ull << 30};
    setrlimit(RLIMIT_AS, &lim);
    auto r = RawSampleReader::open(path);
    if (!r) _exit(2);
    auto s = r->next();
    _exit(!s && s.error().text == "out of memory" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A signal, such as a crash on the failed allocation, fails the test rather than counting as a
  // result.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace vlm::bag
