// The library's one UTF-8 routine: strict decoding (no overlongs, surrogates or code points above U+10FFFF).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlm::util {

// Decodes the code point starting at s[i]; returns its byte length, 0 when the sequence is malformed.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp);

// True when the whole text is well-formed UTF-8 (ASCII runs are checked eight bytes at a time).
bool valid_utf8(std::string_view s);

// Appends the UTF-8 form of a code point (U+FFFD for one that has none).
void append_utf8(std::string& out, char32_t cp);

// Appends the character starting at s[i] (a malformed byte as U+FFFD); returns the bytes it consumed.
size_t append_char_or_replacement(std::string& out, std::string_view s, size_t i);

// The text with every malformed byte replaced by U+FFFD; valid text comes back unchanged.
std::string sanitize_utf8(std::string_view s);

}  // namespace vlm::util
