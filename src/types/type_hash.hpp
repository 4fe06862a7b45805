// Type descriptions and type hashes (RIHS01) as ROS 2 computes them: the description of a type and
// of every type it refers to, written as canonical JSON and hashed with SHA-256.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "types/dynamic.hpp"
#include "types/model.hpp"

namespace vlm::typehash {

// Field type ids of type_description_interfaces/msg/FieldType.
namespace id {
inline constexpr uint8_t kNested = 1, kInt8 = 2, kUint8 = 3, kInt16 = 4, kUint16 = 5, kInt32 = 6, kUint32 = 7,
                         kInt64 = 8, kUint64 = 9, kFloat = 10, kDouble = 11, kChar = 13, kBool = 15, kByte = 16,
                         kString = 17, kWString = 18, kBoundedString = 21, kBoundedWString = 22;
inline constexpr uint8_t kArray = 48, kBoundedSequence = 96, kUnboundedSequence = 144;
}  // namespace id

struct FieldDesc {
  std::string name;
  uint8_t type_id = 0;
  uint64_t capacity = 0;
  uint64_t string_capacity = 0;
  std::string nested_type_name;
  friend bool operator==(const FieldDesc&, const FieldDesc&) = default;
};

struct TypeDesc {
  std::string type_name;  // "pkg/msg/Name", "pkg/srv/Name_Request", "pkg/action/Name", ...
  std::vector<FieldDesc> fields;
  friend bool operator==(const TypeDesc&, const TypeDesc&) = default;
};

// Individual descriptions by type name.
using DescSet = std::map<std::string, TypeDesc, std::less<>>;

// The description of one resolved message (fields in order; the placeholder field when it has none).
TypeDesc describe(const ir::Message& message);

// Adds the description of every message of the type.
void add_messages(DescSet& set, const DynamicType& type);

// Adds "pkg/srv/Name" and "pkg/srv/Name_Event" (and the event's service_msgs and builtin_interfaces
// types) for a service whose request and response messages are `Name_Request` and `Name_Response`.
// `service` is the service type name "pkg/srv/Name" (or "pkg/action/Name_SendGoal").
void add_service(DescSet& set, std::string_view service);

// Adds the two services and the action description "pkg/action/Name"; the eight messages of the
// action must be in the set for its hash to be complete.
void add_action(DescSet& set, std::string_view action);

// The canonical JSON text of the type and everything it refers to in `set` (referenced types
// sorted by name). Error: the name of a type that is not in the set.
std::expected<std::string, std::string> description_json(const DescSet& set, std::string_view type_name);

// "RIHS01_" + lower-case hex SHA-256 of the canonical JSON. Errors as description_json, or
// "SHA-256 failed".
std::expected<std::string, std::string> hash(const DescSet& set, std::string_view type_name);

// The hash of a loaded type's root message.
std::expected<std::string, std::string> type_hash(const DynamicType& type);

// The hash of the service made of these request and response types (roots "Name_Request" and
// "Name_Response"). Error when the roots do not name one service.
std::expected<std::string, std::string> service_hash(const DynamicType& request, const DynamicType& response);

// Lower-case hex SHA-256 of the bytes, empty when the digest fails.
std::string sha256_hex(std::string_view bytes);

}  // namespace vlm::typehash
