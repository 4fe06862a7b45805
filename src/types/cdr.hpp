// CDR byte-level writer and reader: a 4-byte encapsulation header, then a payload whose
// alignments count from its first byte.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/utf8.hpp"

namespace vlm::cdr {

enum class CdrError : uint8_t { end_of_buffer, bad_header, bad_text, missing_terminator };

std::string_view error_text(CdrError e);

template <class T>
using Result = std::expected<T, CdrError>;

inline constexpr size_t kOrigin = 4;

// Encapsulation identifiers (second header byte; the first is always 0).
inline constexpr uint8_t kCdrBe = 0x00;
inline constexpr uint8_t kCdrLe = 0x01;
inline constexpr uint8_t kCdr2Be = 0x06;
inline constexpr uint8_t kCdr2Le = 0x07;

template <class T>
T byteswap_value(T v) {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else {
    using U = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    U u;
    std::memcpy(&u, &v, sizeof u);
    u = std::byteswap(u);
    std::memcpy(&v, &u, sizeof u);
    return v;
  }
}

class Writer {
 public:
  // Starts a buffer with the header for the given byte order; cap8 aligns 8-byte values to 4.
  explicit Writer(bool little_endian = true, bool cap8 = false, size_t capacity = 64)
      : little_(little_endian), cap8_(cap8) {
    buf_.reserve(capacity);
    start();
  }
  // Reuses the storage of an existing buffer; its contents are discarded.
  Writer(std::vector<uint8_t>&& storage, bool little_endian = true, bool cap8 = false)
      : buf_(std::move(storage)), little_(little_endian), cap8_(cap8) {
    buf_.clear();
    start();
  }

  void align(size_t a) {
    size_t rel = buf_.size() - kOrigin;
    size_t pad = (a - rel % a) % a;
    buf_.insert(buf_.end(), pad, 0);
  }

  // Aligns as a primitive of `size` bytes (8-byte values capped at 4 when cap8 is set).
  void align_prim(size_t size) { align(size == 8 && cap8_ ? 4 : size); }

  template <class T>
  void write(T v) {
    align(sizeof(T) == 8 && cap8_ ? 4 : sizeof(T));
    if (little_ != (std::endian::native == std::endian::little)) v = byteswap_value(v);
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    buf_.insert(buf_.end(), p, p + sizeof(T));
  }

  void write_bool(bool v) { write<uint8_t>(v ? 1 : 0); }
  void write_u8(uint8_t v) { write(v); }
  void write_i8(int8_t v) { write(v); }
  void write_u16(uint16_t v) { write(v); }
  void write_i16(int16_t v) { write(v); }
  void write_u32(uint32_t v) { write(v); }
  void write_i32(int32_t v) { write(v); }
  void write_u64(uint64_t v) { write(v); }
  void write_i64(int64_t v) { write(v); }
  void write_f32(float v) { write(v); }
  void write_f64(double v) { write(v); }

  // Length (bytes + 1), the bytes, a zero byte.
  void write_string(std::string_view s) {
    write_u32(static_cast<uint32_t>(s.size() + 1));
    buf_.insert(buf_.end(), s.begin(), s.end());
    buf_.push_back(0);
  }

  // Appends raw bytes (elements of a primitive array already in the right order).
  void write_bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + n);
  }

  // n primitive elements of size `size` from memory in machine order, aligned as one element.
  void write_array(const void* data, size_t n, size_t size) {
    if (n == 0) return;
    align(size == 8 && cap8_ ? 4 : size);
    if (size == 1 || little_ == (std::endian::native == std::endian::little)) {
      write_bytes(data, n * size);
      return;
    }
    size_t at = buf_.size();
    buf_.resize(at + n * size);
    const auto* src = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i)
      for (size_t b = 0; b < size; ++b) buf_[at + i * size + b] = src[i * size + size - 1 - b];
  }

  size_t size() const { return buf_.size(); }
  const std::vector<uint8_t>& bytes() const { return buf_; }
  std::vector<uint8_t> take() { return std::move(buf_); }

 private:
  void start() {
    uint8_t id = little_ ? (cap8_ ? kCdr2Le : kCdrLe) : (cap8_ ? kCdr2Be : kCdrBe);
    buf_.insert(buf_.end(), {0, id, 0, 0});
  }
  std::vector<uint8_t> buf_;
  bool little_;
  bool cap8_;
};

