#include "bag/mcap_writer.hpp"

#include <lz4frame.h>

#include <algorithm>

#include "bag/mcap_format.hpp"

namespace vlm::bag {
namespace {

constexpr uint64_t kU32Limit = uint64_t{1} << 32;

std::expected<void, BagError> put_string(std::vector<uint8_t>& out, std::string_view text) {
  if (text.size() >= kU32Limit) return std::unexpected(BagError{"MCAP string too large"});
  put_le<uint32_t>(out, static_cast<uint32_t>(text.size()));
  put_bytes(out, text);
  return {};
}

void put_record_header(std::vector<uint8_t>& out, Op op, uint64_t length) {
  out.push_back(static_cast<uint8_t>(op));
  put_le<uint64_t>(out, length);
}

// Opcode, length and the Message body up to its data.
void put_message_head(std::vector<uint8_t>& out, uint16_t channel, uint32_t sequence, uint64_t time,
                      size_t data_size) {
  put_record_header(out, Op::message, kMessagePrefix + data_size);
  put_le<uint16_t>(out, channel);
  put_le<uint32_t>(out, sequence);
  put_le<uint64_t>(out, time);
  put_le<uint64_t>(out, time);
}

}  // namespace

std::expected<Compression, BagError> parse_compression(std::string_view text) {
  if (text == "lz4") return Compression::lz4;
  if (text == "none") return Compression::none;
  std::string msg = "unknown compression '";
  msg.append(text).append("' (want lz4|none)");
  return std::unexpected(BagError{std::move(msg)});
}

std::expected<size_t, BagError> compress_lz4_into(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockSizeID = LZ4F_default;
  prefs.frameInfo.blockMode = LZ4F_blockIndependent;
  prefs.frameInfo.contentChecksumFlag = LZ4F_noContentChecksum;
  prefs.frameInfo.frameType = LZ4F_frame;
  prefs.frameInfo.contentSize = 0;
  prefs.frameInfo.dictID = 0;
  prefs.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
  prefs.compressionLevel = 0;
  size_t bound = LZ4F_compressFrameBound(bytes.size(), &prefs);
  if (out.size() < bound) out.resize(bound);
  size_t n = LZ4F_compressFrame(out.data(), out.size(), bytes.data(), bytes.size(), &prefs);
  if (LZ4F_isError(n)) return std::unexpected(BagError{std::string("lz4 chunk: ") + LZ4F_getErrorName(n)});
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

std::expected<McapWriter, BagError> McapWriter::build(BufferedFile out, ChunkState chunk) {
  std::vector<uint8_t> head;
  put_bytes(head, kMcapMagic);
  put_record_header(head, Op::header, 4 + kProfile.size() + 4 + kLibrary.size());
  (void)put_string(head, kProfile);
  (void)put_string(head, kLibrary);
  if (auto r = out.write(head); !r) return std::unexpected(r.error());
  return McapWriter(std::move(out), std::move(chunk));
}

std::expected<uint16_t, BagError> McapWriter::channel_for(std::string_view topic, const std::string& type_name) {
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
    if (next_schema_id_ == 0xFFFF) return std::unexpected(BagError{"too many MCAP schemas"});
    std::vector<uint8_t> rec;
    put_record_header(rec, Op::schema, 0);
    put_le<uint16_t>(rec, next_schema_id_);
    if (auto r = put_string(rec, type_name); !r) return std::unexpected(r.error());
    (void)put_string(rec, kSchemaEncoding);
    put_le<uint32_t>(rec, 0);
    schema_id = next_schema_id_++;
    uint64_t len = rec.size() - kRecordHeader;
    for (size_t i = 0; i < 8; ++i) rec[1 + i] = static_cast<uint8_t>(len >> (8 * i));
    if (auto r = out_.write(rec); !r) return std::unexpected(r.error());
    schemas_.emplace(type_name, schema_id);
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
  uint64_t len = rec.size() - kRecordHeader;
  for (size_t i = 0; i < 8; ++i) rec[1 + i] = static_cast<uint8_t>(len >> (8 * i));
  if (auto r = out_.write(rec); !r) return std::unexpected(r.error());
  channels_.emplace(key, channel_id);
  last_key_ = std::move(key);
  last_channel_ = channel_id;
  return channel_id;
}

std::expected<void, BagError> McapWriter::write(std::string_view topic, int64_t timestamp, const RawMsg& message) {
  if (auto s = out_.status(); !s) return s;
  auto channel = channel_for(topic, message.type_name);
  if (!channel) return std::unexpected(channel.error());
  uint32_t sequence = ++sequence_;
  if (timestamp < 0) return std::unexpected(BagError{"negative MCAP timestamp"});
  auto time = static_cast<uint64_t>(timestamp);
  const auto& data = message.bytes;
  uint64_t record_size = kRecordHeader + kMessagePrefix + data.size();

  if (chunk_.records.empty() && chunk_.compression == Compression::none && record_size >= chunk_.threshold) {
    // A message that fills a chunk on its own goes to the file without a copy into the chunk buffer.
    std::vector<uint8_t> head;
    put_message_head(head, *channel, sequence, time, data.size());
    return write_chunk(head, data, time, time, record_size, false);
  }

  auto& records = chunk_.records;
  if (records.capacity() == 0) records.reserve(static_cast<size_t>(std::min<uint64_t>(chunk_.threshold, 1 << 24)) + 64);
  put_message_head(records, *channel, sequence, time, data.size());
  put_bytes(records, data);
  if (!chunk_.message_start_time) chunk_.message_start_time = time;
  chunk_.message_end_time = time;
  if (records.size() >= chunk_.threshold) return flush_chunk();
  return {};
}

std::expected<void, BagError> McapWriter::flush_chunk() {
  if (chunk_.records.empty()) return {};
  bool lz4 = chunk_.compression == Compression::lz4;
  size_t packed_size = 0;
  if (lz4) {
    auto n = compress_lz4_into(chunk_.records, scratch_);
    if (!n) return std::unexpected(n.error());
    packed_size = *n;
  }
  uint64_t start = chunk_.message_start_time.value_or(0);
  uint64_t end = chunk_.message_end_time;
  uint64_t uncompressed = chunk_.records.size();
  // The chunk is reset before its record is written; the records' storage is kept for the next chunk.
  std::vector<uint8_t> records;
  records.swap(chunk_.records);
  chunk_.message_start_time.reset();
  chunk_.message_end_time = 0;
  std::span<const uint8_t> payload =
      lz4 ? std::span<const uint8_t>(scratch_.data(), packed_size) : std::span<const uint8_t>(records);
  auto r = write_chunk({}, payload, start, end, uncompressed, lz4);
  records.clear();
  chunk_.records.swap(records);
  return r;
}

// Writes one Chunk record whose payload is head followed by tail.
std::expected<void, BagError> McapWriter::write_chunk(std::span<const uint8_t> head_records,
                                                      std::span<const uint8_t> tail, uint64_t start, uint64_t end,
                                                      uint64_t uncompressed, bool lz4) {
  std::string_view compression = lz4 ? "lz4" : "";
  uint64_t payload_size = head_records.size() + tail.size();
  std::vector<uint8_t> head;
  head.reserve(64 + head_records.size());
  put_record_header(head, Op::chunk, 8 + 8 + 8 + 4 + 4 + compression.size() + 8 + payload_size);
  put_le<uint64_t>(head, start);
  put_le<uint64_t>(head, end);
  put_le<uint64_t>(head, uncompressed);
  put_le<uint32_t>(head, 0);
  (void)put_string(head, compression);
  put_le<uint64_t>(head, payload_size);
  put_bytes(head, head_records);
  if (auto r = out_.write(head); !r) return r;
  if (auto r = out_.write(tail); !r) return r;
  return out_.flush();
}

std::expected<void, BagError> McapWriter::finish() {
  if (finished_) return out_.close();
  if (auto r = flush_chunk(); !r) return r;
  std::vector<uint8_t> tail;
  put_record_header(tail, Op::data_end, 4);
  put_le<uint32_t>(tail, 0);
  put_record_header(tail, Op::footer, 20);
  put_le<uint64_t>(tail, 0);
  put_le<uint64_t>(tail, 0);
  put_le<uint32_t>(tail, 0);
  put_bytes(tail, kMcapMagic);
  finished_ = true;
  if (auto r = out_.write(tail); !r) return r;
  return out_.close();
}

}  // namespace vlm::bag
