// Resolution of parsed definitions into an ordered program, and the expansion of services
// and actions into their component messages.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "types/model.hpp"

namespace vlm::resolve {

struct ResolveError {
  std::string message;
  // "resolve error: {message}"
  std::string text() const { return "resolve error: " + message; }
  friend bool operator==(const ResolveError&, const ResolveError&) = default;
};

// The four messages supplied without files.
inline const MsgId kTimeId{"builtin_interfaces", "Time"};
inline const MsgId kDurationId{"builtin_interfaces", "Duration"};
inline const MsgId kUuidId{"unique_identifier_msgs", "UUID"};
inline const MsgId kHeaderId{"std_msgs", "Header"};
bool is_builtin(const MsgId& id);
// The definition of a built-in message (with .msg and IDL texts), or null.
const ast::MessageSpec* builtin_spec(const MsgId& id);

// Name of the field given to a message that declares none.
inline constexpr std::string_view kPlaceholderField = "structure_needs_at_least_one_member";

// Resolves the pairs (a later pair replaces an earlier one or a built-in with the same identity)
// and everything they reach; the program lists every message after those it holds by value.
std::expected<ir::Program, ResolveError> resolve(const ast::MessagePairs& pairs);

// "{name}_Request", "{name}_Response".
ast::MessagePairs service_messages(const std::string& package, const std::string& name, const ast::ServiceSpec& spec);

// Goal, Result, Feedback, SendGoal_Request, SendGoal_Response, GetResult_Request,
// GetResult_Response, FeedbackMessage. Fails only for package or action names that do not
// read back as references in the generated texts.
std::expected<ast::MessagePairs, ResolveError> action_messages(const std::string& package, const std::string& name,
                                                               const ast::ActionSpec& spec);

// Name suffixes of the eight action messages, in the order above.
inline constexpr std::string_view kActionSuffixes[8] = {
    "_Goal", "_Result", "_Feedback", "_SendGoal_Request", "_SendGoal_Response",
    "_GetResult_Request", "_GetResult_Response", "_FeedbackMessage"};

// The identity a named reference in a message of `own_package` stands for: Header alone is
// std_msgs/Header, a bare name is in the own package, a trailing "/msg" on a package is dropped.
MsgId reference_id(const ast::bt::Named& named, const std::string& own_package);

enum class Mark { InProgress, Done };
// Depth-first ordering step: appends `id` after everything it holds by value.
std::expected<void, ResolveError> topo_visit(const MsgId& id, const std::map<MsgId, ir::Message>& resolved,
                                             std::map<MsgId, Mark>& marks, std::vector<ir::Message>& out);

}  // namespace vlm::resolve
