#include "types/cdr.hpp"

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

}  // namespace vlm::cdr
