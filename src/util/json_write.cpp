#include "util/json_write.hpp"

#include <array>
#include <cstring>

#include "util/utf8.hpp"

namespace vlm::util {

namespace {

constexpr auto kStandsForItself = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

bool stands_for_itself(unsigned char c) { return kStandsForItself[c]; }

size_t plain_run(std::string_view text, size_t i) {
  while (i < text.size() && stands_for_itself(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

}  // namespace

void json_escape(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain = plain_run(text, 0);
  if (plain == text.size()) {  // the common case, in one piece
    // (The size handed to the callback may exceed the one asked for: libstdc++ 12 passes the
    // grown capacity.)
    const size_t size = out.size() + text.size() + 2;
    out.resize_and_overwrite(size, [&](char* p, size_t) {
      p[size - text.size() - 2] = '"';
      if (!text.empty()) std::memcpy(p + size - text.size() - 1, text.data(), text.size());
      p[size - 1] = '"';
      return size;
    });
    return;
  }
  out.push_back('"');
  // Runs of characters that stand for themselves go out in one piece, each up to `plain`.
  for (size_t i = 0;; plain = plain_run(text, i)) {
    if (plain != i) {
      out.append(text.data() + i, plain - i);
      i = plain;
    }
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      i += append_char_or_replacement(out, text, i);
      continue;
    }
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
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

}  // namespace vlm::util
