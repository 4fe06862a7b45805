// Builds and walks MCAP bytes by hand, for tests of the writer and of the reader on foreign files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vlm::bag::testing {

using Bytes = std::vector<uint8_t>;

// The bytes written before the first record and after the last; the reader tests refuse files that
// do not start with them.
inline const Bytes kMagic = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};

// Appends little-endian fields to b; every method returns *this, so a record body is built in one
// chained expression and then taken as .b.
struct B {
  Bytes b;
  template <class T>
  B& le(T v) {
    // Casting through uint64_t lets one shift loop serve every width: a u16 of 0x1234 appends 0x34
    // then 0x12.
    for (size_t i = 0; i < sizeof(T); ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return *this;
  }
  B& u8(uint8_t v) { return le(v); }
  B& u16(uint16_t v) { return le(v); }
  B& u32(uint32_t v) { return le(v); }
  B& u64(uint64_t v) { return le(v); }
  B& raw(std::span<const uint8_t> v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  B& raw(std::string_view v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  // Texts carry a u32 byte-count prefix, so str("ros2") appends 4, 0, 0, 0 and then the four
  // characters.
  B& str(std::string_view v) { return u32(static_cast<uint32_t>(v.size())).raw(v); }
  B& bytes32(std::span<const uint8_t> v) { return u32(static_cast<uint32_t>(v.size())).raw(v); }
  B& bytes64(std::span<const uint8_t> v) { return u64(v.size()).raw(v); }
};

// Every record is an opcode, a u64 body length and the body: a 4-byte body gives 13 bytes in all,
// behind the 9-byte header that the walkers below assume.
inline Bytes record(uint8_t op, const Bytes& body) { return B{}.u8(op).u64(body.size()).raw(body).b; }

inline Bytes header_rec(std::string_view profile = "ros2", std::string_view library = "velmora-ros2-compat") {
  return record(0x01, B{}.str(profile).str(library).b);
}
inline Bytes schema_rec(uint16_t id, std::string_view name, std::string_view enc = "ros2msg",
                        std::string_view data = "") {
  // The schema data goes in as a u32 length and its bytes, the same as str writes.
  return record(0x03, B{}.u16(id).str(name).str(enc).u32(data.size()).raw(data).b);
}
inline Bytes channel_rec(uint16_t id, uint16_t schema, std::string_view topic, std::string_view enc = "cdr",
                         std::vector<std::pair<std::string, std::string>> meta = {}) {
  // Metadata pairs go in as consecutive key and value texts; bytes32 then prefixes their total
  // byte length, not the pair count.
  B m;
  for (auto& [k, v] : meta) m.str(k).str(v);
  return record(0x04, B{}.u16(id).u16(schema).str(topic).str(enc).bytes32(m.b).b);
}
inline Bytes message_rec(uint16_t channel, uint32_t seq, uint64_t log, uint64_t pub, const Bytes& data) {
  return record(0x05, B{}.u16(channel).u32(seq).u64(log).u64(pub).raw(data).b);
}
inline Bytes chunk_rec(uint64_t start, uint64_t end, uint64_t usize, std::string_view compression,
                       const Bytes& payload, uint32_t crc = 0) {
  // The CRC defaults to 0, and the reader tests read such chunks without a CRC error.
  return record(0x06, B{}.u64(start).u64(end).u64(usize).u32(crc).str(compression).bytes64(payload).b);
}

// CRC-32 of zlib, bit by bit.
inline uint32_t crc32_of(std::span<const uint8_t> bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    c ^= b;
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for odd c, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}
// The Data End CRC is left at 0.
inline Bytes data_end_rec() { return record(0x0F, B{}.u32(0).b); }
inline Bytes footer_rec(uint64_t summary_start = 0, uint64_t summary_offset_start = 0) {
  // Both summary offsets default to 0, and the summary CRC is always written as 0.
  return record(0x02, B{}.u64(summary_start).u64(summary_offset_start).u32(0).b);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A CDR message: little-endian header and the given body.
inline Bytes cdr(std::initializer_list<uint8_t> body) {
  Bytes out = {0x00, 0x01, 0x00, 0x00};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Rec {
  uint8_t op;
  Bytes body;
};

// The records between the magics (or up to the end); stops at the first incomplete record.
inline std::vector<Rec> records_of(std::span<const uint8_t> bytes, size_t from = 0) {
  std::vector<Rec> out;
  size_t pos = from;
  // The pos <= size test keeps size - pos from wrapping when from lies past the end; the 9 bytes
  // are the opcode and the length.
  while (pos <= bytes.size() && bytes.size() - pos >= 9) {
    uint64_t len = 0;
    for (int i = 0; i < 8; ++i) len |= uint64_t{bytes[pos + 1 + i]} << (8 * i);
    // Comparing len with the bytes left, rather than pos + 9 + len with the size, keeps a huge
    // length from overflowing; such a record ends the walk.
    if (len > bytes.size() - pos - 9) break;
    out.push_back({bytes[pos], Bytes(bytes.begin() + pos + 9, bytes.begin() + pos + 9 + len)});
    pos += 9 + len;
  }
  return out;
}

template <class T>
T get(const Bytes& b, size_t at) {
  uint64_t v = 0;
  // b.at throws std::out_of_range when the field runs past the end, instead of reading outside the
  // vector.
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{b.at(at + i)} << (8 * i);
  return static_cast<T>(v);
}

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory under the system temp dir, removed with the object.
struct TempDir {
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vlm-bag-XXXXXX").string();
    // mkdtemp replaces the XXXXXX of tmpl in place, so on success tmpl holds the created
    // directory.
    path = mkdtemp(tmpl.data()) ? tmpl : std::string("/tmp");
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
  }
  std::string file(std::string_view name) const { return path + "/" + std::string(name); }
  std::string path;
};

}  // namespace vlm::bag::testing
