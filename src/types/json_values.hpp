// Two ways of reading JSON values behind one interface, for a reader written once:
//  - DomValues: a parsed RapidJSON document (random access, exact error offsets);
//  - StreamValues: simdjson On Demand, which reads each value as it is asked for, in order.
// Both tell int64, uint64 and double numbers apart the same way. A StreamValues accessor returns
// false on any malformed part; the reader then fails, and the caller reads the text again with
// RapidJSON for the exact error.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <rapidjson/document.h>
#include <simdjson.h>

namespace vlm::json_values {

enum class Kind : uint8_t { null, boolean, number, string, object, array };

inline std::string_view kind_text(Kind k) {
  static constexpr std::string_view texts[] = {"null", "a bool", "a number", "a string", "an object", "an array"};
  return texts[static_cast<size_t>(k)];
}

struct Number {
  enum class Type : uint8_t { i64, u64, f64 } type = Type::f64;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;

  std::string text() const {
    if (type == Type::i64) return std::to_string(i);
    if (type == Type::u64) return std::to_string(u);
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, static_cast<size_t>(r.ptr - buf));
  }
};

using Result = std::expected<void, std::string>;

// What StreamValues' reader returns: its failures are read again by RapidJSON, so they carry no
// text, and success costs a bool.
class Outcome {
 public:
  Outcome() = default;
  Outcome(const std::unexpected<std::string>&) : ok_(false) {}  // NOLINT: texts are dropped
  static Outcome failure() { return Outcome(false); }
  explicit operator bool() const { return ok_; }

 private:
  explicit Outcome(bool ok) : ok_(ok) {}
  bool ok_ = true;
};

// The first eight bytes of `name"` (fewer for shorter names) as one word, to compare a key in
// padded JSON text against with one load.
struct KeyProbe {
  KeyProbe() = default;
  explicit KeyProbe(std::string_view name) {
    char bytes[8] = {}, ones[8] = {};
    for (size_t i = 0; i < std::min<size_t>(name.size() + 1, 8); ++i) {
      bytes[i] = i < name.size() ? name[i] : '"';
      ones[i] = static_cast<char>(0xFF);
    }
    std::memcpy(&word, bytes, 8);  // in the byte order of the loads that compare with it
    std::memcpy(&mask, ones, 8);
  }
  uint64_t word = 0, mask = 0;
};

struct DomValues {
  using Value = const rapidjson::Value&;
  using Result = json_values::Result;
  static constexpr bool kPaths = true;  // failures name the path

  static Kind kind(Value v) {
    if (v.IsNull()) return Kind::null;
    if (v.IsBool()) return Kind::boolean;
    if (v.IsNumber()) return Kind::number;
    if (v.IsString()) return Kind::string;
    return v.IsObject() ? Kind::object : Kind::array;
  }
  static bool boolean(Value v, bool& out) {
    out = v.GetBool();
    return true;
  }
  static bool string(Value v, std::string_view& out) {
    out = {v.GetString(), v.GetStringLength()};
    return true;
  }
  // False for a value that is not a number.
  static bool number(Value v, Number& out) {
    if (!v.IsNumber()) return false;
    if (v.IsInt64()) out = {Number::Type::i64, v.GetInt64()};
    else if (v.IsUint64()) out = {Number::Type::u64, 0, v.GetUint64()};
    else out = {Number::Type::f64, 0, 0, v.GetDouble()};
    return true;
  }
  // Any number as a double; false for a value that is not a number.
  static bool real(Value v, double& out) {
    if (!v.IsNumber()) return false;
    out = v.GetDouble();
    return true;
  }
  // sized(n) once, then f(index, value) for each element in order, stopping at the first failure.
  template <class S, class F>
  static Result array(Value v, S&& sized, F&& f) {
    if (auto r = sized(size_t{v.Size()}); !r) return r;
    for (rapidjson::SizeType j = 0; j < v.Size(); ++j)
      if (auto r = f(size_t{j}, v[j]); !r) return r;
    return {};
  }
  // f(key, value) for each member in order, stopping at the first failure.
  using Key = std::string_view;
  template <class Field>
  static bool key_is(Key key, const Field& f) {
    return key == f.name;
  }
  static std::string_view key_text(Key key) { return key; }
  template <class F>
  static Result members(Value v, F&& f) {
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it)
      if (auto r = f(Key(it->name.GetString(), it->name.GetStringLength()), it->value); !r) return r;
    return {};
  }
};

