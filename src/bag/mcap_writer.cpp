/*
 * Turns raw messages into MCAP bytes and writes them through one BufferedFile. McapWriter::write
 * finds or creates the Schema and Channel records of a topic and type in channel_for, then adds
 * each Message record to the open chunk. A chunk that reaches its threshold goes through
 * flush_chunk and write_chunk, which compress it and write one Chunk record. With the full layout,
 * every byte goes through emit so that file offsets and the data CRC stay current. That also lets
 * each chunk be followed by its Message Index records and lets finish add a summary section.
 * finish must be called last; it writes the trailing records and closes the file.
 */
#include "bag/mcap_writer.hpp"

#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>
#include <bit>

#include "bag/crc32.hpp"
#include "bag/mcap_format.hpp"
#include "bag/mcap_reader.hpp"

namespace vlm::bag {
namespace {

// String and map lengths are u32 prefixes, so any length of 2^32 or more cannot be encoded.
constexpr uint64_t kU32Limit = uint64_t{1} << 32;

// Appends a u32 little-endian length followed by the bytes; the returned error is the only way a
// length that does not fit is reported.
std::expected<void, BagError> put_string(std::vector<uint8_t>& out, std::string_view text) {
  if (text.size() >= kU32Limit) return std::unexpected(BagError{"MCAP string too large"});
  put_le<uint32_t>(out, static_cast<uint32_t>(text.size()));
  put_bytes(out, text);
  return {};
}

// The header is one opcode byte and a u64 little-endian length of the body; callers that do not
// know the length yet write 0 and call patch_length later.
void put_record_header(std::vector<uint8_t>& out, Op op, uint64_t length) {
  out.push_back(static_cast<uint8_t>(op));
  put_le<uint64_t>(out, length);
}

// Sets the length field of the record that starts at `at` to the bytes after its header.
void patch_length(std::vector<uint8_t>& out, size_t at) {
  // Example: a record that starts at 0 and has 10 body bytes after its header leaves out.size() =
  // kRecordHeader + 10, so the length becomes 10, written little-endian after the opcode byte.
  uint64_t len = out.size() - at - kRecordHeader;
  for (size_t i = 0; i < 8; ++i) out[at + 1 + i] = static_cast<uint8_t>(len >> (8 * i));
}

// Compression::none maps to the empty string, which is the compression text of a stored chunk and
// of its chunk index.
std::string_view compression_name(Compression c) {
  switch (c) {
    case Compression::lz4:
      return "lz4";
    case Compression::zstd:
      return "zstd";
    case Compression::none:
      break;
  }
  return "";
}

// Opcode, length and the Message body up to its data.
void put_message_head(std::vector<uint8_t>& out, uint16_t channel, uint32_t sequence, uint64_t time,
                      size_t data_size) {
  // The fields written here take 2 + 4 + 8 + 8 = 22 bytes, and the log time is written again as
  // the publish time.
  put_record_header(out, Op::message, kMessagePrefix + data_size);
  put_le<uint16_t>(out, channel);
  put_le<uint32_t>(out, sequence);
  put_le<uint64_t>(out, time);
  put_le<uint64_t>(out, time);
}

}  // namespace

// zstd is not accepted here; it can only be chosen by building a ChunkState directly.
std::expected<Compression, BagError> parse_compression(std::string_view text) {
  if (text == "lz4") return Compression::lz4;
  if (text == "none") return Compression::none;
  std::string msg = "unknown compression '";
  msg.append(text).append("' (want lz4|none)");
  return std::unexpected(BagError{std::move(msg)});
}

namespace {

// compress_lz4_into and compress_lz4_pieces share these settings, so both produce frames of the
// same format.
LZ4F_preferences_t lz4_preferences() {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockSizeID = LZ4F_default;
  prefs.frameInfo.blockMode = LZ4F_blockIndependent;
  prefs.frameInfo.contentChecksumFlag = LZ4F_noContentChecksum;
  prefs.frameInfo.frameType = LZ4F_frame;
  prefs.frameInfo.contentSize = 0;
  prefs.frameInfo.dictID = 0;
  prefs.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
  prefs.compressionLevel = 0;
  return prefs;
}

BagError lz4_error(size_t code) { return BagError{std::string("lz4 chunk: ") + LZ4F_getErrorName(code)}; }

}  // namespace

// out grows to the worst-case bound and never shrinks, so its size can be larger than the frame;
// callers must use the returned length.
std::expected<size_t, BagError> compress_lz4_into(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  LZ4F_preferences_t prefs = lz4_preferences();
  size_t bound = LZ4F_compressFrameBound(bytes.size(), &prefs);
  if (out.size() < bound) out.resize(bound);
  size_t n = LZ4F_compressFrame(out.data(), out.size(), bytes.data(), bytes.size(), &prefs);
  if (LZ4F_isError(n)) return std::unexpected(lz4_error(n));
  return n;
}

std::expected<std::vector<uint8_t>, BagError> compress_lz4(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  auto n = compress_lz4_into(bytes, out);
  if (!n) return std::unexpected(n.error());
  out.resize(*n);
  return out;
}

std::expected<void, BagError> write_string_map(std::vector<uint8_t>& buffer,
                                               std::span<const std::pair<std::string, std::string>> entries) {
  // The entries go into their own buffer first because the map's u32 byte length has to come
  // before them.
  std::vector<uint8_t> body;
  for (const auto& [key, value] : entries) {
    if (auto r = put_string(body, key); !r) return r;
    if (auto r = put_string(body, value); !r) return r;
  }
  if (body.size() >= kU32Limit) return std::unexpected(BagError{"MCAP metadata too large"});
  put_le<uint32_t>(buffer, static_cast<uint32_t>(body.size()));
  put_bytes(buffer, body);
  return {};
}

std::expected<McapWriter, BagError> McapWriter::build(BufferedFile out, ChunkState chunk,
                                                     std::optional<FullLayout> full) {
  std::vector<uint8_t> head;
  put_bytes(head, kMcapMagic);
  put_record_header(head, Op::header, 4 + kProfile.size() + 4 + kLibrary.size());
  (void)put_string(head, kProfile);
  (void)put_string(head, kLibrary);
  // full_ is set up before the first emit, so the magic and the Header are counted in offset and
  // data_crc, and later chunk offsets are absolute file offsets.
  McapWriter w(std::move(out), std::move(chunk));
  if (full) {
    w.full_ = std::make_unique<Full>();
    w.full_->layout = *full;
  }
  if (auto r = w.emit(head); !r) return std::unexpected(r.error());
  return w;
}

std::expected<void, BagError> McapWriter::emit(std::span<const uint8_t> bytes, uint32_t crc) {
  full_->offset += bytes.size();
  // The caller already has the CRC of these bytes, so crc32_combine extends data_crc without
  // reading them a second time.
  if (full_->layout.crc) full_->data_crc = crc32_combine(full_->data_crc, crc, bytes.size());
  return out_.write(bytes);
}

std::expected<void, BagError> McapWriter::emit(std::span<const uint8_t> bytes) {
  if (full_) {
    full_->offset += bytes.size();
    if (full_->layout.crc) full_->data_crc = crc32_update(full_->data_crc, bytes);
  }
  return out_.write(bytes);
}

std::expected<uint16_t, BagError> McapWriter::channel_for(std::string_view topic, const std::string& type_name,
                                                          const SchemaText* schema) {
  // Same topic and type as the previous write: no string is built and no map lookup is done.
  if (last_key_ && last_key_->first == topic && last_key_->second == type_name) return last_channel_;
  std::pair<std::string, std::string> key{std::string(topic), type_name};
  if (auto it = channels_.find(key); it != channels_.end()) {
    last_key_ = std::move(key);
    last_channel_ = it->second;
    return last_channel_;
  }
  uint16_t schema_id;
  if (auto it = schemas_.find(type_name); it != schemas_.end()) {
    schema_id = it->second;
  } else {
    // Ids start at 1 and 0xFFFF is never handed out, so at most 65534 schemas can be written, and
    // the same holds for channels below.
    if (next_schema_id_ == 0xFFFF) return std::unexpected(BagError{"too many MCAP schemas"});
    std::vector<uint8_t> rec;
    // Length 0 is a placeholder; patch_length sets it once the body is complete.
    put_record_header(rec, Op::schema, 0);
    put_le<uint16_t>(rec, next_schema_id_);
    if (auto r = put_string(rec, type_name); !r) return std::unexpected(r.error());
    // Without schema text, the type gets kSchemaEncoding and empty data.
    std::string_view encoding = schema ? std::string_view(schema->encoding) : kSchemaEncoding;
    std::string_view data = schema ? std::string_view(schema->data) : std::string_view();
    if (auto r = put_string(rec, encoding); !r) return std::unexpected(r.error());
    if (auto r = put_string(rec, data); !r) return std::unexpected(r.error());
    schema_id = next_schema_id_++;
    patch_length(rec, 0);
    if (auto r = emit(rec); !r) return std::unexpected(r.error());
    schemas_.emplace(type_name, schema_id);
    // A copy of the record is kept so the summary section can repeat it.
    if (full_) full_->schema_records.push_back(std::move(rec));
  }
  if (next_channel_id_ == 0xFFFF) return std::unexpected(BagError{"too many MCAP channels"});
  std::vector<uint8_t> rec;
  put_record_header(rec, Op::channel, 0);
  put_le<uint16_t>(rec, next_channel_id_);
  put_le<uint16_t>(rec, schema_id);
  if (auto r = put_string(rec, topic); !r) return std::unexpected(r.error());
  (void)put_string(rec, kMessageEncoding);
  (void)write_string_map(rec, {});
  uint16_t channel_id = next_channel_id_++;
  patch_length(rec, 0);
  if (auto r = emit(rec); !r) return std::unexpected(r.error());
  // pending and channel_counts are indexed by channel id - 1. This works because ids are handed
  // out one after another from 1 and each new channel appends exactly one entry to each vector.
  if (full_) {
    full_->channel_records.push_back(std::move(rec));
    full_->channel_counts.emplace_back(channel_id, 0);
    full_->pending.emplace_back();
  }
  channels_.emplace(key, channel_id);
  last_key_ = std::move(key);
  last_channel_ = channel_id;
  return channel_id;
}

std::expected<void, BagError> McapWriter::write(std::string_view topic, int64_t timestamp, const RawMsg& message) {
  return write(topic, timestamp, message, nullptr);
}

std::expected<void, BagError> McapWriter::write(std::string_view topic, int64_t timestamp, const RawMsg& message,
                                                const SchemaText* schema) {
  // Once the file has reported an error, every later write returns that error.
  if (auto s = out_.status(); !s) return s;
  auto channel = channel_for(topic, message.type_name, schema);
  if (!channel) return std::unexpected(channel.error());
  uint32_t sequence = ++sequence_;
  if (timestamp < 0) return std::unexpected(BagError{"negative MCAP timestamp"});
  auto time = static_cast<uint64_t>(timestamp);
  const auto& data = message.bytes;
  // The size of the whole Message record: its header, the 22-byte prefix and the data.
  uint64_t record_size = kRecordHeader + kMessagePrefix + data.size();

  if (full_) {
    Full& f = *full_;
    // Message counts are kept per channel; write_summary adds them up for the Statistics record.
    ++f.channel_counts[*channel - 1].second;
    if (f.layout.index) {
      auto& entries = f.pending[*channel - 1];
      if (entries.empty()) f.pending_order.push_back(*channel);
      // The index offset is where this record starts inside the uncompressed chunk records; on the
      // direct path below the buffer is empty, so it is 0.
      entries.push_back({time, chunk_.records.size()});
    }
    // Chunk times are the minimum and maximum of the log times, so messages that arrive out of
    // time order still give correct bounds.
    f.chunk_min = std::min(f.chunk_min, time);
    f.chunk_max = std::max(f.chunk_max, time);
  }

  // Example: with the default threshold of 1048576 and an empty chunk, a 2 MB message becomes a
  // chunk of its own. Stored chunks always take this path; lz4 chunks take it only with the full
  // layout, and zstd chunks never do.
  if (chunk_.records.empty() && record_size >= chunk_.threshold &&
      (chunk_.compression == Compression::none || (full_ && chunk_.compression == Compression::lz4))) {
    // A message that fills a chunk on its own goes to the file, or to the compressor, without a copy
    // into the chunk buffer.
    std::vector<uint8_t> head;
    put_message_head(head, *channel, sequence, time, data.size());
    std::optional<uint32_t> crc;
    // For a stored chunk, write_chunk computes the CRC over head and data; a value is passed only
    // so that it knows a CRC is wanted.
    if (full_ && full_->layout.crc) crc = 0;  // stored: computed over head and data below
    if (chunk_.compression == Compression::none) return write_chunk(head, data, time, time, record_size, false, crc);
    // Compressed chunks carry the CRC of their uncompressed records, which is built here from the
    // CRCs of the two pieces.
    if (crc) crc = crc32_combine(crc32(head), crc32(data), data.size());
    auto n = compress_lz4_pieces(head, data);
    if (!n) return std::unexpected(n.error());
    // uncompressed is record_size, because the Message record is the chunk's only content.
    return write_chunk({}, {scratch_.data(), *n}, time, time, record_size, true, crc);
  }

  auto& records = chunk_.records;
  // The first reservation is the threshold capped at 16 MiB, plus room for one message head.
  if (records.capacity() == 0) records.reserve(static_cast<size_t>(std::min<uint64_t>(chunk_.threshold, 1 << 24)) + 64);
  put_message_head(records, *channel, sequence, time, data.size());
  put_bytes(records, data);
  // Without the full layout, the chunk times are those of the first and last message rather than a
  // minimum and maximum; write_chunk replaces them when the full layout is used.
  if (!chunk_.message_start_time) chunk_.message_start_time = time;
  chunk_.message_end_time = time;
  // The chunk is written as soon as it reaches the threshold, so a chunk can hold more than the
  // threshold by up to one record.
  if (records.size() >= chunk_.threshold) return flush_chunk();
  return {};
}

std::expected<void, BagError> McapWriter::flush_chunk() {
  if (chunk_.records.empty()) return {};
  bool packed = chunk_.compression != Compression::none;
  // Computed before compressing, which would push the records out of the cache.
  std::optional<uint32_t> crc;
  // A stored chunk gets its CRC in write_chunk, which computes it once for both the chunk CRC and
  // the data CRC.
  if (full_ && full_->layout.crc) crc = packed ? crc32(chunk_.records) : 0;  // stored records: below
  size_t packed_size = 0;
  if (chunk_.compression == Compression::lz4) {
    auto n = compress_lz4_into(chunk_.records, scratch_);
    if (!n) return std::unexpected(n.error());
    packed_size = *n;
  } else if (chunk_.compression == Compression::zstd) {
    // The zstd context is created once and its level is set only then, so later changes to
    // zstd_level have no effect on it.
    if (!zstd_) {
      ZSTD_CCtx* cctx = ZSTD_createCCtx();
      if (!cctx) return std::unexpected(BagError{"zstd chunk: Allocation error : not enough memory"});
      zstd_ = std::shared_ptr<void>(cctx, [](void* c) { ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(c)); });
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, chunk_.zstd_level);
    }
    size_t bound = ZSTD_compressBound(chunk_.records.size());
    if (scratch_.size() < bound) scratch_.resize(bound);
    size_t n = ZSTD_compress2(static_cast<ZSTD_CCtx*>(zstd_.get()), scratch_.data(), scratch_.size(),
                              chunk_.records.data(), chunk_.records.size());
    if (ZSTD_isError(n)) return std::unexpected(BagError{std::string("zstd chunk: ") + ZSTD_getErrorName(n)});
    packed_size = n;
  }
  // With no messages, message_start_time is unset and the start time becomes 0.
  uint64_t start = chunk_.message_start_time.value_or(0);
  uint64_t end = chunk_.message_end_time;
  uint64_t uncompressed = chunk_.records.size();
  // The chunk is reset before its record is written; the records' storage is kept for the next chunk.
  std::vector<uint8_t> records;
  // The chunk state is cleared whether or not the write below succeeds, so a failed chunk is
  // dropped rather than written twice.
  records.swap(chunk_.records);
  chunk_.message_start_time.reset();
  chunk_.message_end_time = 0;
  std::span<const uint8_t> payload =
      packed ? std::span<const uint8_t>(scratch_.data(), packed_size) : std::span<const uint8_t>(records);
  auto r = write_chunk({}, payload, start, end, uncompressed, packed, crc);
  // The records' capacity goes back to chunk_ for the next chunk.
  records.clear();
  chunk_.records.swap(records);
  return r;
}