// The Writer's rules over fixed caller memory instead of a growing buffer. With kWrite false
// nothing is written and only the length is counted (the exact encoded size, header included).
// With kWrite true the header and payload go into `out`; a write past its end writes nothing
// and marks the writer overflowed.
template <bool kWrite>
class BasicSpanWriter {
 public:
  explicit BasicSpanWriter(std::span<uint8_t> out = {}, bool little_endian = true, bool cap8 = false)
      : out_(out), little_(little_endian), cap8_(cap8) {
    uint8_t id = little_ ? (cap8_ ? kCdr2Le : kCdrLe) : (cap8_ ? kCdr2Be : kCdrBe);
    const uint8_t header[kOrigin] = {0, id, 0, 0};
    write_bytes(header, kOrigin);
  }

  // a is a power of two (as every alignment here).
  void align(size_t a) {
    size_t pad = (kOrigin - pos_) & (a - 1);
    if constexpr (kWrite)
      if (pad != 0 && room(pad)) std::memset(out_.data() + pos_, 0, pad);
    pos_ += pad;
  }

  void align_prim(size_t size) { align(size == 8 && cap8_ ? 4 : size); }

  // The padding and the value checked and written at once.
  template <class T>
  void write(T v) {
    const size_t a = sizeof(T) == 8 && cap8_ ? 4 : sizeof(T);
    const size_t pad = (kOrigin - pos_) & (a - 1);
    if constexpr (kWrite) {
      if (little_ != (std::endian::native == std::endian::little)) v = byteswap_value(v);
      if (room(pad + sizeof(T))) {
        uint8_t* at = out_.data() + pos_;
        for (size_t i = 0; i < pad; ++i) at[i] = 0;
        std::memcpy(at + pad, &v, sizeof(T));
      }
    }
    pos_ += pad + sizeof(T);
  }

  void write_bool(bool v) { write<uint8_t>(v ? 1 : 0); }
  void write_u8(uint8_t v) { write(v); }
  void write_u32(uint32_t v) { write(v); }

  void write_string(std::string_view s) {
    write_u32(static_cast<uint32_t>(s.size() + 1));
    write_bytes(s.data(), s.size());
    write_u8(0);
  }

  void write_bytes(const void* data, size_t n) {
    if constexpr (kWrite)
      if (room(n) && n != 0) std::memcpy(out_.data() + pos_, data, n);
    pos_ += n;
  }

  void write_array(const void* data, size_t n, size_t size) {
    if (n == 0) return;
    align(size == 8 && cap8_ ? 4 : size);
    if (size == 1 || little_ == (std::endian::native == std::endian::little)) {
      write_bytes(data, n * size);
      return;
    }
    if constexpr (kWrite) {
      if (room(n * size)) {
        const auto* src = static_cast<const uint8_t*>(data);
        uint8_t* dst = out_.data() + pos_;
        for (size_t i = 0; i < n; ++i)
          for (size_t b = 0; b < size; ++b) dst[i * size + b] = src[i * size + size - 1 - b];
      }
    }
    pos_ += n * size;
  }

  // Bytes written (or counted) so far, header included.
  size_t size() const { return pos_; }
  bool overflowed() const { return overflow_; }

 private:
  // True when n more bytes fit; marks the overflow otherwise.
  bool room(size_t n) {
    if (overflow_ || n > out_.size() - pos_) {
      overflow_ = true;
      return false;
    }
    return true;
  }

  std::span<uint8_t> out_;
  size_t pos_ = 0;
  bool little_;
  bool cap8_;
  bool overflow_ = false;
};

using SpanWriter = BasicSpanWriter<true>;
using SizeCounter = BasicSpanWriter<false>;

