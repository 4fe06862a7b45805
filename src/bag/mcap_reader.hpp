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

// The byte range [first, second) of the file that holds records; fails with "missing MCAP magic".
std::expected<std::pair<size_t, size_t>, BagError> mcap_body_range(std::span<const uint8_t> bytes);

// LZ4 frame data (checksums that a frame declares are verified) of exactly the declared size;
// errors carry the decoder's text.
std::expected<ChunkBuffer, BagError> decompress_lz4(std::span<const uint8_t> bytes, uint64_t declared);
// Zstandard frames, also those without a content size, of exactly the declared size; errors are "zstd chunk: {}".
std::expected<ChunkBuffer, BagError> decompress_zstd(std::span<const uint8_t> bytes, uint64_t declared);

class RawSampleReader {
 public:
  // Reads the whole file; a file-system error is returned with the system's text, anything but a
  // regular file is refused.
  static std::expected<RawSampleReader, BagError> open(const std::string& path);
  // The same over bytes already in memory.
  static std::expected<RawSampleReader, BagError> from_bytes(std::vector<uint8_t> bytes);

  RawSampleReader(RawSampleReader&&) = default;
  RawSampleReader& operator=(RawSampleReader&&) = default;

  // The next sample, nullopt at the end, or an error; after an error every call gives the end.
  std::expected<std::optional<RawSample>, BagError> next();

  // The data of a schema read so far with that name, when it is UTF-8 (the lowest id wins among equals).
  std::optional<std::string> schema_text(std::string_view type_name) const;

  const std::unordered_map<uint16_t, McapSchema>& schemas() const { return schemas_; }
  const std::unordered_map<uint16_t, McapChannel>& channels() const { return channels_; }

 private:
  struct Frame {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    ChunkBuffer owned;  // a decompressed chunk; data points into it
  };

  RawSampleReader() = default;
  std::expected<std::optional<RawSample>, BagError> step();
  static std::expected<RawSampleReader, BagError> read_file(const std::string& path);
  std::expected<std::optional<RawSample>, BagError> parse_message(std::span<const uint8_t> body);
  std::expected<void, BagError> parse_chunk_records(std::span<const uint8_t> body);

  std::vector<uint8_t> file_;
  std::vector<Frame> frames_;
  std::unordered_map<uint16_t, McapSchema> schemas_;
  std::unordered_map<uint16_t, McapChannel> channels_;
};

// Field parsers over one record body.
std::expected<McapSchema, BagError> parse_schema(std::span<const uint8_t> body);
std::expected<McapChannel, BagError> parse_channel(std::span<const uint8_t> body);

}  // namespace vlm::bag
