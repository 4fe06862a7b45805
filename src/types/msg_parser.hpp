// Parser of message, service and action definition texts into the definition model.
// Pure text processing: no files, no reference lookup.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "types/model.hpp"

namespace vlm::parser {

// line is 1-based over the whole text (0 for whole-text errors); content is the line without
// its comment, trimmed.
struct ParseError {
  size_t line = 0;
  std::string message;
  std::string content;

  // "parse error on line {line}: {message} (in `{content}`)"
  std::string text() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

template <class T>
using ParseResult = std::expected<T, ParseError>;

// Each spec keeps its text as source.msg (the part of a service or action: its own lines).
ParseResult<ast::MessageSpec> parse_message(std::string_view text);
ParseResult<ast::ServiceSpec> parse_service(std::string_view text);
ParseResult<ast::ActionSpec> parse_action(std::string_view text);

// (line number, full line text); views into the text given to split_sections.
using NumberedLine = std::pair<size_t, std::string_view>;
using Section = std::vector<NumberedLine>;

// Sections separated by lines whose content is exactly "---" (the separators belong to none).
std::vector<Section> split_sections(std::string_view text);
ParseResult<ast::MessageSpec> parse_numbered_lines(std::span<const NumberedLine> lines);

using LineItem = std::variant<ast::Field, ast::Constant>;
struct LineItemParsed {
  LineItem item;
  std::string_view rest;  // unparsed text after the item
};
// One comment-free, trimmed, non-empty line. On failure: the input left at the failure point.
std::expected<LineItemParsed, std::string_view> line_item(std::string_view line);

// The line up to its first '#' outside quotes.
std::string_view strip_comment(std::string_view line);
// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);
// The lines of a text: split at LF, a CR before the LF dropped, no empty last line after a final terminator.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace vlm::parser
