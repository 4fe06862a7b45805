/*
 * Builds compact JSON text for parameter values and for the list of parameter names, appending to
 * one output string. value_json writes the kind name from kind_name, then picks a writer by the
 * value's kind. Arrays go through the local array helper, with a scalar writer as the element
 * callback. Doubles go through format_double, which reshapes the scientific output of
 * std::to_chars into positional or exponential text.
 */
#include "param/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "util/json_write.hpp"

namespace vlm::param {

namespace {

// Writes [e0,e1,...] by calling element on each item in order; element must append to the same
// out, and an empty vector gives [].
template <class X, class F>
void array(std::string& out, const std::vector<X>& xs, F&& element) {
  out += '[';
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i != 0) out += ',';
    element(xs[i]);
  }
  out += ']';
}

}  // namespace

std::string format_double(double v) {
  if (!std::isfinite(v)) return "null";
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx
  char buf[64];
  // With scientific format and no precision, to_chars gives the shortest digits that read back as
  // v, e.g. 1234.5 becomes 1.2345e+03.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());

  const double mag = std::fabs(v);
  // Zero takes the positional branch even when negative: -0.0 gives -0e+00, so the sign is already
  // written, digits is 0 and exp is 0, giving -0.0.
  if (mag == 0 || (mag >= 1e-4 && mag < 1e16)) {
    if (exp >= 0) {
      const size_t int_len = static_cast<size_t>(exp) + 1;
      // The digits fit in the integer part, which is padded with zeros: 1e+02 gives digits 1 and
      // int_len 3, so 100.0.
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    } else {
      // A negative exponent puts -exp-1 zeros after the point: 1.5e-04 gives 0.00015.
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    }
    return out;
  }
  // The exponent is printed through to_string, so it has no plus sign or leading zeros: 1.5e-05
  // gives 1.5e-5.
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += std::to_string(exp);
  return out;
}

std::string value_json(const ParameterValue& value) {
  std::string out = "{\"type\":\"";
  out += kind_name(value.kind());
  out += "\",\"value\":";
  auto text = [&](const std::string& s) { util::json_escape(out, s); };
  auto boolean = [&](bool b) { out += b ? "true" : "false"; };
  auto number = [&](double d) { out += format_double(d); };
  auto integer = [&](auto i) { out += std::to_string(i); };
  switch (value.kind()) {
    case kBool: boolean(value.get<kBool>()); break;
    case kInteger: integer(value.get<kInteger>()); break;
    case kDouble: number(value.get<kDouble>()); break;
    case kString: text(value.get<kString>()); break;
    // Bytes are printed as decimal numbers from 0 to 255; bool-array bytes print true when
    // nonzero.
    case kByteArray: array(out, value.get<kByteArray>(), [&](uint8_t b) { integer(unsigned{b}); }); break;
    case kBoolArray: array(out, value.get<kBoolArray>(), [&](uint8_t b) { boolean(b != 0); }); break;
    case kIntegerArray: array(out, value.get<kIntegerArray>(), integer); break;
    case kDoubleArray: array(out, value.get<kDoubleArray>(), number); break;
    case kStringArray: array(out, value.get<kStringArray>(), text); break;
    // not_set, and any index outside the listed kinds, writes null.
    default: out += "null"; break;
  }
  out += '}';
  return out;
}

std::string names_json(const ParameterStore::Values& values) {
  std::string out = "[";
  bool first = true;
  for (const auto& [name, value] : values) {
    if (!first) out += ',';
    first = false;
    util::json_escape(out, name);
  }
  out += ']';
  return out;
}

}  // namespace vlm::param
