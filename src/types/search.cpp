/*
 * Locates interface definition files under search roots and turns them into resolved programs by
 * two routes. resolve_ref parses a text reference, finds its file with find_file, expands a
 * service or action into its messages, then follows field references through further message
 * files, reading each identity at most once, before passing all pairs to resolve::resolve.
 * parse_file and the load functions instead read named files, take the identity from the path with
 * infer_id, append include files and resolve everything together. Both routes read through
 * read_text, which rejects text that is not UTF-8. Failures come back as ResolveRefError on the
 * reference route and LoadError on the file route.
 */
#include "types/search.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include "types/idl_parser.hpp"
#include "types/text_util.hpp"
#include "util/utf8.hpp"

namespace vlm::workspace {
namespace {

// The returned pointer may point into buf, so its text is copied into a std::string before buf
// goes out of scope.
std::string system_error_text(int err) {
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf));
}

// The expected shape uses the given kind, e.g. for a service: "malformed type reference `x`
// (expected `pkg/srv/Name`)".
std::string malformed(std::string_view reference, InterfaceKind kind) {
  return "malformed type reference `" + std::string(reference) + "` (expected `pkg/" + std::string(kind_text(kind)) +
         "/Name`)";
}

// A reference part that could name something outside the package directory.
bool unsafe_part(std::string_view part) {
  // Parts never contain '/' because resolve_ref splits on it and drops empty parts, so only dot
  // names and backslashes remain to reject.
  return part == "." || part == ".." || part.find('\\') != std::string_view::npos;
}

// Returns nullopt for empty, "." or ".." names and for non-UTF-8 names, which makes infer_id fall
// back to its defaults.
std::optional<std::string> utf8_name(const fs::path& p) {
  std::string s = p.string();
  if (s.empty() || s == "." || s == ".." || !util::valid_utf8(s)) return std::nullopt;
  return s;
}

// Reads and parses one file found by the search; errors carry the reference-path texts.
template <class Parse>
auto read_and_parse(const fs::path& path, Parse parse)
    -> std::expected<typename decltype(parse(std::string_view{}))::value_type, ResolveRefError> {
  auto text = read_text(path);
  if (!text) return std::unexpected(ResolveRefError{"reading " + path.string() + ": " + text.error()});
  auto parsed = parse(*text);
  if (!parsed) return std::unexpected(ResolveRefError{"parsing " + path.string() + ": " + parsed.error().text()});
  return std::move(*parsed);
}

}  // namespace

// The return after the switch handles values outside the three enumerators.
std::string_view kind_text(InterfaceKind kind) {
  switch (kind) {
    case InterfaceKind::Message:
      return "msg";
    case InterfaceKind::Service:
      return "srv";
    case InterfaceKind::Action:
      return "action";
  }
  return "msg";
}

std::string LoadError::text() const {
  switch (kind) {
    case Kind::Io:
      return "io error: " + detail;
    case Kind::Parse:
      return "parse error: " + detail;
    case Kind::Resolve:
      return resolve_error.text();
    case Kind::Dyn:
      return detail;
  }
  return detail;
}