// One LZ4 frame of a followed by b in scratch_, through a context kept from chunk to chunk. The
// first block is staged in the chunk buffer so that the blocks, and so the frame's bytes, are those
// of compress_lz4_into over the joined bytes.
std::expected<size_t, BagError> McapWriter::compress_lz4_pieces(std::span<const uint8_t> a,
                                                                std::span<const uint8_t> b) {
  // Splitting must follow this block size for the frame to match one made in a single pass.
  constexpr size_t kBlock = 64 * 1024;  // LZ4F_max64KB, the default block size
  if (!lz4_) {
    LZ4F_cctx* cctx = nullptr;
    if (size_t e = LZ4F_createCompressionContext(&cctx, LZ4F_VERSION); LZ4F_isError(e))
      return std::unexpected(lz4_error(e));
    lz4_ = std::shared_ptr<void>(cctx, [](void* c) { LZ4F_freeCompressionContext(static_cast<LZ4F_cctx*>(c)); });
  }
  auto* cctx = static_cast<LZ4F_cctx*>(lz4_.get());
  LZ4F_preferences_t prefs = lz4_preferences();
  // With autoFlush, each update emits its input as complete blocks, so block boundaries follow the
  // pieces.
  prefs.autoFlush = 1;  // every update ends in whole blocks: no internal buffer
  // Worst case for a frame header plus blocks of both pieces together.
  size_t bound = LZ4F_HEADER_SIZE_MAX + LZ4F_compressBound(a.size() + b.size(), &prefs);
  if (scratch_.size() < bound) scratch_.resize(bound);
  size_t at = LZ4F_compressBegin(cctx, scratch_.data(), scratch_.size(), &prefs);
  if (LZ4F_isError(at)) return std::unexpected(lz4_error(at));
  // The chunk buffer is used as staging space: the caller calls this only while it is empty, and
  // the Clear guard empties it again on every return, error or not.
  auto& first = chunk_.records;  // empty here, and emptied again however this ends
  struct Clear {
    std::vector<uint8_t>& bytes;
    ~Clear() { bytes.clear(); }
  } clear{first};
  put_bytes(first, a);
  // Example: a 31-byte head and a 1 MB body take 65505 bytes of the body, so the first piece is
  // exactly one 65536-byte block and the rest of the body is compressed in place.
  const size_t taken = a.size() < kBlock ? std::min(kBlock - a.size(), b.size()) : 0;
  put_bytes(first, b.first(taken));
  LZ4F_compressOptions_t options{};
  // stableSrc tells LZ4 that the input stays valid between calls, so it need not copy it.
  options.stableSrc = 1;
  for (std::span<const uint8_t> piece : {std::span<const uint8_t>(first), b.subspan(taken)}) {
    if (piece.empty()) continue;
    size_t n = LZ4F_compressUpdate(cctx, scratch_.data() + at, scratch_.size() - at, piece.data(), piece.size(),
                                   &options);
    if (LZ4F_isError(n)) return std::unexpected(lz4_error(n));
    at += n;
  }
  size_t n = LZ4F_compressEnd(cctx, scratch_.data() + at, scratch_.size() - at, &options);
  if (LZ4F_isError(n)) return std::unexpected(lz4_error(n));
  return at + n;
}

