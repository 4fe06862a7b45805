// Reads an MCAP file front to back and yields one sample per CDR Message record, in file order.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bag/raw_msg.hpp"

namespace vlm::bag {

struct McapSchema {
  uint16_t id = 0;
  std::string name;
  std::string encoding;
  std::vector<uint8_t> data;
};

struct McapChannel {
  uint16_t id = 0;
  uint16_t schema_id = 0;
  std::string topic;
  std::string message_encoding;
  std::unordered_map<std::string, std::string> metadata;
};

struct RawSample {
  std::string topic;
  RawMsg message;
  uint64_t log_time = 0;
  uint64_t publish_time = 0;
  uint32_t sequence = 0;
};

// Allocates without value-initialising, so growing a buffer that is about to be overwritten
// costs no zero fill.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};

// Decompressed chunk records.
using ChunkBuffer = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// Initial output capacity cap of a chunk decompression.
inline constexpr uint64_t kMaxInitialChunkCapacity = 64ull << 20;
// Largest uncompressed chunk size a reader accepts.
inline constexpr uint64_t kMaxChunkSize = 4ull << 30;


// LZ4 frame data (checksums that a frame declares are verified) of exactly the declared size;
// errors carry the decoder's text.
std::expected<void, BagError> decompress_lz4(std::span<const uint8_t> bytes, uint64_t declared, ChunkBuffer& out);
// Zstandard frames, also those without a content size, of exactly the declared size; errors are "zstd chunk: {}".
std::expected<void, BagError> decompress_zstd(std::span<const uint8_t> bytes, uint64_t declared, ChunkBuffer& out);
// The same into a new buffer.
std::expected<ChunkBuffer, BagError> decompress_lz4(std::span<const uint8_t> bytes, uint64_t declared);


// Where a reader's bytes come from: a file read with pread, or bytes in memory.
class ByteSource {
 public:
  ByteSource() = default;
  explicit ByteSource(std::vector<uint8_t> bytes);
  // Takes over the descriptor of a regular file of the given size.
  ByteSource(int fd, uint64_t size);
  ByteSource(ByteSource&& other) noexcept;
  ByteSource& operator=(ByteSource&& other) noexcept;
  ~ByteSource();

  uint64_t size() const { return size_; }
  bool in_memory() const { return fd_ < 0; }
  // Bytes viewed so far.
  uint64_t bytes_read() const { return bytes_read_; }
  // The bytes [offset, offset + n), which must lie inside the source: a view of memory, or read into
  // scratch (grown without zero fill) from the file.
  std::expected<std::span<const uint8_t>, BagError> view(uint64_t offset, size_t n, ChunkBuffer& scratch) const;

 private:
  std::vector<uint8_t> bytes_;
  int fd_ = -1;
  uint64_t size_ = 0;
  mutable uint64_t bytes_read_ = 0;
};

// What a reader yields: samples of some topics (all when absent) with log times in [start, end], in
// file order or in log-time order.
struct ReadOptions {
  std::optional<std::vector<std::string>> topics;
  uint64_t start = 0;
  uint64_t end = UINT64_MAX;
  bool log_time_order = false;
};

struct McapChunkIndex {
  uint64_t start = 0, end = 0, offset = 0, length = 0;
  std::vector<uint16_t> channels;  // those with a Message Index; empty when the writer gave none
  std::string compression;
};

struct McapStatistics {
  uint64_t message_count = 0;
  uint32_t chunk_count = 0;
  uint64_t start = 0, end = 0;
  std::vector<std::pair<uint16_t, uint64_t>> channel_counts;
};

// The summary section that a closed file's footer points at.
struct McapSummary {
  std::unordered_map<uint16_t, McapSchema> schemas;
  std::unordered_map<uint16_t, McapChannel> channels;
  std::optional<McapStatistics> statistics;
  std::vector<McapChunkIndex> chunks;
};

// A file as a whole: from its summary, or from a scan of every record.
struct BagInfo {
  bool from_summary = false;
  uint64_t message_count = 0;
  uint64_t start = 0, end = 0;  // of all messages; 0 and 0 without any
  uint64_t chunk_count = 0;
  std::vector<std::string> compressions;  // of the chunks, each once, "none" for stored chunks
  struct Topic {
    std::string topic, type, message_encoding;
    uint64_t count = 0;
  };
  std::vector<Topic> topics;  // by channel id
};

class RawSampleReader {
 public:
  // Opens the file and checks its magic; samples are read chunk by chunk as next asks for them. A
  // file-system error is returned with the system's text, anything but a regular file is refused.
  static std::expected<RawSampleReader, BagError> open(const std::string& path);
  // The same over bytes already in memory.
  static std::expected<RawSampleReader, BagError> from_bytes(std::vector<uint8_t> bytes);
  // With a selection: when the file has a summary with chunk indexes, chunks outside the selection
  // are never read; otherwise the file is scanned and filtered. Log-time order sorts the samples of
  // chunks whose times overlap (all samples, without an index) before yielding them.
  static std::expected<RawSampleReader, BagError> open(const std::string& path, ReadOptions options);
  static std::expected<RawSampleReader, BagError> from_bytes(std::vector<uint8_t> bytes, ReadOptions options);

