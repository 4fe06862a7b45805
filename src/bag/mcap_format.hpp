// MCAP container constants and little-endian field encoding.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace vlm::bag {

// The eight bytes that open and close an MCAP file.
inline constexpr std::array<uint8_t, 8> kMcapMagic = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};

// Opcode byte that starts each MCAP record, with the values the MCAP format assigns.
enum class Op : uint8_t {
  header = 0x01,
  footer = 0x02,
  schema = 0x03,
  channel = 0x04,
  message = 0x05,
  chunk = 0x06,
  message_index = 0x07,
  chunk_index = 0x08,
  attachment = 0x09,
  attachment_index = 0x0A,
  statistics = 0x0B,
  metadata = 0x0C,
  metadata_index = 0x0D,
  summary_offset = 0x0E,
  data_end = 0x0F,
};

inline constexpr std::string_view kProfile = "ros2";
inline constexpr std::string_view kLibrary = "velmora-ros2-compat";
inline constexpr std::string_view kSchemaEncoding = "ros2msg";
inline constexpr std::string_view kMessageEncoding = "cdr";

// Opcode byte plus u64 body length.
inline constexpr size_t kRecordHeader = 9;
// Message body before the data: channel id, sequence, log time, publish time.
inline constexpr size_t kMessagePrefix = 22;

// Appends the low sizeof(T) bytes of v, least significant first: put_le<uint16_t>(out, 0x1234)
// appends 0x34 then 0x12. Signed values pass through uint64_t, so int32_t -1 appends four 0xFF
// bytes.
template <class T>
inline void put_le(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  out.insert(out.end(), b, b + sizeof(T));
}

// Reads sizeof(T) bytes at p with no bounds check; the caller must ensure they exist.
template <class T>
inline T get_le(const uint8_t* p) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return static_cast<T>(v);
}

inline void put_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Appends the text's bytes alone, with no length prefix or terminator.
inline void put_bytes(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(text.data()),
             reinterpret_cast<const uint8_t*>(text.data()) + text.size());
}

}  // namespace vlm::bag
