/*
 * Turns parsed message specs into an ordered list of resolved messages. The built-in definitions
 * are parsed once from fixed texts and paired with their IDL. resolve starts from these
 * definitions and lets the caller's pairs replace entries with the same id. It then uses a
 * worklist to resolve every message reachable from the caller's ids, mapping each field to a
 * primitive, text or message element in a single, array or sequence shape. topo_visit orders the
 * result depth first so each message comes after those it contains by value, and service_messages
 * and action_messages derive per-interface message ids, the latter also building the protocol
 * messages.
 */
#include "types/resolve.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include "types/msg_parser.hpp"

namespace vlm::resolve {
namespace {

namespace bt = ast::bt;
using ir::PrimKind;

// Built once on first use; the texts are fixed, so a parse failure is treated as impossible and
// aborts. Each spec takes its message text from the parser and its IDL from the table.
const std::map<MsgId, ast::MessageSpec>& builtins() {
  static const std::map<MsgId, ast::MessageSpec> defs = [] {
    struct Builtin {
      MsgId id;
      const char* msg;
      const char* idl;
    };
    const Builtin texts[] = {
        {kTimeId, "int32 sec\nuint32 nanosec\n",
         "module builtin_interfaces {\n  module msg {\n    struct Time {\n      int32 sec;\n\n      uint32 nanosec;\n"
         "    };\n  };\n};\n"},
        {kDurationId, "int32 sec\nuint32 nanosec\n",
         "module builtin_interfaces {\n  module msg {\n    struct Duration {\n      int32 sec;\n\n      uint32 nanosec;\n"
         "    };\n  };\n};\n"},
        {kUuidId, "uint8[16] uuid\n",
         "module unique_identifier_msgs {\n  module msg {\n    typedef uint8 uint8__16[16];\n    struct UUID {\n"
         "      uint8__16 uuid;\n    };\n  };\n};\n"},
        {kHeaderId, "builtin_interfaces/Time stamp\nstring frame_id\n",
         "#include \"builtin_interfaces/msg/Time.idl\"\n\nmodule std_msgs {\n  module msg {\n    struct Header {\n"
         "      builtin_interfaces::msg::Time stamp;\n\n      string frame_id;\n    };\n  };\n};\n"},
    };
    std::map<MsgId, ast::MessageSpec> out;
    for (const auto& b : texts) {
      auto spec = parser::parse_message(b.msg);
      if (!spec) {
        std::fprintf(stderr, "builtin %s failed to parse: %s\n", b.id.text().c_str(), spec.error().text().c_str());
        std::abort();
      }
      spec->source.idl = b.idl;
      out.emplace(b.id, std::move(*spec));
    }
    return out;
  }();
  return defs;
}

// map[t.index()] relies on the thirteen primitive alternatives coming first in BaseType, in this
// order; is_primitive keeps other alternatives out.
std::optional<PrimKind> prim_kind(const ast::BaseType& t) {
  static constexpr PrimKind map[] = {PrimKind::Bool,   PrimKind::Byte,    PrimKind::Char,   PrimKind::Float32,
                                     PrimKind::Float64, PrimKind::Int8,   PrimKind::Uint8,  PrimKind::Int16,
                                     PrimKind::Uint16, PrimKind::Int32,   PrimKind::Uint32, PrimKind::Int64,
                                     PrimKind::Uint64};
  if (!ast::is_primitive(t)) return std::nullopt;
  return map[t.index()];
}

std::string quoted_id(const MsgId& id) { return "`" + id.package + "/" + id.name + "`"; }

using Defs = std::map<MsgId, ast::MessageSpec>;

std::expected<ir::Message, ResolveError> resolve_one(const MsgId& id, const Defs& defs) {
  auto it = defs.find(id);
  if (it == defs.end()) return std::unexpected(ResolveError{"unknown message " + quoted_id(id)});
  const ast::MessageSpec& spec = it->second;
  ir::Message msg;
  msg.id = id;
  msg.source = spec.source;
  // Constants must have a primitive or text type: named, time and duration types are rejected, and
  // text constants get no primitive kind.
  for (const auto& c : spec.constants) {
    auto kind = ast::kind_of(c.type);
    if (kind == ast::BaseKind::Named || kind == ast::BaseKind::Time || kind == ast::BaseKind::Duration)
      return std::unexpected(
          ResolveError{"constant `" + c.name + "` in " + quoted_id(id) + " has non-primitive type"});
    msg.constants.push_back({c.value, c.name, prim_kind(c.type)});
  }
  for (const auto& f : spec.fields) {
    // Strings become text elements whose flag is set only for wstring; time and duration become
    // references to the built-in message ids; a named type is resolved relative to this message's
    // package and must exist in defs.
    ir::ElementType element;
    if (auto prim = prim_kind(f.type.base)) {
      element = *prim;
    } else if (auto* s = std::get_if<bt::String>(&f.type.base)) {
      element = ir::Text{s->bound, false};
    } else if (auto* w = std::get_if<bt::WString>(&f.type.base)) {
      element = ir::Text{w->bound, true};
    } else if (std::holds_alternative<bt::Time>(f.type.base)) {
      element = kTimeId;
    } else if (std::holds_alternative<bt::Duration>(f.type.base)) {
      element = kDurationId;
    } else {
      MsgId target = reference_id(std::get<bt::Named>(f.type.base), id.package);
      if (!defs.contains(target))
        return std::unexpected(ResolveError{quoted_id(id) + " references unknown type " + quoted_id(target)});
      element = std::move(target);
    }
    ir::ResolvedType type;
    // No suffix gives a single value, "[N]" a fixed array of N, "[<=N]" a sequence bounded by N
    // and "[]" an unbounded sequence.
    if (!f.type.array) {
      type = ir::Single{std::move(element)};
    } else if (f.type.array->kind == ast::ArrayKind::Kind::Fixed) {
      type = ir::Array{std::move(element), f.type.array->size};
    } else if (f.type.array->kind == ast::ArrayKind::Kind::Bounded) {
      type = ir::Sequence{std::move(element), f.type.array->size};
    } else {
      type = ir::Sequence{std::move(element), std::nullopt};
    }
    msg.fields.push_back({std::move(type), f.default_value, f.name});
  }
  // ROS 2 gives a message without fields one placeholder byte, in memory and on the wire.
  if (msg.fields.empty())
    msg.fields.push_back({ir::Single{PrimKind::Uint8}, std::nullopt, std::string(kPlaceholderField)});
  return msg;
}

}  // namespace

const ast::MessageSpec* builtin_spec(const MsgId& id) {
  // The pointer refers into the static map, so it stays valid for the rest of the program; nullptr
  // means the id is not built in.
  auto it = builtins().find(id);
  return it == builtins().end() ? nullptr : &it->second;
}

bool is_builtin(const MsgId& id) { return id == kHeaderId || id == kUuidId || id == kTimeId || id == kDurationId; }

MsgId reference_id(const ast::bt::Named& named, const std::string& own_package) {
  // Unqualified "Header" means the built-in header, other unqualified names belong to own_package,
  // and a trailing "/msg" is dropped, so "pkg/msg/Foo" and "pkg/Foo" both give pkg/Foo.
  if (!named.package) return named.name == "Header" ? kHeaderId : MsgId{own_package, named.name};
  std::string pkg = *named.package;
  if (pkg.size() >= 4 && pkg.ends_with("/msg")) pkg.resize(pkg.size() - 4);
  return {std::move(pkg), named.name};
}

// marks is shared across calls, so a message finished by an earlier call is skipped, and meeting
// one still InProgress means a by-value cycle. Each message is appended to out only after
// everything it holds by value.
std::expected<void, ResolveError> topo_visit(const MsgId& id, const std::map<MsgId, ir::Message>& resolved,
                                             std::map<MsgId, Mark>& marks, std::vector<ir::Message>& out) {
  // Depth first, with an explicit stack so that long by-value chains cannot exhaust the call stack.
  struct Frame {
    const ir::Message* msg;
    size_t next_field;
  };
  std::vector<Frame> stack;
  auto enter = [&](const MsgId& m) -> std::expected<bool, ResolveError> {
    if (auto it = marks.find(m); it != marks.end()) {
      if (it->second == Mark::Done) return false;
      return std::unexpected(ResolveError{"by-value type cycle through " + quoted_id(m)});
    }
    auto found = resolved.find(m);
    // resolve adds every referenced message to resolved before ordering, so a miss is treated as
    // impossible and aborts.
    if (found == resolved.end()) {
      std::fprintf(stderr, "resolved message %s vanished during ordering\n", m.text().c_str());
      std::abort();
    }
    marks[m] = Mark::InProgress;
    stack.push_back({&found->second, 0});
    return true;
  };
  if (auto r = enter(id); !r) return std::unexpected(std::move(r.error()));
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& fields = top.msg->fields;
    bool descended = false;
    while (!descended && top.next_field < fields.size()) {
      const auto& f = fields[top.next_field++];
      // Sequence fields impose no order and cannot form a by-value cycle; singles and fixed arrays
      // of messages do.
      if (std::holds_alternative<ir::Sequence>(f.type)) continue;
      if (const MsgId* dep = ir::message_of(ir::element_of(f.type))) {
        auto r = enter(*dep);  // may reallocate the stack: `top` is not used afterwards
        if (!r) return std::unexpected(std::move(r.error()));
        descended = *r;
      }
    }
    if (descended) continue;
    // Reaching here means nothing was pushed this round, so top still refers to the back frame;
    // the message is finished after all its by-value dependencies.
    marks[top.msg->id] = Mark::Done;
    out.push_back(*top.msg);
    stack.pop_back();
  }
  return {};
}