  // The file's counts and times: from the summary when there is one, else by a scan of a second
  // reader over the same bytes (this reader's position does not move).
  std::expected<BagInfo, BagError> info(bool use_summary = true) const;
  // The summary, when the file is closed and its footer points at one.
  const std::optional<McapSummary>& summary() const { return summary_; }
  // Bytes of the file read so far by this reader and by info().
  uint64_t bytes_read() const { return source_->bytes_read(); }

  RawSampleReader(RawSampleReader&&) = default;
  RawSampleReader& operator=(RawSampleReader&&) = default;

  // The next sample, nullopt at the end, or an error; after an error every call gives the end.
  std::expected<std::optional<RawSample>, BagError> next();
  // The same into out, reusing its storage: true for a sample, false at the end.
  std::expected<bool, BagError> next_into(RawSample& out);

  // The data of a schema read so far with that name, when it is UTF-8 (the lowest id wins among equals).
  std::optional<std::string> schema_text(std::string_view type_name) const;

  const std::unordered_map<uint16_t, McapSchema>& schemas() const { return schemas_; }
  const std::unordered_map<uint16_t, McapChannel>& channels() const { return channels_; }

 private:
  RawSampleReader() = default;
  static std::expected<RawSampleReader, BagError> open_with(const std::string& path,
                                                            std::optional<ReadOptions> options);
  static std::expected<RawSampleReader, BagError> over(std::shared_ptr<const ByteSource> source,
                                                       std::optional<ReadOptions> options);
  std::expected<void, BagError> load_summary();
  std::expected<void, BagError> plan(ReadOptions options);
  std::expected<bool, BagError> step_sorted(RawSample& out);
  std::expected<bool, BagError> step(RawSample& out);
  std::expected<std::optional<std::span<const uint8_t>>, BagError> planned_chunk();
  bool selected(const McapChannel& channel, uint64_t log_time) const;
  // The next record of the body at top level: its opcode and body, or nullopt at the end.
  std::expected<std::optional<std::pair<uint8_t, std::span<const uint8_t>>>, BagError> top_record();
  std::expected<bool, BagError> parse_message(std::span<const uint8_t> body, RawSample& out);
  std::expected<void, BagError> enter_chunk(std::span<const uint8_t> body);

  std::shared_ptr<const ByteSource> source_;
  std::optional<McapSummary> summary_;
  // The selection; nullopt reads everything.
  std::optional<ReadOptions> options_;
  // Chunks to read instead of a scan (indexed reading), in groups sorted together for log-time order.
  bool indexed_ = false;
  std::vector<std::vector<McapChunkIndex>> groups_;
  size_t group_ = 0, group_chunk_ = 0;
  std::vector<RawSample> sorted_;  // samples of a group in log-time order
  size_t sorted_pos_ = 0;
  bool counting_ = false;                               // a scan for info(): counts, yields nothing
  std::unordered_map<uint16_t, uint64_t>* counts_ = nullptr;
  BagInfo* counted_ = nullptr;
  uint64_t pos_ = 0;  // next top-level record
  uint64_t end_ = 0;  // end of the records
  bool done_ = false;
  // The records of the chunk being read.
  std::span<const uint8_t> chunk_;
  size_t chunk_pos_ = 0;
  ChunkBuffer window_;     // read-ahead of small top-level records
  uint64_t window_at_ = 0;
  ChunkBuffer raw_;        // a chunk's body or another large record, as stored
  ChunkBuffer plain_;      // a chunk's records, decompressed
  std::unordered_map<uint16_t, McapSchema> schemas_;
  std::unordered_map<uint16_t, McapChannel> channels_;
};

// Field parsers over one record body.
std::expected<McapSchema, BagError> parse_schema(std::span<const uint8_t> body);
std::expected<McapChannel, BagError> parse_channel(std::span<const uint8_t> body);

}  // namespace vlm::bag
