// A small JSON reader for the layout texts the tests compare against.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlm::msgs::fixture {

// Holds one parsed JSON value as a tagged record. Only the members that match kind carry meaning;
// the others keep their defaults, so a string value still has num 0 and an empty arr.
struct Json {
  enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
  bool b = false;
  double num = 0;
  std::string str;
  std::vector<Json> arr;
  // A vector of pairs rather than a map keeps the keys in text order and keeps repeated keys; find
  // returns the first entry with a given key.
  std::vector<std::pair<std::string, Json>> obj;  // in document order

  // Searches linearly and returns the first entry with the key. It returns nullptr when the key is
  // absent, and also on any non-object value, because obj is empty then.
  const Json* find(std::string_view key) const {
    for (const auto& [k, v] : obj)
      if (k == key) return &v;
    return nullptr;
  }
  // A missing key yields one shared static null value instead of failing, so lookups can be
  // chained: j["a"]["b"] with no "a" gives a null Json.
  const Json& operator[](std::string_view key) const {
    static const Json none;
    const Json* v = find(key);
    return v ? *v : none;
  }
  // The cast truncates toward zero, so num 3.9 gives 3.
  size_t as_size() const { return static_cast<size_t>(num); }
};

class JsonParser {
 public:
  // Parses one value, then allows only trailing whitespace. For "1 2", value() stops before the 2,
  // i_ is not text.size(), and the result is nullopt.
  static std::optional<Json> parse(std::string_view text) {
    JsonParser p(text);
    auto v = p.value();
    p.ws();
    if (!v || p.i_ != text.size()) return std::nullopt;
    return v;
  }

 private:
  explicit JsonParser(std::string_view t) : t_(t) {}
  void ws() {
    while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
  }
  // Skips whitespace before testing for c. On a mismatch the skipped whitespace stays consumed and
  // nothing else moves.
  bool eat(char c) {
    ws();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Returns nullopt when no opening quote follows the whitespace, or when the text ends before the
  // closing quote.
  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (i_ < t_.size() && t_[i_] != '"') {
      char c = t_[i_++];
      if (c == '\\' && i_ < t_.size()) {
        char e = t_[i_++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u': {
            if (i_ + 4 > t_.size()) return std::nullopt;
            unsigned cp = std::strtoul(std::string(t_.substr(i_, 4)).c_str(), nullptr, 16);
            i_ += 4;
            if (cp < 0x80) out += static_cast<char>(cp);
            else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
            else { out += static_cast<char>(0xE0 | (cp >> 12)); out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
            break;
          }
          // Any other escaped character, such as a quote, backslash or slash, is copied as it
          // stands.
          default: out += e;
        }
      } else {
        out += c;
      }
    }
    // The loop ended at the end of the text, so no closing quote was found.
    if (i_ >= t_.size()) return std::nullopt;
    ++i_;
    return out;
  }
  // Dispatches on the first non-space character. Each branch leaves i_ just past what it consumed,
  // so the caller can go on with eat() or ws().
  std::optional<Json> value() {
    ws();
    if (i_ >= t_.size()) return std::nullopt;
    Json j;
    char c = t_[i_];
    if (c == '{') {
      ++i_;
      j.kind = Json::Kind::object;
      if (eat('}')) return j;
      // Members are read for as long as a comma follows. A trailing comma before } makes string()
      // fail on the brace.
      do {
        auto k = string();
        if (!k || !eat(':')) return std::nullopt;
        auto v = value();
        if (!v) return std::nullopt;
        j.obj.emplace_back(std::move(*k), std::move(*v));
      } while (eat(','));
      if (!eat('}')) return std::nullopt;
    } else if (c == '[') {
      ++i_;
      j.kind = Json::Kind::array;
      if (eat(']')) return j;
      do {
        auto v = value();
        if (!v) return std::nullopt;
        j.arr.push_back(std::move(*v));
      } while (eat(','));
      if (!eat(']')) return std::nullopt;
    } else if (c == '"') {
      auto s = string();
      if (!s) return std::nullopt;
      j.kind = Json::Kind::string;
      j.str = std::move(*s);
    } else if (t_.substr(i_, 4) == "true" || t_.substr(i_, 5) == "false") {
      j.kind = Json::Kind::boolean;
      j.b = t_[i_] == 't';
      i_ += j.b ? 4 : 5;
    } else if (t_.substr(i_, 4) == "null") {
      i_ += 4;
    } else {
      // The copy gives strtod a terminated string of at most 32 characters. i_ advances by the
      // number of characters strtod used, and zero used means the text is no value at all.
      std::string tmp(t_.substr(i_, 32));
      char* end = nullptr;
      j.kind = Json::Kind::number;
      j.num = std::strtod(tmp.c_str(), &end);
      size_t used = static_cast<size_t>(end - tmp.c_str());
      if (used == 0) return std::nullopt;
      i_ += used;
    }
    return j;
  }

  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace vlm::msgs::fixture
