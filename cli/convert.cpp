/*
 * Converts between three text forms built around rapidjson values. yaml_to_json parses with
 * yaml-cpp and maps each node to JSON, typing plain scalars by pattern. to_ros_yaml walks a value
 * back out through emit_map, emit_seq and emit_item, while scalar_text and needs_quotes decide
 * where quotes go. python_repr prints the same values in a repr-like form, select_field follows a
 * dotted path, and split_definition cuts a joined definition text into one section per type;
 * errors surface as ConvertError.
 */
#include "convert.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <regex>

namespace vcli {
namespace {

using rapidjson::Value;
using Alloc = rapidjson::Document::AllocatorType;

// The four null spellings accepted for unquoted scalars; anything else falls through to the bool,
// number and string tests.
bool is_null_word(const std::string& s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

Value scalar_to_json(const YAML::Node& node, Alloc& alloc) {
  const std::string& s = node.Scalar();
  Value v;
  // Checked before the pattern tests, so a quoted "42" or 'null' keeps its text.
  if (node.Tag() == "!") {  // quoted: always a string
    v.SetString(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), alloc);
    return v;
  }
  // Static, so each pattern is compiled once per process.
  static const std::regex kInt(R"([-+]?[0-9]+)");
  // Matches ".5", "5.", "1e3" and "-2.5E-1"; ".inf" and ".nan" do not match and stay strings.
  static const std::regex kFloat(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  if (is_null_word(s)) return v;
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  // Tries int64, then uint64, then double: "18446744073709551615" overflows int64 but fits uint64,
  // and one more digit falls through to strtod.
  if (std::regex_match(s, kInt)) {
    // Skips a leading '+', which from_chars does not accept.
    const char* first = s.c_str() + (s[0] == '+' ? 1 : 0);
    const char* last = s.c_str() + s.size();
    int64_t i = 0;
    if (std::from_chars(first, last, i).ec == std::errc{}) return Value(i);
    uint64_t u = 0;
    if (std::from_chars(first, last, u).ec == std::errc{}) return Value(u);
    return Value(std::strtod(s.c_str(), nullptr));
  }
  if (std::regex_match(s, kFloat)) return Value(std::strtod(s.c_str(), nullptr));
  // Everything unmatched, such as "abc" or "1.2.3", stays a string.
  v.SetString(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), alloc);
  return v;
}

Value node_to_json(const YAML::Node& node, Alloc& alloc) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      Value obj(rapidjson::kObjectType);
      for (const auto& kv : node) {
        // Only scalar keys can become JSON member names; a key like [a, b] is refused.
        if (!kv.first.IsScalar()) throw ConvertError("malformed YAML values: keys must be plain names");
        const std::string& k = kv.first.Scalar();
        obj.AddMember(Value(k.c_str(), static_cast<rapidjson::SizeType>(k.size()), alloc),
                      node_to_json(kv.second, alloc), alloc);
      }
      return obj;
    }
    case YAML::NodeType::Sequence: {
      Value arr(rapidjson::kArrayType);
      for (const auto& item : node) arr.PushBack(node_to_json(item, alloc), alloc);
      return arr;
    }
    case YAML::NodeType::Scalar:
      return scalar_to_json(node, alloc);
    default:
      // Null and undefined nodes become JSON null.
      return Value();
  }
}

// Whether a string must be quoted to read back as the same string (a close reading of PyYAML's choice).
bool needs_quotes(const std::string& s) {
  // An empty string must be quoted, or it would read back as null.
  if (s.empty()) return true;
  static const std::string kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s[0]) != std::string::npos) {
    // "-x", "?x" and ":x" are plain when followed by a non-space; "/" and friends never start an indicator.
    if (!((s[0] == '-' || s[0] == '?' || s[0] == ':') && s.size() > 1 && s[1] != ' ')) return true;
  }
  // Leading or trailing spaces would be lost on read-back.
  if (s.front() == ' ' || s.back() == ' ') return true;
  // ": " would start a mapping and " #" a comment, and a trailing ':' would read as a key.
  if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos || s.back() == ':') return true;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  // Words and numerals that a YAML reader would take as null, bool, number, hex, octal, inf or
  // nan; "yes", "1_000" and "0x1F" are quoted so they read back as strings.
  static const std::regex kSpecial(
      R"(~|null|Null|NULL|true|True|TRUE|false|False|FALSE|yes|Yes|YES|no|No|NO|on|On|ON|off|Off|OFF|y|Y|n|N|)"
      R"([-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?|0x[0-9a-fA-F_]+|0o?[0-7_]+|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  return std::regex_match(s, kSpecial);
}