class Reader {
 public:
  // Checks the header: at least 4 bytes, first byte 0, second byte 0, 1, 6 or 7.
  static Result<Reader> open(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 0) return std::unexpected(CdrError::bad_header);
    uint8_t id = bytes[1];
    if (id != kCdrBe && id != kCdrLe && id != kCdr2Be && id != kCdr2Le)
      return std::unexpected(CdrError::bad_header);
    return Reader(bytes, id == kCdrLe || id == kCdr2Le, id == kCdr2Be || id == kCdr2Le);
  }

  Reader(std::span<const uint8_t> bytes, bool little_endian, bool cap8)
      : data_(bytes), pos_(kOrigin), little_(little_endian), cap8_(cap8) {}

  // Aligns to a (a power of two); fails when the padding runs past the end.
  Result<void> align(size_t a) {
    size_t next = pos_ + ((kOrigin - pos_) & (a - 1));
    if (next > data_.size()) return std::unexpected(CdrError::end_of_buffer);
    pos_ = next;
    return {};
  }

  // Aligns as a primitive of `size` bytes (8-byte values capped at 4 when cap8 is set).
  Result<void> align_prim(size_t size) { return align(size == 8 && cap8_ ? 4 : size); }

  template <class T>
  Result<T> read() {
    size_t a = sizeof(T) == 8 && cap8_ ? 4 : sizeof(T);
    size_t at = pos_ + ((kOrigin - pos_) & (a - 1));
    if (at > data_.size() || data_.size() - at < sizeof(T)) return std::unexpected(CdrError::end_of_buffer);
    T v;
    std::memcpy(&v, data_.data() + at, sizeof(T));
    if (little_ != (std::endian::native == std::endian::little)) v = byteswap_value(v);
    pos_ = at + sizeof(T);
    return v;
  }

  Result<bool> read_bool() {
    auto v = read<uint8_t>();
    if (!v) return std::unexpected(v.error());
    return *v != 0;
  }
  Result<uint8_t> read_u8() { return read<uint8_t>(); }
  Result<int8_t> read_i8() { return read<int8_t>(); }
  Result<uint16_t> read_u16() { return read<uint16_t>(); }
  Result<int16_t> read_i16() { return read<int16_t>(); }
  Result<uint32_t> read_u32() { return read<uint32_t>(); }
  Result<int32_t> read_i32() { return read<int32_t>(); }
  Result<uint64_t> read_u64() { return read<uint64_t>(); }
  Result<int64_t> read_i64() { return read<int64_t>(); }
  Result<float> read_f32() { return read<float>(); }
  Result<double> read_f64() { return read<double>(); }

  // A text: length L including the terminator, L - 1 bytes of valid UTF-8, a zero byte.
  // The view points into the input buffer (its terminator follows it there).
  [[gnu::always_inline]] Result<std::string_view> read_string() {
    const size_t at = (pos_ + 3) & ~size_t{3};  // the length word aligns to 4 (the origin is 4)
    if (at > data_.size() || data_.size() - at < 4) return std::unexpected(CdrError::end_of_buffer);
    uint32_t len;
    std::memcpy(&len, data_.data() + at, 4);
    if (little_ != (std::endian::native == std::endian::little)) len = std::byteswap(len);
    const size_t body = at + 4;
    if (len == 0) return std::unexpected(CdrError::missing_terminator);
    if (len > data_.size() - body) return std::unexpected(CdrError::end_of_buffer);
    const auto* p = reinterpret_cast<const char*>(data_.data() + body);
    if (p[len - 1] != '\0') return std::unexpected(CdrError::missing_terminator);
    std::string_view text(p, len - 1);
    if (!util::valid_utf8_fast(text)) return std::unexpected(CdrError::bad_text);
    pos_ = body + len;
    return text;
  }

  // n primitive elements of size `size` into memory in machine order, aligned as one element.
  Result<void> read_array(void* out, size_t n, size_t size) {
    if (n == 0) return {};
    if (auto r = align(size == 8 && cap8_ ? 4 : size); !r) return r;
    if (n > remaining() / size) return std::unexpected(CdrError::end_of_buffer);
    auto* dst = static_cast<uint8_t*>(out);
    const uint8_t* src = data_.data() + pos_;
    if (size == 1 || little_ == (std::endian::native == std::endian::little)) {
      std::memcpy(dst, src, n * size);
    } else {
      for (size_t i = 0; i < n; ++i)
        for (size_t b = 0; b < size; ++b) dst[i * size + b] = src[i * size + size - 1 - b];
    }
    pos_ += n * size;
    return {};
  }

  // read_array for values of S bytes: the bound check and the copy of a fixed count fold into a
  // few instructions.
  template <size_t S>
  [[gnu::always_inline]] Result<void> read_values(void* out, size_t n) {
    if (n == 0) return {};
    const size_t a = S == 8 && cap8_ ? 4 : S;
    const size_t at = pos_ + ((kOrigin - pos_) & (a - 1));
    if (at > data_.size() || n > (data_.size() - at) / S) return std::unexpected(CdrError::end_of_buffer);
    if (S == 1 || little_ == (std::endian::native == std::endian::little))
      std::memcpy(out, data_.data() + at, n * S);
    else
      swap_copy(out, data_.data() + at, n, S);
    pos_ = at + n * S;
    return {};
  }

  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool little_endian() const { return little_; }
  bool cap8() const { return cap8_; }

 private:
  // n values of `size` bytes each, byte order reversed.
  static void swap_copy(void* out, const uint8_t* src, size_t n, size_t size);

  std::span<const uint8_t> data_;
  size_t pos_;
  bool little_;
  bool cap8_;
};

}  // namespace vlm::cdr
