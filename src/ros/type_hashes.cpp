/*
 * Maps DDS type names to the ROS type hashes that endpoints announce, builds and parses the
 * semicolon-separated key=value USER_DATA text that carries them, and registers computed hashes
 * with a participant. A service's request and response types share one hash, looked up under the
 * service name with the Request_ or Response_ suffix removed. The announce functions compute
 * hashes from dynamic type descriptions and skip any type whose hash cannot be computed.
 */
#include "ros/type_hashes.hpp"

#include <utility>

#include "types/type_hash.hpp"

namespace vlm::ros {

namespace {

// From the .json type descriptions ROS 2 Jazzy generates (checked against the interface corpus by the tests).
constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
    {"rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_",
     "RIHS01_91a0593bacdcc50ea9bdcf849a938b128412cc1ea821245c663bcd26f83c295e"},
    {"tf2_msgs::msg::dds_::TFMessage_", "RIHS01_e369d0f05a23ae52508854b66f6aa0437f3449d652e8cbf22d5abe85d020f087"},
    {"rcl_interfaces::msg::dds_::ParameterEvent_",
     "RIHS01_043e627780fcad87a22d225bc2a037361dba713fca6a6b9f4b869a5aa0393204"},
    {"action_msgs::msg::dds_::GoalStatusArray_",
     "RIHS01_6c1684b00f177d37438febe6e709fc4e2b0d4248dca4854946f9ed8b30cda83e"},
    {"action_msgs::srv::dds_::CancelGoal_", "RIHS01_573d8b0a534451d7bc2ac8c5ffde8ac14b8593b7001175d0cd6516dcbeb8689a"},
    {"rcl_interfaces::srv::dds_::GetParameters_",
     "RIHS01_bf9803d5c74cf989a5de3e0c2e99444599a627c7ff75f97b8c05b01003675cbc"},
    {"rcl_interfaces::srv::dds_::SetParameters_",
     "RIHS01_56eed9a67e169f9cb6c1f987bc88f868c14a8fc9f743a263bc734c154015d7e0"},
    {"rcl_interfaces::srv::dds_::ListParameters_",
     "RIHS01_3e6062bfbb27bfb8730d4cef2558221f51a11646d78e7bb30a1e83afac3aad9d"},
    {"rcl_interfaces::srv::dds_::DescribeParameters_",
     "RIHS01_845b484d71eb0673dae682f2e3ba3c4851a65a3dcfb97bddd82c5b57e91e4cff"},
    {"rcl_interfaces::srv::dds_::GetParameterTypes_",
     "RIHS01_da199c878688b3e530bdfe3ca8f74cb9fa0c303101e980a9e8f260e25e1c80ca"},
    {"rcl_interfaces::srv::dds_::SetParametersAtomically_",
     "RIHS01_0e192ef259c07fc3c07a13191d27002222e65e00ccec653ca05e856f79285fcd"},
};

// "pkg::srv::dds_::Name_Request_" and "..._Response_" -> "pkg::srv::dds_::Name_"; others unchanged.
std::string_view service_of(std::string_view dds_type) {
  // Requiring "::srv::" leaves a message type that merely ends in Request_ unchanged. For example,
  // "rcl_interfaces::srv::dds_::GetParameters_Request_" loses its 8-character suffix and becomes
  // the kKnown key "rcl_interfaces::srv::dds_::GetParameters_".
  for (std::string_view suffix : {"Request_", "Response_"})
    if (dds_type.ends_with(suffix) && dds_type.find("::srv::") != std::string_view::npos)
      return dds_type.substr(0, dds_type.size() - suffix.size());
  return dds_type;
}

}  // namespace

std::string_view known_type_hash(std::string_view dds_type) {
  std::string_view key = service_of(dds_type);
  for (const auto& [name, hash] : kKnown)
    if (name == key) return hash;
  // An empty view means no known hash, and endpoint_user_data turns it into empty text.
  return {};
}

std::string endpoint_user_data(std::string_view hash) {
  if (hash.empty()) return {};
  return "typehash=" + std::string(hash) + ";";
}

std::string user_data_value(std::string_view user_data, std::string_view key) {
  size_t at = 0;
  // Pairs without '=' are skipped, and the value of the first pair whose key matches is returned.
  // For "enclave=/;typehash=H;" and key "typehash", the first pair's key fails and the second pair
  // returns "H".
  while (at < user_data.size()) {
    size_t end = user_data.find(';', at);
    if (end == std::string_view::npos) end = user_data.size();
    std::string_view pair = user_data.substr(at, end - at);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return std::string(pair.substr(eq + 1));
    at = end + 1;
  }
  return {};
}

void announce_message(Participant& participant, const DynamicType& type) {
  if (auto h = typehash::type_hash(type)) participant.announce_type_hash(type.dds_type_name(), *h);
}

void announce_service(Participant& participant, const DynamicType& request, const DynamicType& response) {
  // One hash covers the whole service, so it is announced under both the request and the response
  // DDS type names.
  auto h = typehash::service_hash(request, response);
  if (!h) return;
  participant.announce_type_hash(request.dds_type_name(), *h);
  participant.announce_type_hash(response.dds_type_name(), *h);
}

void announce_action(Participant& participant, const workspace::ActionTypes& types) {
  // An action announces its feedback message and its send-goal and get-result services.
  announce_message(participant, types.feedback_message());
  announce_service(participant, types.send_goal_request(), types.send_goal_response());
  announce_service(participant, types.get_result_request(), types.get_result_response());
}

}  // namespace vlm::ros