// Single-quote style doubles an inner quote: it's becomes 'it''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Starts from to_chars' shortest round-trip text: 1.0 gives "1" and gains ".0", 1e+20 keeps its
// exponent, and infinities and NaN take YAML's .inf and .nan spellings.
std::string float_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s == "inf") return ".inf";
  if (s == "-inf") return "-.inf";
  if (s == "nan" || s == "-nan") return ".nan";
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Empty objects and arrays print inline as {} or [] rather than as blocks.
bool is_empty_container(const Value& v) {
  return (v.IsObject() && v.MemberCount() == 0) || (v.IsArray() && v.Empty());
}

std::string pad(int n) { return std::string(static_cast<size_t>(n), ' '); }

void emit_map(const Value& obj, int indent, bool no_arr, std::string& out);
void emit_seq(const Value& arr, int indent, bool no_arr, std::string& out);

// A nested block whose first line starts after "- " at indent: rendered at indent+2, then the first
// line's padding becomes the dash.
void emit_item(const Value& v, int indent, bool no_arr, std::string& out) {
  // Scalars fit directly on the dash line.
  if (!v.IsObject() && !v.IsArray()) {
    out += pad(indent) + "- " + scalar_text(v) + "\n";
    return;
  }
  if (is_empty_container(v)) {
    out += pad(indent) + "- " + (v.IsObject() ? "{}" : "[]") + "\n";
    return;
  }
  std::string block;
  if (v.IsObject())
    emit_map(v, indent + 2, no_arr, block);
  else
    emit_seq(v, indent + 2, no_arr, block);
  // At indent 0, {x: 1, y: 2} renders as "  x: 1\n  y: 2\n"; its first two spaces become "- ",
  // giving "- x: 1\n  y: 2\n". For [[1, 2]] the same step gives "- - 1\n  - 2\n".
  block.replace(0, static_cast<size_t>(indent + 2), pad(indent) + "- ");
  out += block;
}

void emit_seq(const Value& arr, int indent, bool no_arr, std::string& out) {
  for (const auto& item : arr.GetArray()) emit_item(item, indent, no_arr, out);
}

void emit_map(const Value& obj, int indent, bool no_arr, std::string& out) {
  for (const auto& m : obj.GetObject()) {
    out += pad(indent);
    out.append(m.name.GetString(), m.name.GetStringLength());
    const Value& v = m.value;
    // With no_arr every sequence, empty ones included, prints as its quoted length, e.g. "points:
    // '<sequence length: 3>'".
    if (v.IsArray() && no_arr) {
      out += ": '<sequence length: " + std::to_string(v.Size()) + ">'\n";
    } else if (is_empty_container(v)) {
      out += v.IsObject() ? ": {}\n" : ": []\n";
    } else if (v.IsObject()) {
      out += ":\n";
      emit_map(v, indent + 2, no_arr, out);
    } else if (v.IsArray()) {
      out += ":\n";
      // Items stay at the key's indent rather than two deeper: "data:\n- 1\n- 2\n".
      emit_seq(v, indent, no_arr, out);
    } else {
      out += ": " + scalar_text(v) + "\n";
    }
  }
}

}  // namespace

std::string yaml_to_json(const std::string& text) {
  YAML::Node node;
  try {
    node = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw ConvertError(std::string("malformed YAML values: ") + e.what());
  }
  rapidjson::Document doc;
  // Empty or blank text loads as a null or undefined node, and it becomes "{}" so that absent
  // values mean an empty message.
  if (node.IsNull() || !node.IsDefined())
    doc.SetObject();
  else
    static_cast<Value&>(doc) = node_to_json(node, doc.GetAllocator());
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  doc.Accept(w);
  return std::string(buf.GetString(), buf.GetSize());
}

