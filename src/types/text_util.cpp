/*
 * Trims Unicode white space, reads doubles in the C locale and cuts UTF-8 text after a number of
 * code points. The trimmers and first_chars return subviews of their input rather than copies.
 */
#include "types/text_util.hpp"

#include "util/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <locale.h>

namespace vlm::text_util {
namespace {

bool is_space_cp(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The byte length of a white-space code point starting at i, or 0 when the code point is not white
// space or does not decode.
size_t space_prefix(std::string_view s, size_t i) {
  char32_t cp;
  size_t n = util::decode_utf8(s, i, cp);
  return n && is_space_cp(cp) ? n : 0;
}

}  // namespace

// Steps back over at most three continuation bytes to find where the last code point starts. If
// decoding from there does not reach exactly the end, as with a malformed tail, trimming stops.
// Example: "ab" plus U+3000 (E3 80 80) starts at E3, decodes 3 bytes and is trimmed to "ab".
std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    size_t n = util::decode_utf8(s, start, cp);
    if (n != s.size() - start || !is_space_cp(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    size_t n = space_prefix(s, 0);
    if (!n) break;
    s.remove_prefix(n);
  }
  return trim_end(s);
}

double parse_double(const std::string& text) {
  // Created once on first call and reused, so the result ignores the process locale: "1.5" reads
  // as 1.5 even where the decimal separator is a comma. Text that does not parse gives 0.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Each round skips one lead byte and its continuation bytes. Example: "héllo" with n = 2 gives
// "hé", three bytes; an n beyond the code-point count returns the whole text.
std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  while (n > 0 && i < s.size()) {
    ++i;
    while (i < s.size() && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return s.substr(0, i);
}

}  // namespace vlm::text_util