// Writes one Chunk record whose payload is head followed by tail; with the full layout its Message
// Index records follow.
std::expected<void, BagError> McapWriter::write_chunk(std::span<const uint8_t> head_records,
                                                      std::span<const uint8_t> tail, uint64_t start, uint64_t end,
                                                      uint64_t uncompressed, bool packed,
                                                      std::optional<uint32_t> crc) {
  // A stored chunk is written with an empty compression text.
  std::string_view compression = packed ? compression_name(chunk_.compression) : "";
  uint64_t payload_size = head_records.size() + tail.size();
  // The offset before the Chunk record is written is where the record starts, which is what its
  // chunk index records.
  uint64_t chunk_offset = full_ ? full_->offset : 0;
  if (full_) {
    // With the full layout, the minimum and maximum tracked in write replace the times the caller
    // passed.
    start = full_->chunk_min;
    end = full_->chunk_max;
    full_->start = std::min(full_->start, start);
    full_->end = std::max(full_->end, end);
    full_->chunk_min = UINT64_MAX;
    full_->chunk_max = 0;
  }
  // For stored records the chunk CRC is also the data CRC of the payload's tail.
  std::optional<uint32_t> tail_crc;
  // Stored records: the chunk CRC is the CRC of the payload itself, head then tail. tail_crc is
  // kept so that emit can extend the data CRC without reading the tail again.
  if (crc && !packed) {
    tail_crc = crc32(tail);
    crc = head_records.empty() ? *tail_crc : crc32_combine(crc32(head_records), *tail_crc, tail.size());
  }
  std::vector<uint8_t> head;
  head.reserve(64 + head_records.size());
  // The length covers start, end, uncompressed size, CRC, the compression string with its u32
  // prefix, the payload size and the payload; for "lz4" that is 43 bytes plus the payload.
  put_record_header(head, Op::chunk, 8 + 8 + 8 + 4 + 4 + compression.size() + 8 + payload_size);
  put_le<uint64_t>(head, start);
  put_le<uint64_t>(head, end);
  put_le<uint64_t>(head, uncompressed);
  put_le<uint32_t>(head, crc.value_or(0));
  (void)put_string(head, compression);
  put_le<uint64_t>(head, payload_size);
  put_bytes(head, head_records);
  if (auto r = emit(head); !r) return r;
  // The tail is written separately from the head, so a large payload is not copied into head.
  if (auto r = tail_crc ? emit(tail, *tail_crc) : emit(tail); !r) return r;
  if (full_) {
    Full& f = *full_;
    ChunkIndex ci;
    ci.start = start;
    ci.end = end;
    ci.offset = chunk_offset;
    // The length spans the whole Chunk record, from its opcode through the end of its payload.
    ci.length = f.offset - chunk_offset;
    ci.compression = compression;
    ci.compressed = payload_size;
    ci.uncompressed = uncompressed;
    if (f.layout.index) {
      const uint64_t index_start = f.offset;
      // One Message Index per channel, in the order in which the channels first appeared in this
      // chunk.
      for (uint16_t channel : f.pending_order) {
        auto& entries = f.pending[channel - 1];
        ci.index_offsets.emplace_back(channel, f.offset);
        // Each entry takes 16 bytes: a log time and an offset.
        const uint64_t bytes = entries.size() * sizeof(Full::IndexEntry);
        std::vector<uint8_t> head;
        head.reserve(kRecordHeader + 6);
        put_record_header(head, Op::message_index, 2 + 4 + bytes);
        put_le<uint16_t>(head, channel);
        put_le<uint32_t>(head, static_cast<uint32_t>(bytes));
        if (auto r = emit(head); !r) return r;
        // The entries are written straight from memory, so on big-endian machines they are first
        // swapped in place to little-endian.
        if constexpr (std::endian::native == std::endian::big)
          for (auto& e : entries) e = {__builtin_bswap64(e.log_time), __builtin_bswap64(e.offset)};
        if (auto r = emit({reinterpret_cast<const uint8_t*>(entries.data()), bytes}); !r) return r;
        entries.clear();
      }
      f.pending_order.clear();
      // The length covers all Message Index records of this chunk together.
      ci.index_length = f.offset - index_start;
    }
    f.chunks.push_back(std::move(ci));
  }
  // The write buffer is flushed after every chunk.
  return out_.flush();
}

