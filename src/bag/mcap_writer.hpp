// Records ROS 2 messages into an MCAP file: Schema and Channel records in the data section,
// Message records grouped in (optionally compressed) chunks. The minimal layout has no summary, no
// indexes and no CRCs; the full layout adds schema texts, a Message Index after each chunk, chunk
// and data CRCs, and a summary section (schemas, channels, statistics, chunk indexes, summary
// offsets) that the footer points at.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bag/buffered_file.hpp"
#include "bag/raw_msg.hpp"

namespace vlm::bag {

enum class Compression : uint8_t { lz4, none, zstd };

// "lz4" or "none", exactly; anything else fails with "unknown compression '{}' (want lz4|none)".
std::expected<Compression, BagError> parse_compression(std::string_view text);

// The chunk threshold of the bag API.
inline constexpr uint64_t kDefaultChunkThreshold = 1'048'576;

struct ChunkState {
  explicit ChunkState(Compression c, uint64_t limit = kDefaultChunkThreshold)
      : threshold(limit), compression(c) {}

  std::optional<uint64_t> message_start_time;
  std::vector<uint8_t> records;  // Message records, uncompressed
  uint64_t threshold;
  uint64_t message_end_time = 0;
  Compression compression;
  int zstd_level = 1;
};

// What the full layout adds to the minimal one.
struct FullLayout {
  bool index = true;  // Message Index records and Chunk Index records
  bool crc = true;    // chunk, data section and summary CRCs
};

// The schema record of a type: its encoding ("ros2msg", "ros2idl") and its definition text.
struct SchemaText {
  std::string encoding;
  std::string data;
};

// Something that takes raw messages of a topic.
class RawSink {
 public:
  virtual ~RawSink() = default;
  virtual std::expected<void, BagError> write(std::string_view topic, int64_t timestamp, const RawMsg& message) = 0;
};

// One LZ4 frame: independent blocks, no checksums, no content size, no dictionary id.
std::expected<std::vector<uint8_t>, BagError> compress_lz4(std::span<const uint8_t> bytes);
// The same into a reusable buffer (grown as needed); returns the frame's length.
std::expected<size_t, BagError> compress_lz4_into(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);

// Appends a map: u32 total byte length, then key and value strings.
std::expected<void, BagError> write_string_map(std::vector<uint8_t>& buffer,
                                               std::span<const std::pair<std::string, std::string>> entries);

class McapWriter final : public RawSink {
 public:
  // Writes the magic and the Header record; with a full layout, indexes, CRCs and the summary follow.
  static std::expected<McapWriter, BagError> build(BufferedFile out, ChunkState chunk,
                                                   std::optional<FullLayout> full = std::nullopt);

  McapWriter(McapWriter&&) = default;
  McapWriter& operator=(McapWriter&&) = default;

  std::expected<void, BagError> write(std::string_view topic, int64_t timestamp, const RawMsg& message) override;
  // The same; a type seen for the first time gets the given schema text (empty ros2msg without one).
  std::expected<void, BagError> write(std::string_view topic, int64_t timestamp, const RawMsg& message,
                                      const SchemaText* schema);
  // Whether a Schema record for the type was written already.
  bool has_schema(const std::string& type_name) const { return schemas_.contains(type_name); }
  // Writes the pending chunk, Data End, Footer and the closing magic and closes the file, reporting
  // any failure on the way; a second call writes nothing.
  std::expected<void, BagError> finish();
  // Writes the pending chunk, if any, and flushes the write buffer.
  std::expected<void, BagError> flush_chunk();

  bool finished() const { return finished_; }
  BufferedFile& file() { return out_; }

 private:
  McapWriter(BufferedFile out, ChunkState chunk) : chunk_(std::move(chunk)), out_(std::move(out)) {}

  std::expected<uint16_t, BagError> channel_for(std::string_view topic, const std::string& type_name,
                                                const SchemaText* schema);
  std::expected<void, BagError> write_chunk(std::span<const uint8_t> head_records, std::span<const uint8_t> tail,
                                            uint64_t start, uint64_t end, uint64_t uncompressed, bool packed,
                                            std::optional<uint32_t> crc);
  std::expected<size_t, BagError> compress_lz4_pieces(std::span<const uint8_t> a, std::span<const uint8_t> b);
  // Every byte of the file goes through here: offsets and the data CRC follow it.
  std::expected<void, BagError> emit(std::span<const uint8_t> bytes);
  // The same for bytes whose CRC is known.
  std::expected<void, BagError> emit(std::span<const uint8_t> bytes, uint32_t crc);
  std::expected<void, BagError> write_summary();

  // Per chunk of the full layout.
  struct ChunkIndex {
    uint64_t start = 0, end = 0, offset = 0, length = 0, index_length = 0, compressed = 0, uncompressed = 0;
    std::vector<std::pair<uint16_t, uint64_t>> index_offsets;  // channel, Message Index offset
    std::string_view compression;
  };
  struct Full {
    FullLayout layout;
    uint64_t offset = 0;     // bytes written so far
    uint32_t data_crc = 0;   // of every byte written so far
    // Message index entries of the open chunk by channel id - 1 (the record's layout in memory on
    // little-endian machines); storage kept from chunk to chunk.
    struct IndexEntry {
      uint64_t log_time, offset;
    };
    static_assert(sizeof(IndexEntry) == 16);
    std::vector<std::vector<IndexEntry>> pending;
    std::vector<uint16_t> pending_order;  // channels by their first message in the open chunk
    std::vector<ChunkIndex> chunks;
    std::vector<std::vector<uint8_t>> schema_records, channel_records;
    std::vector<std::pair<uint16_t, uint64_t>> channel_counts;  // by channel id - 1
    uint64_t start = UINT64_MAX, end = 0;  // of the chunks written
    uint64_t chunk_min = UINT64_MAX, chunk_max = 0;
  };

  struct PairHash {
    size_t operator()(const std::pair<std::string, std::string>& k) const noexcept {
      size_t a = std::hash<std::string>{}(k.first);
      return a ^ (std::hash<std::string>{}(k.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
  };

  ChunkState chunk_;
  BufferedFile out_;
  std::unordered_map<std::pair<std::string, std::string>, uint16_t, PairHash> channels_;
  std::unordered_map<std::string, uint16_t> schemas_;
  uint32_t sequence_ = 0;
  uint16_t next_channel_id_ = 1;
  uint16_t next_schema_id_ = 1;
  bool finished_ = false;
  // The channel of the previous write, which most writes repeat.
  std::optional<std::pair<std::string, std::string>> last_key_;
  uint16_t last_channel_ = 0;
  std::vector<uint8_t> scratch_;
  std::unique_ptr<Full> full_;  // null for the minimal layout
  std::shared_ptr<void> zstd_;  // compression contexts, made on first use
  std::shared_ptr<void> lz4_;
};

class RawSampleReader;

// Writes every sample the reader gives up to its end or first error (what follows a damaged record
// is lost), each type with the schema text it had; the count of samples kept, or the writer's error.
std::expected<uint64_t, BagError> copy_samples(RawSampleReader& in, McapWriter& out);

}  // namespace vlm::bag
