/*
 * Converts a DynamicType into a complete definition text and parses such a text back into a
 * DynamicType. complete_definition walks the root's dependencies depth first through dependencies.
 * It takes each message's kept source text from text_of and joins the texts with separator and
 * MSG:/IDL: header lines. parse_complete_definition goes the other way: split_definition cuts the
 * text at separator lines into named sections, each section is parsed as .msg or IDL, and the
 * pairs are resolved and built into a type. Sections the root never reaches are then dropped and
 * the type is built again, so both directions keep the same set of messages.
 */
#include "types/definition.hpp"

#include <set>
#include <vector>

#include "types/idl_parser.hpp"
#include "types/msg_parser.hpp"
#include "types/resolve.hpp"
#include "types/type_names.hpp"

namespace vlm {

std::optional<DefinitionFormat> definition_format(std::string_view name) {
  if (name == "ros2msg") return DefinitionFormat::msg;
  if (name == "ros2idl") return DefinitionFormat::idl;
  return std::nullopt;
}

std::string_view definition_format_name(DefinitionFormat format) {
  return format == DefinitionFormat::msg ? "ros2msg" : "ros2idl";
}

// Only the root message is consulted, and .msg text is checked first, so a root that kept both
// texts reports msg.
std::optional<DefinitionFormat> source_format(const DynamicType& type) {
  auto it = type.messages().find(type.root());
  if (it == type.messages().end()) return std::nullopt;
  if (it->second.source.msg) return DefinitionFormat::msg;
  if (it->second.source.idl) return DefinitionFormat::idl;
  return std::nullopt;
}

// Splits on every slash and keeps empty parts, so "a//b" gives three parts with an empty middle
// and is refused. With three parts the middle must be msg, srv or action and is dropped, so
// "pkg/msg/Name" and "pkg/Name" give the same id. Each remaining part must start with an ASCII
// letter and hold only letters, digits and underscores. For example, "geometry_msgs/msg/Point"
// gives {geometry_msgs, Point}, while "pkg/1x" fails.
std::optional<MsgId> parse_type_name(std::string_view name) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() == 3) {
    if (parts[1] != "msg" && parts[1] != "srv" && parts[1] != "action") return std::nullopt;
    parts.erase(parts.begin() + 1);
  }
  if (parts.size() != 2) return std::nullopt;
  for (std::string_view part : parts) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (part.empty() || !letter(part[0])) return std::nullopt;
    for (char c : part)
      if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return std::nullopt;
  }
  return MsgId{std::string(parts[0]), std::string(parts[1])};
}

namespace {

std::string quoted(const MsgId& id) { return "`" + ros_type_name(id) + "`"; }

// Returns a pointer into the message's own source, so it is usable only while that message lives;
// the error says whether the text exists in the other format.
std::expected<const std::string*, std::string> text_of(const ir::Message& m, DefinitionFormat format) {
  if (format == DefinitionFormat::msg) {
    if (m.source.msg) return &*m.source.msg;
    if (m.source.idl) return std::unexpected(quoted(m.id) + " was loaded from IDL and has no .msg text");
    return std::unexpected(quoted(m.id) + " has no .msg text");
  }
  if (m.source.idl) return &*m.source.idl;
  if (m.source.msg) return std::unexpected(quoted(m.id) + " was loaded from a .msg file and has no IDL text");
  return std::unexpected(quoted(m.id) + " has no IDL text");
}

// The messages the root uses, each once, in first-use order, depth first.
std::expected<std::vector<const ir::Message*>, std::string> dependencies(const DynamicType& type) {
  const auto& messages = type.messages();
  auto find = [&](const MsgId& id) -> const ir::Message* {
    auto it = messages.find(id);
    return it == messages.end() ? nullptr : &it->second;
  };
  const ir::Message* root = find(type.root());
  if (!root) return std::unexpected("the type has no message " + quoted(type.root()));
  std::vector<const ir::Message*> out;
  // The root counts as seen from the start, so a message that refers back to the root is never
  // listed as its dependency.
  std::set<MsgId> seen{type.root()};
  struct Frame {
    const ir::Message* msg;
    size_t next;
  };
  // Each frame keeps a cursor to its next field, so after a child is finished its parent resumes
  // where it stopped, giving the order of a recursive depth-first walk without recursion.
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.msg->fields.size()) {
      stack.pop_back();
      continue;
    }
    // Array and sequence fields count through their element; fields whose element is not a message
    // give null and are skipped.
    const MsgId* dep = ir::message_of(ir::element_of(top.msg->fields[top.next++].type));
    if (!dep || !seen.insert(*dep).second) continue;
    const ir::Message* m = find(*dep);
    if (!m) return std::unexpected("the type has no message " + quoted(*dep));
    out.push_back(m);
    // Pushing may reallocate the stack and leave `top` dangling, which is why the loop reads it
    // only before this push.
    stack.push_back({m, 0});  // `top` is not used afterwards
  }
  return out;
}

// Trailing CR, spaces and tabs are ignored, so CRLF text still matches; any line of three or more
// '=' counts, not only the 80 that complete_definition writes.
bool is_separator(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line.size() >= 3 && line.find_first_not_of('=') == std::string_view::npos;
}

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Section {
  MsgId id;
  std::string_view text;
  size_t first_line = 1;  // line number of the section's first line in the whole text
};