std::expected<void, BagError> McapWriter::finish() {
  // A second call only closes the file.
  if (finished_) return out_.close();
  if (auto r = flush_chunk(); !r) return r;
  std::vector<uint8_t> tail;
  put_record_header(tail, Op::data_end, 4);
  // data_crc at this point covers every byte before the Data End record, magic and Header
  // included.
  put_le<uint32_t>(tail, full_ && full_->layout.crc ? full_->data_crc : 0);
  // The flag is set before anything is written, so a call after a failure below only closes the
  // file.
  finished_ = true;
  if (full_) {
    if (auto r = emit(tail); !r) return r;
    if (auto r = write_summary(); !r) return r;
    return out_.close();
  }
  // The minimal layout's Footer points at no summary: zero offsets and a zero CRC.
  put_record_header(tail, Op::footer, 20);
  put_le<uint64_t>(tail, 0);
  put_le<uint64_t>(tail, 0);
  put_le<uint32_t>(tail, 0);
  put_bytes(tail, kMcapMagic);
  if (auto r = out_.write(tail); !r) return r;
  return out_.close();
}

// Summary section, Summary Offset records, Footer and the closing magic.
std::expected<void, BagError> McapWriter::write_summary() {
  Full& f = *full_;
  // The summary starts right after Data End, where offset now stands.
  const uint64_t summary_start = f.offset;
  std::vector<uint8_t> out;
  std::vector<std::tuple<Op, uint64_t, uint64_t>> groups;  // opcode, start, length
  // Runs one group's writer and remembers its absolute start and length, for the Summary Offset
  // records. A group that wrote nothing gets no Summary Offset.
  auto group = [&](Op op, auto&& write_records) {
    size_t at = out.size();
    write_records();
    if (out.size() > at) groups.emplace_back(op, summary_start + at, out.size() - at);
  };
  group(Op::schema, [&] {
    for (const auto& r : f.schema_records) put_bytes(out, r);
  });
  group(Op::channel, [&] {
    for (const auto& r : f.channel_records) put_bytes(out, r);
  });
  uint64_t message_count = 0;
  for (auto [channel, count] : f.channel_counts) message_count += count;
  group(Op::statistics, [&] {
    size_t at = out.size();
    put_record_header(out, Op::statistics, 0);
    put_le<uint64_t>(out, message_count);
    put_le<uint16_t>(out, static_cast<uint16_t>(f.schema_records.size()));
    put_le<uint32_t>(out, static_cast<uint32_t>(f.channel_records.size()));
    put_le<uint32_t>(out, 0);  // attachments
    put_le<uint32_t>(out, 0);  // metadata
    put_le<uint32_t>(out, static_cast<uint32_t>(f.chunks.size()));
    // With no messages, start stays at UINT64_MAX, so 0 is written for both times.
    put_le<uint64_t>(out, message_count ? f.start : 0);
    put_le<uint64_t>(out, message_count ? f.end : 0);
    // The map's byte length: 10 bytes per entry, a u16 channel and a u64 count.
    put_le<uint32_t>(out, static_cast<uint32_t>(f.channel_counts.size() * 10));
    for (auto [channel, count] : f.channel_counts) {
      put_le<uint16_t>(out, channel);
      put_le<uint64_t>(out, count);
    }
    patch_length(out, at);
  });
  group(Op::chunk_index, [&] {
    // Without indexes this group stays empty and so gets no Summary Offset record.
    if (!f.layout.index) return;
    for (const auto& c : f.chunks) {
      size_t at = out.size();
      put_record_header(out, Op::chunk_index, 0);
      put_le<uint64_t>(out, c.start);
      put_le<uint64_t>(out, c.end);
      put_le<uint64_t>(out, c.offset);
      put_le<uint64_t>(out, c.length);
      put_le<uint32_t>(out, static_cast<uint32_t>(c.index_offsets.size() * 10));
      for (auto [channel, offset] : c.index_offsets) {
        put_le<uint16_t>(out, channel);
        put_le<uint64_t>(out, offset);
      }
      put_le<uint64_t>(out, c.index_length);
      (void)put_string(out, c.compression);
      put_le<uint64_t>(out, c.compressed);
      put_le<uint64_t>(out, c.uncompressed);
      patch_length(out, at);
    }
  });
  // The Summary Offset records start right after the last group.
  const uint64_t offsets_start = summary_start + out.size();
  for (auto [op, start, length] : groups) {
    // The body is 17 bytes: an opcode, a start and a length.
    put_record_header(out, Op::summary_offset, 17);
    out.push_back(static_cast<uint8_t>(op));
    put_le<uint64_t>(out, start);
    put_le<uint64_t>(out, length);
  }
  put_record_header(out, Op::footer, 20);
  put_le<uint64_t>(out, summary_start);
  put_le<uint64_t>(out, offsets_start);
  // The CRC covers everything in out so far: the summary, its offsets and the Footer up to this
  // field.
  put_le<uint32_t>(out, f.layout.crc ? crc32(out) : 0);
  put_bytes(out, kMcapMagic);
  return emit(out);
}

