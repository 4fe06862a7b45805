// The type hashes (RIHS01) that writers and readers announce in their USER_DATA ("typehash=...;"),
// as rmw does: the message's hash on topics, the service's hash on both topics of a service.
#pragma once

#include <string>
#include <string_view>

#include "ros/transport.hpp"
#include "types/dynamic.hpp"
#include "types/loaders.hpp"

namespace vlm::ros {

// The hash of one of the fixed types the library itself uses (ros_discovery_info, tf, parameter
// events and services, action status and cancel_goal), by DDS type name; empty for any other.
std::string_view known_type_hash(std::string_view dds_type);

// The USER_DATA text of an endpoint: "typehash=HASH;", or empty without a hash.
std::string endpoint_user_data(std::string_view hash);
// The value of `key` in a USER_DATA text of "key=value;" pairs; empty when absent.
std::string user_data_value(std::string_view user_data, std::string_view key);

// Tells the participant which hashes endpoints of these loaded types announce. Types whose hash
// cannot be computed announce none.
void announce_message(Participant& participant, const DynamicType& type);
void announce_service(Participant& participant, const DynamicType& request, const DynamicType& response);
void announce_action(Participant& participant, const workspace::ActionTypes& types);

}  // namespace vlm::ros
