/*
 * Strict UTF-8 decoding and encoding. decode_utf8 checks one sequence; validation, sanitizing and
 * the per-character append all build on it, first skipping ASCII runs eight bytes at a time.
 * Malformed input never stops processing: the append and sanitize paths replace one bad lead byte
 * with U+FFFD and resume at the next byte.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vlm::util {

size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c0 = b(i);
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  }
  size_t len;
  char32_t min;
  // Lead bytes 0xC0 and 0xC1 can only start overlong two-byte forms, 0x80 to 0xBF are continuation
  // bytes, and 0xF5 and above exceed U+10FFFF. All of them fall through to the malformed branch.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed, and is never read past the end.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800. F4 90 80 80 passes the
  // lead-byte test but decodes to 0x110000 and is rejected here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

namespace {

// Index of the first byte at or after i that is not ASCII (s.size() if none).
size_t skip_ascii(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i + 8 <= s.size()) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    // Any byte with its top bit set stops the word loop; the byte loop below then finds which one
    // it is.
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < s.size() && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (size_t i = skip_ascii(s, 0); i < s.size(); i = skip_ascii(s, i)) {
    char32_t cp;
    const size_t n = decode_utf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  // Values with no UTF-8 form are written as U+FFFD, the three bytes EF BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t append_char_or_replacement(std::string& out, std::string_view s, size_t i) {
  char32_t cp;
  const size_t n = decode_utf8(s, i, cp);
  // Only the bad lead byte is consumed, so a valid sequence after it survives: C3 41 becomes
  // U+FFFD followed by 'A'.
  if (n == 0) {
    append_utf8(out, 0xFFFD);
    return 1;
  }
  out.append(s.substr(i, n));
  return n;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Copies each ASCII run in one append before handling the non-ASCII character that ends it.
    const size_t ascii_end = skip_ascii(s, i);
    out.append(s.substr(i, ascii_end - i));
    i = ascii_end;
    if (i >= s.size()) break;
    i += append_char_or_replacement(out, s, i);
  }
  return out;
}

}  // namespace vlm::util