std::expected<ir::Program, ResolveError> resolve(const ast::MessagePairs& pairs) {
  Defs defs = builtins();
  for (const auto& [id, spec] : pairs) defs.insert_or_assign(id, spec);

  std::vector<MsgId> work;
  work.reserve(pairs.size());
  for (const auto& p : pairs) work.push_back(p.first);
  std::map<MsgId, ir::Message> resolved;
  // Dependencies of each resolved message are queued, sequences included, and ids seen twice are
  // skipped, so only reachable messages are resolved; the first failure stops everything.
  while (!work.empty()) {
    MsgId id = std::move(work.back());
    work.pop_back();
    if (resolved.contains(id)) continue;
    auto msg = resolve_one(id, defs);
    if (!msg) return std::unexpected(std::move(msg.error()));
    for (const auto& f : msg->fields) {
      if (const MsgId* dep = ir::message_of(ir::element_of(f.type)); dep && !resolved.contains(*dep))
        work.push_back(*dep);
    }
    resolved.emplace(id, std::move(*msg));
  }

  ir::Program program;
  std::map<MsgId, Mark> marks;
  // Iterating the map visits ids in key order, so the same input always gives the same output
  // order.
  for (const auto& [id, msg] : resolved) {
    if (auto r = topo_visit(id, resolved, marks, program.messages); !r) return std::unexpected(std::move(r.error()));
  }
  return program;
}