std::string scalar_text(const Value& v) {
  if (v.IsNull()) return "null";
  if (v.IsBool()) return v.GetBool() ? "true" : "false";
  // The integer checks come before IsNumber, so 3 prints "3" and 3.0 prints "3.0".
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  if (v.IsUint64()) return std::to_string(v.GetUint64());
  if (v.IsNumber()) return float_text(v.GetDouble());
  if (v.IsString()) {
    std::string s(v.GetString(), v.GetStringLength());
    return needs_quotes(s) ? quoted(s) : s;
  }
  // Objects and arrays have no scalar text.
  return "";
}

namespace {
void repr_value(const Value& v, std::string& out) {
  if (v.IsObject()) {
    out += '(';
    bool first = true;
    for (const auto& m : v.GetObject()) {
      if (!first) out += ", ";
      first = false;
      // Members print as name=value, with the name unquoted and in JSON order.
      out.append(m.name.GetString(), m.name.GetStringLength()).append("=");
      repr_value(m.value, out);
    }
    out += ')';
  } else if (v.IsArray()) {
    out += '[';
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
      if (i) out += ", ";
      repr_value(v[i], out);
    }
    out += ']';
  } else if (v.IsBool()) {
    // Python's spellings for true, false and null.
    out += v.GetBool() ? "True" : "False";
  } else if (v.IsNull()) {
    out += "None";
  } else if (v.IsString()) {
    // Strings are always quoted here, unlike in scalar_text, which quotes only when needed.
    out += quoted(std::string(v.GetString(), v.GetStringLength()));
  } else {
    out += scalar_text(v);
  }
}
}  // namespace

std::string python_repr(const std::string& type_name, const Value& value) {
  std::string out;
  // "pkg/srv/Name_Request" becomes "pkg.srv.Name_Request", followed by the value's parenthesised
  // members.
  for (char c : type_name) out += c == '/' ? '.' : c;
  repr_value(value, out);
  return out;
}

std::string to_ros_yaml(const Value& value, bool no_arr) {
  std::string out;
  // Without this, emit_map or emit_seq would write nothing for an empty top-level container.
  if (is_empty_container(value))
    out = value.IsObject() ? "{}\n" : "[]\n";
  else if (value.IsObject())
    emit_map(value, 0, no_arr, out);
  else if (value.IsArray())
    emit_seq(value, 0, no_arr, out);
  else
    out = scalar_text(value) + "\n";
  return out;
}

const Value& select_field(const Value& root, const std::string& path) {
  const Value* v = &root;
  size_t start = 0;
  // Each dot-separated step names an object member or an array index: "points.0.x" goes to points,
  // then to element 0, then to x.
  while (start <= path.size()) {
    size_t end = path.find('.', start);
    if (end == std::string::npos) end = path.size();
    const std::string step = path.substr(start, end - start);
    const Value* next = nullptr;
    if (v->IsObject()) {
      auto it = v->FindMember(step.c_str());
      if (it != v->MemberEnd()) next = &it->value;
    } else if (v->IsArray() && !step.empty() && step.find_first_not_of("0123456789") == std::string::npos) {
      const unsigned long i = std::stoul(step);
      // An index past the end counts as missing.
      if (i < v->Size()) next = &(*v)[static_cast<rapidjson::SizeType>(i)];
    }
    if (!next) throw ConvertError("field '" + path + "' does not exist");
    v = next;
    start = end + 1;
  }
  return *v;
}

std::map<std::string, std::string> split_definition(const std::string& root_name, const std::string& text) {
  std::map<std::string, std::string> out;
  // Sections are separated by a line of 80 '=' characters.
  const std::string sep = "\n" + std::string(80, '=') + "\n";
  std::string name = root_name;
  size_t at = 0;
  while (true) {
    const size_t next = text.find(sep, at);
    // Text before the first separator belongs to root_name, and each later section belongs to the
    // name in its header.
    out[name] = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (next == std::string::npos) break;
    at = next + sep.size();
    const size_t eol = text.find('\n', at);
    const std::string header = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    // Stops at a header that does not start with "MSG: "; the text after that separator is not
    // stored.
    if (!header.starts_with("MSG: ")) break;
    name = header.substr(5);
    // "geometry_msgs/Point" becomes "geometry_msgs/msg/Point"; a name that already has two slashes
    // stays as it is.
    if (std::count(name.begin(), name.end(), '/') == 1) name.insert(name.find('/'), "/msg");
    // The section's own text starts after its header line.
    at = eol == std::string::npos ? text.size() : eol + 1;
  }
  return out;
}

}  // namespace vcli
