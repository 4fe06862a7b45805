/*
 * Keeps each thread's last error text for vlm_last_error, checks text arguments coming in from C,
 * and copies returned texts onto the C heap. It also reports the library's version string and
 * interface version.
 */
#include "capi/error.hpp"

#include "velmora/velmora.h"

#include <cstdlib>
#include <cstring>

namespace vlm::capi {
namespace {

// A thread_local string gives each thread its own slot, so one thread's failure never overwrites
// another thread's message.
std::string& slot() {
  thread_local std::string text;
  return text;
}

}  // namespace

void set_error(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) text = "error";
  slot().assign(text);
}

void set_error(std::string_view function, std::string_view detail) {
  std::string text;
  text.reserve(function.size() + 2 + detail.size());
  text.append(function).append(": ").append(detail);
  set_error(text);
}

std::optional<std::string_view> text_arg(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view view(text);
  if (!valid_utf8(view)) return std::nullopt;
  return view;
}

char* return_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return nullptr;
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace vlm::capi

extern "C" {

const char* vlm_last_error(void) {
  // The pointer points into this thread's slot, so it stays valid only until the same thread
  // stores its next error.
  return vlm::capi::guard([] { return vlm::capi::slot().c_str(); });
}

// Releases texts made by return_text with the same allocator, free, that made them.
void vlm_string_free(char* text) { std::free(text); }

const char* vlm_version_string(void) { return "0.1.0"; }

int32_t vlm_abi_version(void) { return 2; }

}
