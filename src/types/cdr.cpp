/*
 * Provides the text for each CDR error and the byte-reversing copy that Reader uses when the
 * buffer's byte order differs from the machine's.
 */
#include "types/cdr.hpp"

namespace vlm::cdr {

std::string_view error_text(CdrError e) {
  switch (e) {
    case CdrError::end_of_buffer: return "unexpected end of CDR buffer";
    case CdrError::bad_header: return "invalid CDR encapsulation header";
    case CdrError::bad_text: return "string is not valid UTF-8";
    case CdrError::missing_terminator: return "string is missing its NUL terminator";
  }
  // Reached only for a value outside the enumerators.
  return "unexpected end of CDR buffer";
}

void Reader::swap_copy(void* out, const uint8_t* src, size_t n, size_t size) {
  auto* dst = static_cast<uint8_t*>(out);
  for (size_t i = 0; i < n; ++i)
    for (size_t b = 0; b < size; ++b) dst[i * size + b] = src[i * size + size - 1 - b];
}

}  // namespace vlm::cdr
