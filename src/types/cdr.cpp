#include "types/cdr.hpp"

#include "util/utf8.hpp"

namespace vlm::cdr {

std::string_view error_text(CdrError e) {
  switch (e) {
    case CdrError::end_of_buffer: return "unexpected end of CDR buffer";
    case CdrError::bad_header: return "invalid CDR encapsulation header";
    case CdrError::bad_text: return "string is not valid UTF-8";
    case CdrError::missing_terminator: return "string is missing its NUL terminator";
  }
  return "unexpected end of CDR buffer";
}

Result<std::string_view> Reader::read_string() {
  auto len = read_u32();
  if (!len) return std::unexpected(len.error());
  if (*len == 0) return std::unexpected(CdrError::missing_terminator);
  if (*len > remaining()) return std::unexpected(CdrError::end_of_buffer);
  const auto* p = reinterpret_cast<const char*>(data_.data() + pos_);
  if (p[*len - 1] != '\0') return std::unexpected(CdrError::missing_terminator);
  std::string_view text(p, *len - 1);
  if (!util::valid_utf8(text)) return std::unexpected(CdrError::bad_text);
  pos_ += *len;
  return text;
}

}  // namespace vlm::cdr