ast::MessagePairs service_messages(const std::string& package, const std::string& name, const ast::ServiceSpec& spec) {
  return {{MsgId{package, name + "_Request"}, spec.request}, {MsgId{package, name + "_Response"}, spec.response}};
}

std::expected<ast::MessagePairs, ResolveError> action_messages(const std::string& package, const std::string& name,
                                                               const ast::ActionSpec& spec) {
  ast::MessagePairs out;
  // Goal, result and feedback come first in out, followed by the five generated protocol messages
  // in the order built below.
  out.emplace_back(MsgId{package, name + "_Goal"}, spec.goal);
  out.emplace_back(MsgId{package, name + "_Result"}, spec.result);
  out.emplace_back(MsgId{package, name + "_Feedback"}, spec.feedback);

  // The generated texts name P/N_Goal etc.; they must read back as exactly that reference.
  auto generated = [&](const char* suffix, std::string text, const char* fault,
                       std::optional<std::string> ref) -> std::expected<void, ResolveError> {
    // Parses one generated text and, when ref is given, requires a field whose base type equals
    // the named type {package, ref}; any failure becomes a ResolveError carrying fault.
    auto parsed = parser::parse_message(text);
    bool ok = parsed.has_value();
    if (ok && ref) {
      ast::bt::Named want{package, *ref};
      ok = std::ranges::any_of(parsed->fields, [&](const ast::Field& f) { return f.type.base == ast::BaseType(want); });
    }
    if (!ok) return std::unexpected(ResolveError{fault});
    out.emplace_back(MsgId{package, name + suffix}, std::move(*parsed));
    return {};
  };
  const std::string p = package;
  std::expected<void, ResolveError> r;
  // E.g. package "pkg" and name "Move" give the text "pkg/Move_Goal goal", which must parse back
  // to package "pkg" and name "Move_Goal".
  if (!(r = generated("_SendGoal_Request", "unique_identifier_msgs/UUID goal_id\n" + p + "/" + name + "_Goal goal\n",
                      "internal action SendGoal request parses", name + "_Goal")))
    return std::unexpected(r.error());
  if (!(r = generated("_SendGoal_Response", "bool accepted\nbuiltin_interfaces/Time stamp\n",
                      "internal action SendGoal response parses", std::nullopt)))
    return std::unexpected(r.error());
  if (!(r = generated("_GetResult_Request", "unique_identifier_msgs/UUID goal_id\n",
                      "internal action GetResult request parses", std::nullopt)))
    return std::unexpected(r.error());
  if (!(r = generated("_GetResult_Response", "int8 status\n" + p + "/" + name + "_Result result\n",
                      "internal action GetResult response parses", name + "_Result")))
    return std::unexpected(r.error());
  if (!(r = generated("_FeedbackMessage", "unique_identifier_msgs/UUID goal_id\n" + p + "/" + name + "_Feedback feedback\n",
                      "internal action feedback message parses", name + "_Feedback")))
    return std::unexpected(r.error());
  return out;
}

}  // namespace vlm::resolve
