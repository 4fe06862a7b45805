// Writing JSON text by hand: string literals.
#pragma once

#include <string>
#include <string_view>

namespace vlm::util {

// Appends the text as one JSON string literal: quotes, backslashes and control characters escaped,
// malformed UTF-8 bytes written as U+FFFD, so the result is always valid UTF-8.
void json_escape(std::string& out, std::string_view text);

}  // namespace vlm::util
