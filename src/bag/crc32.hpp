// CRC-32 of zlib (IEEE 802.3, reflected, initial and final value 0xFFFFFFFF), as MCAP uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vlm::bag {

// Continues a CRC: crc32_update(crc32_update(0, a), b) == crc32 of a followed by b.
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes);

inline uint32_t crc32(std::span<const uint8_t> bytes) { return crc32_update(0, bytes); }

// The CRC of a followed by b from the CRCs of both and the length of b.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

}  // namespace vlm::bag
