// Parser of IDL interface files as ROS 2 writes them: nested modules, structures, constants,
// typedefs of fixed arrays, sequences, bounded strings and (ignored) annotations.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "types/model.hpp"
#include "types/msg_parser.hpp"

namespace vlm::idl {

// One pair per struct, in document order, each keeping the whole text as source.idl; errors always
// have line 0.
std::expected<ast::MessagePairs, parser::ParseError> parse_idl(std::string_view text);

// The text without // and /* */ comments and without #include lines (line feeds kept).
std::string strip_comments(std::string_view text);

}  // namespace vlm::idl