std::expected<uint64_t, BagError> copy_samples(RawSampleReader& in, McapWriter& out) {
  uint64_t kept = 0;
  RawSample sample;
  while (true) {
    auto got = in.next_into(sample);
    // A reader error ends the copy like the end of the file does; the count of samples kept so far
    // is returned.
    if (!got || !*got) break;
    std::optional<SchemaText> schema;
    if (!out.has_schema(sample.message.type_name)) {
      // Schema text is looked up only for a type the writer has not seen; among schemas with the
      // same name, the lowest id wins.
      const McapSchema* best = nullptr;
      for (const auto& [id, sc] : in.schemas())
        if (sc.name == sample.message.type_name && (best == nullptr || id < best->id)) best = &sc;
      if (best != nullptr) schema = SchemaText{best->encoding, std::string(best->data.begin(), best->data.end())};
    }
    // The writer takes signed times, so log times above INT64_MAX are clamped to it instead of
    // turning negative and being rejected.
    auto time = static_cast<int64_t>(std::min<uint64_t>(sample.log_time, INT64_MAX));
    if (auto w = out.write(sample.topic, time, sample.message, schema ? &*schema : nullptr); !w)
      return std::unexpected(w.error());
    ++kept;
  }
  return kept;
}

}  // namespace vlm::bag
