// Small text helpers shared by the definition parsers and the file loaders.
#pragma once

#include <string>
#include <string_view>

namespace vlm::text_util {

// Trims Unicode white space (the White_Space property) from both ends / the end.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);
// A decimal floating-point text read in the C locale (out of range gives infinity or zero).
double parse_double(const std::string& text);
// The first n code points of a UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n);

}  // namespace vlm::text_util
