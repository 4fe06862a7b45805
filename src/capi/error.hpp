// Error slot, text arguments, returned texts and JSON escaping shared by every exported function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_write.hpp"
#include "util/utf8.hpp"

namespace vlm::capi {

// Status codes of the C interface.
inline constexpr int32_t kDelivered = 1;
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = -1;
inline constexpr int32_t kTypeMismatch = -5;
inline constexpr int32_t kEncodeFailed = -6;
inline constexpr int32_t kDecodeFailed = -7;
inline constexpr int32_t kTokenNotPending = -8;

// Stores the text in the calling thread's error slot ("error" if it holds a NUL byte).
void set_error(std::string_view text);

// Stores "{function}: {detail}".
void set_error(std::string_view function, std::string_view detail);

// A NUL-terminated UTF-8 argument; nullopt for a null pointer or invalid UTF-8.
std::optional<std::string_view> text_arg(const char* text);

using util::valid_utf8;

// A copy of the text on the C heap for the caller, released with vlm_string_free; null if it holds a NUL.
char* return_text(std::string_view text);

// Runs the body of an exported function. An exception never crosses into C: one that escapes
// here is a broken invariant and ends the process.
template <class F>
auto guard(F&& body) noexcept -> decltype(body()) {
  return body();
}

using util::json_escape;

}  // namespace vlm::capi
