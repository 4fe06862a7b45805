// Finding definition files under search roots, following type references, and reading explicit
// definition files into (identity, definition) pairs and resolved programs.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/model.hpp"
#include "types/msg_parser.hpp"
#include "types/resolve.hpp"

namespace vlm::workspace {

namespace fs = std::filesystem;

enum class InterfaceKind { Message, Service, Action };
// "msg", "srv", "action": both the subdirectory and the file extension.
std::string_view kind_text(InterfaceKind kind);

// Every failure of the reference path; the display text is the message itself.
struct ResolveRefError {
  std::string message;
  const std::string& text() const { return message; }
};

// Failure of the explicit-file path.
struct LoadError {
  enum class Kind { Io, Parse, Resolve, Dyn };
  Kind kind = Kind::Io;
  // Io: the system's error text; Parse: the parser's display text; Resolve: the ResolveError;
  // Dyn: the DynError display text.
  std::string detail;
  resolve::ResolveError resolve_error;

  static LoadError io(std::string system_text) { return {Kind::Io, std::move(system_text), {}}; }
  static LoadError parse(std::string parser_text) { return {Kind::Parse, std::move(parser_text), {}}; }
  static LoadError resolve(resolve::ResolveError e) { return {Kind::Resolve, {}, std::move(e)}; }
  static LoadError dyn(std::string dyn_text) { return {Kind::Dyn, std::move(dyn_text), {}}; }

  // "io error: {}", "parse error: {}", the ResolveError's or the DynError's own text.
  std::string text() const;
};

// root/package then root/share/package, root after root; the first regular file
// KIND/NAME.KIND found (symbolic links followed).
std::optional<fs::path> find_file(std::span<const fs::path> roots, std::string_view package, InterfaceKind kind,
                                  std::string_view name);

struct RefProgram {
  MsgId id;            // the requested package and name
  InterfaceKind kind;  // the kind actually used
  ir::Program program;
};

// Parses the reference (pkg/Name or pkg/kind/Name, an optional .msg/.srv/.action suffix), finds
// and parses its file and every message it reaches under the roots, and resolves them.
std::expected<RefProgram, ResolveRefError> resolve_ref(std::span<const fs::path> roots, std::string_view reference,
                                                       InterfaceKind default_kind);

// Identities the fields of a definition refer to, in field order (with duplicates).
std::vector<MsgId> referenced_ids(const ast::MessageSpec& spec, const std::string& package);

// The identity a file is taken to define: the file stem; the parent directory (or the one above a
// msg/srv/action directory) as package; "Unnamed" and "pkg" when those are missing or not UTF-8.
MsgId infer_id(const fs::path& path);

// Reads a file as UTF-8 text; the error is the system's error text.
std::expected<std::string, std::string> read_text(const fs::path& path);

// The pairs a definition file contributes, chosen by its extension (action, srv, idl, else msg).
std::expected<ast::MessagePairs, LoadError> parse_file(const fs::path& path);

struct FileProgram {
  std::vector<MsgId> roots;  // message: the file's identity; service: _Request, _Response
  ir::Program program;
};

// The file (read as a message file by extension) plus further files, resolved together.
std::expected<FileProgram, LoadError> load_message_program(const fs::path& path, std::span<const fs::path> includes);
// The file always read as a service, plus further files, resolved together.
std::expected<FileProgram, LoadError> load_service_program(const fs::path& path, std::span<const fs::path> includes);

// The root identities of a service's and an action's messages.
std::vector<MsgId> service_ids(const MsgId& service);
std::vector<MsgId> action_ids(const MsgId& action);

}  // namespace vlm::workspace
