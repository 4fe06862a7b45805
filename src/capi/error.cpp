#include "capi/error.hpp"

#include "velmora/velmora.h"

#include <cstdlib>
#include <cstring>

namespace vlm::capi {
namespace {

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

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // ASCII runs eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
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

void json_escape(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace vlm::capi

extern "C" {

const char* vlm_last_error(void) {
  return vlm::capi::guard([] { return vlm::capi::slot().c_str(); });
}

void vlm_string_free(char* text) { std::free(text); }

const char* vlm_version_string(void) { return "0.1.0"; }

int32_t vlm_abi_version(void) { return 2; }

}
