// The library's one UTF-8 routine: strict decoding (no overlongs, surrogates or code points above U+10FFFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vlm::util {

// Decodes the code point starting at s[i]; returns its byte length, 0 when the sequence is malformed.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp);

// True when the whole text is well-formed UTF-8 (ASCII runs are checked eight bytes at a time).
bool valid_utf8(std::string_view s);

// True when every byte is below 0x80: eight bytes at a time, the tail and short texts by
// overlapping loads.
inline bool is_ascii(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  if (n >= 8) {
    uint64_t acc = 0, w;
    for (size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      acc |= w;
    }
    std::memcpy(&w, p + n - 8, 8);
    return ((acc | w) & 0x8080808080808080ull) == 0;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return ((a | b) & 0x80808080u) == 0;
  }
  if (n == 0) return true;
  return ((p[0] | p[n / 2] | p[n - 1]) & 0x80) == 0;
}

// valid_utf8 with the ASCII case checked inline.
inline bool valid_utf8_fast(std::string_view s) { return is_ascii(s) || valid_utf8(s); }

// Appends the UTF-8 form of a code point (U+FFFD for one that has none).
void append_utf8(std::string& out, char32_t cp);

// Appends the character starting at s[i] (a malformed byte as U+FFFD); returns the bytes it consumed.
size_t append_char_or_replacement(std::string& out, std::string_view s, size_t i);

// The text with every malformed byte replaced by U+FFFD; valid text comes back unchanged.
std::string sanitize_utf8(std::string_view s);

}  // namespace vlm::util