// The root's section runs from the start to the first separator. After each separator the next
// non-blank line must be the keyword and a type name, and the section begins on the line after it.
// A '=' line right after a separator is read as a header line and rejected.
std::expected<std::vector<Section>, std::string> split_definition(const MsgId& root, std::string_view text,
                                                                  DefinitionFormat format) {
  const std::string_view keyword = format == DefinitionFormat::msg ? "MSG:" : "IDL:";
  std::vector<Section> out;
  Section cur{root, {}, 1};
  size_t begin = 0;
  bool want_header = false;
  size_t line_no = 0;
  // Takes the text from `begin` to `end`, which is the start of the separator line or the end of
  // the text.
  auto close = [&](size_t end) {
    std::string_view body = text.substr(begin, end - begin);
    // One line break joins a section to the separator after it; the last section has none.
    if (end < text.size() && body.ends_with('\n')) {
      body.remove_suffix(1);
      if (body.ends_with('\r')) body.remove_suffix(1);
    }
    cur.text = body;
    out.push_back(cur);
  };
  // pos runs up to text.size() inclusive, so a text ending in '\n' still yields a last, empty
  // line; `next` goes one past the end to stop after the final line.
  for (size_t pos = 0; pos <= text.size();) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    size_t next = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++line_no;
    if (want_header) {
      std::string_view t = trim_blank(line);
      if (!t.empty()) {
        if (!t.starts_with(keyword))
          return std::unexpected("line " + std::to_string(line_no) + ": expected `" + std::string(keyword) +
                                 " pkg/msg/Name` after the separator line");
        auto id = parse_type_name(trim_blank(t.substr(keyword.size())));
        if (!id)
          return std::unexpected("line " + std::to_string(line_no) + ": malformed type name `" +
                                 std::string(trim_blank(t.substr(keyword.size()))) + "` (expected `pkg/msg/Name`)");
        // first_line is the line after the header; the parser's line numbers are shifted by it
        // later.
        cur = Section{std::move(*id), {}, line_no + 1};
        // Clamped because a header on the last line sets `next` one past the end, which leaves
        // that section empty.
        begin = std::min(next, text.size());
        want_header = false;
      }
    } else if (is_separator(line)) {
      close(pos);
      want_header = true;
    }
    pos = next;
  }
  // A trailing separator with no header after it is an error rather than an empty section.
  if (want_header)
    return std::unexpected("line " + std::to_string(line_no) + ": expected `" + std::string(keyword) +
                           " pkg/msg/Name` after the separator line");
  close(text.size());
  return out;
}

}  // namespace

std::expected<std::string, std::string> complete_definition(const DynamicType& type, DefinitionFormat format) {
  auto deps = dependencies(type);
  if (!deps) return std::unexpected(std::move(deps.error()));
  // dependencies has already failed if the root is absent, so at() finds it here.
  auto root = text_of(type.messages().at(type.root()), format);
  if (!root) return std::unexpected(std::move(root.error()));
  std::string out = **root;
  // An IDL file declaring several of the messages is given once.
  std::set<std::string_view> given{**root};
  for (const ir::Message* m : *deps) {
    auto text = text_of(*m, format);
    if (!text) return std::unexpected(std::move(text.error()));
    // Only IDL texts are deduplicated, by content, because one IDL file may declare several
    // messages; identical .msg texts are still written once under each header.
    if (format == DefinitionFormat::idl && !given.insert(**text).second) continue;
    out.push_back('\n');
    out.append(kDefinitionSeparator);
    out.append(format == DefinitionFormat::msg ? "\nMSG: " : "\nIDL: ");
    out.append(ros_type_name(m->id));
    out.push_back('\n');
    out.append(**text);
  }
  return out;
}

std::expected<DynamicType, std::string> parse_complete_definition(std::string_view type_name, std::string_view text,
                                                                  DefinitionFormat format) {
  auto root = parse_type_name(type_name);
  if (!root) return std::unexpected("malformed type name `" + std::string(type_name) + "` (expected `pkg/msg/Name`)");
  auto sections = split_definition(*root, text, format);
  if (!sections) return std::unexpected(std::move(sections.error()));
  ast::MessagePairs pairs;
  for (const Section& s : *sections) {
    if (format == DefinitionFormat::msg) {
      auto spec = parser::parse_message(s.text);
      if (!spec) {
        parser::ParseError e = spec.error();
        if (e.line != 0) e.line += s.first_line - 1;
        return std::unexpected(ros_type_name(s.id) + ": " + e.text());
      }
      pairs.emplace_back(s.id, std::move(*spec));
    } else {
      // One IDL section may declare several messages, so all its pairs are appended; the header
      // name only labels errors.
      auto more = idl::parse_idl(s.text);
      if (!more) return std::unexpected(ros_type_name(s.id) + ": " + more.error().text());
      std::move(more->begin(), more->end(), std::back_inserter(pairs));
    }
  }
  auto program = resolve::resolve(pairs);
  if (!program) return std::unexpected(program.error().text());
  // For IDL the ids come from the parsed texts, not from the names given, so the root name can
  // still be absent here.
  if (!program->find(*root)) return std::unexpected("the definition does not define " + quoted(*root));
  auto type = DynamicType::from_program(*program, *root);
  if (!type) return std::unexpected(type.error().text());
  // Sections the root does not use are left out, as complete_definition leaves them out.
  auto deps = dependencies(*type);
  if (!deps) return std::unexpected(std::move(deps.error()));
  std::set<MsgId> used{*root};
  for (const ir::Message* m : *deps) used.insert(m->id);
  // A count of 0 means every section is used and the first build stands; otherwise the pruned
  // pairs are resolved and built again.
  if (std::erase_if(pairs, [&](const auto& p) { return !used.contains(p.first); }) == 0) return std::move(*type);
  program = resolve::resolve(pairs);
  if (!program) return std::unexpected(program.error().text());
  type = DynamicType::from_program(*program, *root);
  if (!type) return std::unexpected(type.error().text());
  return std::move(*type);
}

}  // namespace vlm
