// Complete definitions: a type's definition text followed by those of every message it uses, the
// form rosbag2 stores in MCAP schemas ("ros2msg", "ros2idl"), and types built back from such texts.
//
//   <root text>
//   ================================================================================
//   MSG: pkg/msg/Dependency        (IDL: pkg/msg/Dependency for ros2idl)
//   <its text>
//   ...
//
// The root's text comes first as written; then each message it uses, once, in first-use order,
// depth first. Each section ends with the text's own last line; one line feed joins it to the next
// separator line.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/dynamic.hpp"

namespace vlm {

enum class DefinitionFormat : uint8_t { msg, idl };

// "ros2msg" or "ros2idl"; nullopt for any other name.
std::optional<DefinitionFormat> definition_format(std::string_view name);
std::string_view definition_format_name(DefinitionFormat format);

// The format the root's kept text is in: msg for .msg-loaded types, idl for IDL-loaded ones.
std::optional<DefinitionFormat> source_format(const DynamicType& type);

// The separator line, without its line feed: 80 '=' characters.
inline constexpr std::string_view kDefinitionSeparator =
    "================================================================================";

// The complete definition. Fails when a message of the type has no text in that format, e.g.
// "`pkg/msg/Name` was loaded from IDL and has no .msg text".
std::expected<std::string, std::string> complete_definition(const DynamicType& type, DefinitionFormat format);

// A type from a complete definition, without search roots. type_name is "pkg/Name" or
// "pkg/msg/Name" (also srv and action); section names may take either form. Built-in messages
// (Header, Time, Duration, UUID) need no section. Every message keeps its section text.
std::expected<DynamicType, std::string> parse_complete_definition(std::string_view type_name, std::string_view text,
                                                                  DefinitionFormat format);

// "pkg/Name" or "pkg/{msg,srv,action}/Name" with non-empty parts; nullopt otherwise.
std::optional<MsgId> parse_type_name(std::string_view name);

}  // namespace vlm
