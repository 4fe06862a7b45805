#include "bag/crc32.hpp"

// ISA-L folds the CRC with carry-less multiplication (PCLMULQDQ, VPCLMULQDQ where present), about
// ten times zlib's table-driven speed; its reflected IEEE CRC equals zlib's crc32, chaining included.
#include <isa-l/crc.h>
#include <zlib.h>

namespace vlm::bag {

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return crc;
  return ::crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  return static_cast<uint32_t>(::crc32_combine64(crc_a, crc_b, static_cast<z_off64_t>(length_b)));
}

}  // namespace vlm::bag