// Example: roots {/opt/ros}, package geometry_msgs, Message, name Point tries
// /opt/ros/geometry_msgs/msg/Point.msg, then /opt/ros/share/geometry_msgs/msg/Point.msg. The
// error_code absorbs filesystem errors, so an unreadable directory counts as not found.
std::optional<fs::path> find_file(std::span<const fs::path> roots, std::string_view package, InterfaceKind kind,
                                  std::string_view name) {
  const std::string kt(kind_text(kind));
  const fs::path rel = fs::path(kt) / (std::string(name) + "." + kt);
  for (const auto& root : roots) {
    for (const fs::path& dir : {root / package, root / "share" / package}) {
      fs::path candidate = dir / rel;
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
  }
  return std::nullopt;
}

// Only fields whose base type is a named reference contribute; package is passed on to resolve
// bare names.
std::vector<MsgId> referenced_ids(const ast::MessageSpec& spec, const std::string& package) {
  std::vector<MsgId> ids;
  for (const auto& f : spec.fields) {
    if (auto* named = std::get_if<ast::bt::Named>(&f.type.base)) ids.push_back(resolve::reference_id(*named, package));
  }
  return ids;
}

// Reads the whole file in 64 KiB chunks, retrying reads interrupted by EINTR.
std::expected<std::string, std::string> read_text(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which could overwrite it.
      int err = errno;
      ::close(fd);
      return std::unexpected(system_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // UTF-8 is checked only once the whole file has been read.
  if (!util::valid_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

// Example: /ws/geometry_msgs/msg/Point.msg gives geometry_msgs/Point and /tmp/Foo.msg gives
// tmp/Foo. A bare "Foo.msg" has no parent filename, so the package stays "pkg".
MsgId infer_id(const fs::path& path) {
  MsgId id;
  id.name = utf8_name(path.stem()).value_or("Unnamed");
  id.package = "pkg";
  fs::path dir = path.parent_path();
  auto dir_name = utf8_name(dir.filename());
  if (dir_name && (*dir_name == "msg" || *dir_name == "srv" || *dir_name == "action")) {
    dir_name = utf8_name(dir.parent_path().filename());
  }
  if (dir_name) id.package = *dir_name;
  return id;
}

std::expected<RefProgram, ResolveRefError> resolve_ref(std::span<const fs::path> roots, std::string_view reference,
                                                       InterfaceKind default_kind) {
  // Only one suffix is removed, so "pkg/msg/Name.msg" becomes "pkg/msg/Name".
  std::string_view ref = reference;
  if (ref.ends_with(".msg") || ref.ends_with(".srv"))
    ref.remove_suffix(4);
  else if (ref.ends_with(".action"))
    ref.remove_suffix(7);
  std::vector<std::string> parts;
  // Empty segments are skipped, so "a//b/" yields {a, b}. The loop ends once start passes the end.
  for (size_t start = 0; start <= ref.size();) {
    size_t slash = ref.find('/', start);
    if (slash == std::string_view::npos) slash = ref.size();
    if (slash > start) parts.emplace_back(ref.substr(start, slash - start));
    start = slash + 1;
  }
  InterfaceKind kind = default_kind;
  // A three-part reference's middle part overrides default_kind and is then erased, leaving
  // [package, name].
  if (parts.size() == 3) {
    if (parts[1] == "msg")
      kind = InterfaceKind::Message;
    else if (parts[1] == "srv")
      kind = InterfaceKind::Service;
    else if (parts[1] == "action")
      kind = InterfaceKind::Action;
    else
      return std::unexpected(
          ResolveRefError{"unknown interface kind `" + parts[1] + "` in `" + std::string(reference) + "`"});
    parts.erase(parts.begin() + 1);
  } else if (parts.size() != 2) {
    // Any count other than two or three parts is rejected, with the expected shape shown for
    // default_kind.
    return std::unexpected(ResolveRefError{malformed(reference, default_kind)});
  }
  // The package and name become path components: keep them inside the search roots.
  if (unsafe_part(parts[0]) || unsafe_part(parts[1]))
    return std::unexpected(ResolveRefError{malformed(reference, default_kind)});
  const std::string& package = parts[0];
  const std::string& name = parts[1];

  auto path = find_file(roots, package, kind, name);
  if (!path) {
    const std::string kt(kind_text(kind));
    return std::unexpected(ResolveRefError{"could not find `" + package + "/" + kt + "/" + name + "." + kt +
                                           "` under any search root (" + std::to_string(roots.size()) + " root(s))"});
  }

  // A message contributes one pair, a service its _Request and _Response, and an action its eight
  // messages.
  ast::MessagePairs pairs;
  switch (kind) {
    case InterfaceKind::Message: {
      auto spec = read_and_parse(*path, parser::parse_message);
      if (!spec) return std::unexpected(std::move(spec.error()));
      pairs.emplace_back(MsgId{package, name}, std::move(*spec));
      break;
    }
    case InterfaceKind::Service: {
      auto spec = read_and_parse(*path, parser::parse_service);
      if (!spec) return std::unexpected(std::move(spec.error()));
      pairs = resolve::service_messages(package, name, *spec);
      break;
    }
    case InterfaceKind::Action: {
      auto spec = read_and_parse(*path, parser::parse_action);
      if (!spec) return std::unexpected(std::move(spec.error()));
      auto expanded = resolve::action_messages(package, name, *spec);
      // Action expansion can fail when the names do not read back as references.
      if (!expanded) return std::unexpected(ResolveRefError{expanded.error().text()});
      pairs = std::move(*expanded);
      break;
    }
  }

  // seen starts with every identity already in pairs, so references between expanded messages
  // (e.g. FeedbackMessage to Feedback) are never read from disk. Taking from the back of work
  // makes the walk depth-first.
  std::set<MsgId> seen;
  std::vector<MsgId> work;
  for (const auto& [id, spec] : pairs) seen.insert(id);
  for (const auto& [id, spec] : pairs) {
    auto refs = referenced_ids(spec, id.package);
    work.insert(work.end(), refs.begin(), refs.end());
  }
  while (!work.empty()) {
    MsgId id = std::move(work.back());
    work.pop_back();
    // One identity can be pushed several times before it is popped; this check reads it only once.
    if (seen.contains(id)) continue;
    seen.insert(id);
    auto file = find_file(roots, id.package, InterfaceKind::Message, id.name);
    // A message without a file is skipped here; a built-in needs none, and resolve reports any
    // other.
    if (!file) continue;  // resolution reports the missing message
    auto spec = read_and_parse(*file, parser::parse_message);
    // A built-in message is read from its file only for the text it keeps: a file that fails or
    // defines something else leaves the built-in definition.
    if (const auto* builtin = resolve::builtin_spec(id)) {
      // A built-in is added from its file only when the parsed definition equals the built-in one;
      // otherwise the built-in definition is left in force.
      if (!spec || !(*spec == *builtin)) continue;
    }
    // For any other message, a read or parse failure aborts the whole reference.
    if (!spec) return std::unexpected(std::move(spec.error()));
    for (auto& dep : referenced_ids(*spec, id.package))
      if (!seen.contains(dep)) work.push_back(std::move(dep));
    pairs.emplace_back(std::move(id), std::move(*spec));
  }

  auto program = resolve::resolve(pairs);
  if (!program) return std::unexpected(ResolveRefError{program.error().text()});
  // id is the requested package and name, even for a service or action whose program holds only
  // the derived messages.
  return RefProgram{MsgId{package, name}, kind, std::move(*program)};
}

// Anything not ending in .action, .srv or .idl, including no extension, is parsed as a .msg. An
// .idl file carries its own identities, so the inferred id is unused there.
std::expected<ast::MessagePairs, LoadError> parse_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(LoadError::io(text.error()));
  MsgId id = infer_id(path);
  const std::string ext = path.extension().string();
  if (ext == ".action") {
    auto spec = parser::parse_action(*text);
    if (!spec) return std::unexpected(LoadError::parse(spec.error().text()));
    auto pairs = resolve::action_messages(id.package, id.name, *spec);
    if (!pairs) return std::unexpected(LoadError::resolve(std::move(pairs.error())));
    return std::move(*pairs);
  }
  if (ext == ".srv") {
    auto spec = parser::parse_service(*text);
    if (!spec) return std::unexpected(LoadError::parse(spec.error().text()));
    return resolve::service_messages(id.package, id.name, *spec);
  }
  if (ext == ".idl") {
    auto pairs = idl::parse_idl(*text);
    if (!pairs) return std::unexpected(LoadError::parse(pairs.error().text()));
    return std::move(*pairs);
  }
  auto spec = parser::parse_message(*text);
  if (!spec) return std::unexpected(LoadError::parse(spec.error().text()));
  ast::MessagePairs pairs;
  pairs.emplace_back(std::move(id), std::move(*spec));
  return pairs;
}

namespace {

// Include pairs follow the main pairs, so an include defining the same identity replaces the main
// file's definition in resolve. The first failing include aborts the load.
std::expected<FileProgram, LoadError> finish(ast::MessagePairs pairs, std::span<const fs::path> includes,
                                              std::vector<MsgId> roots) {
  for (const auto& inc : includes) {
    auto more = parse_file(inc);
    if (!more) return std::unexpected(std::move(more.error()));
    std::move(more->begin(), more->end(), std::back_inserter(pairs));
  }
  auto program = resolve::resolve(pairs);
  if (!program) return std::unexpected(LoadError::resolve(std::move(program.error())));
  return FileProgram{std::move(roots), std::move(*program)};
}

}  // namespace

// The root is always the identity inferred from the path, whatever the extension.
std::expected<FileProgram, LoadError> load_message_program(const fs::path& path, std::span<const fs::path> includes) {
  MsgId root = infer_id(path);
  auto pairs = parse_file(path);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  return finish(std::move(*pairs), includes, {root});
}

// Parsed as a service regardless of extension; the roots are the derived _Request and _Response
// identities.
std::expected<FileProgram, LoadError> load_service_program(const fs::path& path, std::span<const fs::path> includes) {
  MsgId root = infer_id(path);
  auto text = read_text(path);
  if (!text) return std::unexpected(LoadError::io(text.error()));
  auto spec = parser::parse_service(*text);
  if (!spec) return std::unexpected(LoadError::parse(spec.error().text()));
  return finish(resolve::service_messages(root.package, root.name, *spec), includes, service_ids(root));
}

// Example: pkg/Add gives pkg/Add_Request and pkg/Add_Response.
std::vector<MsgId> service_ids(const MsgId& service) {
  return {{service.package, service.name + "_Request"}, {service.package, service.name + "_Response"}};
}

// One identity per entry of kActionSuffixes, in that order: Fib gives Fib_Goal through
// Fib_FeedbackMessage.
std::vector<MsgId> action_ids(const MsgId& action) {
  std::vector<MsgId> ids;
  for (auto suffix : resolve::kActionSuffixes) ids.emplace_back(action.package, action.name + std::string(suffix));
  return ids;
}

}  // namespace vlm::workspace