struct StreamValues {
  using Value = simdjson::ondemand::value&;
  using Result = Outcome;
  static constexpr bool kPaths = false;  // failures are read again by DomValues

  static Outcome malformed() { return Outcome::failure(); }

  static Kind kind(Value v) {
    simdjson::ondemand::json_type t;
    if (v.type().get(t)) return Kind::null;  // refused as null is everywhere
    switch (t) {
      case simdjson::ondemand::json_type::object: return Kind::object;
      case simdjson::ondemand::json_type::array: return Kind::array;
      case simdjson::ondemand::json_type::number: return Kind::number;
      case simdjson::ondemand::json_type::string: return Kind::string;
      case simdjson::ondemand::json_type::boolean: return Kind::boolean;
      default: return Kind::null;
    }
  }
  static bool boolean(Value v, bool& out) { return !v.get_bool().get(out); }
  static bool string(Value v, std::string_view& out) { return !v.get_string().get(out); }
  // Tried as int64, uint64, then double, which is how RapidJSON tells them apart. (get_number of
  // simdjson 3.0 reads a fraction after 19 or more integer digits as 0; the typed getters do not.)
  static bool number(Value v, Number& out) {
    if (!v.get_int64().get(out.i)) {
      out.type = Number::Type::i64;
    } else if (!v.get_uint64().get(out.u)) {
      out.type = Number::Type::u64;
    } else {
      out.type = Number::Type::f64;
      return real(v, out.d);
    }
    return true;
  }
  [[gnu::always_inline]] static bool real(Value v, double& out) {
    const std::string_view token = v.raw_json_token();
    if (long_mantissa(token) || v.get_double().get(out)) return false;
    if (std::fabs(out) < std::numeric_limits<double>::min()) {
      // Below the normal range RapidJSON rounds its own way (1509994992e-333 to the smallest
      // subnormal): such numbers are left to it.
      if (out != 0) return false;
      for (char c : token) {  // a zero that is not written as one (1e-400) rounded down
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return false;
      }
      // RapidJSON reads -0 as the integer 0: +0.0 as a double. A -0.0 with a fraction or an
      // exponent stays negative.
      if (std::signbit(out) && token.find_first_of(".eE") == std::string_view::npos) out = 0;
    }
    return true;
  }
  // simdjson 3.0 misreads some numbers of more than 19 digits (0.2138111111111111111111 as 4.3e-07,
  // 123816205373999999999 one step off): those are left to RapidJSON.
  static bool long_mantissa(std::string_view token) {
    if (token.size() <= 19) return false;
    size_t digits = 0;
    for (char c : token) {
      if (c == 'e' || c == 'E') break;
      digits += c >= '0' && c <= '9';
    }
    return digits > 19;
  }
  template <class S, class F>
  static Result array(Value v, S&& sized, F&& f) {
    simdjson::ondemand::array a;
    size_t n = 0;
    if (v.get_array().get(a) || a.count_elements().get(n)) return malformed();
    if (auto r = sized(n); !r) return r;
    size_t j = 0;
    for (auto item : a) {
      simdjson::ondemand::value e;
      if (item.get(e)) return malformed();
      if (auto r = f(j++, e); !r) return r;
    }
    return {};
  }
  // Keys are compared as they stand in the text: a key written with escapes matches no name, so
  // the text is read again by RapidJSON. Failure texts of this reader are never shown.
  using Key = simdjson::ondemand::raw_json_string;
  // The text is padded, so eight bytes can be read at any key. A longer name is then compared by
  // simdjson, which stops at the key's end where the name reaches past the padding.
  template <class Field>
  static bool key_is(Key key, const Field& f) {
    uint64_t head;
    std::memcpy(&head, key.raw(), sizeof head);
    if ((head & f.probe.mask) != f.probe.word) return false;
    return f.name.size() < 8 || key.unsafe_is_equal(f.name);
  }
  template <class F>
  static Result members(Value v, F&& f) {
    simdjson::ondemand::object o;
    if (v.get_object().get(o)) return malformed();
    for (auto item : o) {
      simdjson::ondemand::field field;
      if (std::move(item).get(field)) return malformed();
      if (auto r = f(field.key(), field.value()); !r) return r;
    }
    return {};
  }
};

}  // namespace vlm::json_values
