/*
 * Converts between ROS names and the names ROS 2 uses on DDS. Topics use the prefixes rt/, rq/ and
 * rr/ and the suffixes Request and Reply. Type names use "::" separators and "dds_" parts. All
 * functions are pure string work.
 */
#include "ros/names.hpp"

#include <vector>

namespace vlm::ros {
namespace {

// Empty parts are kept: "a::::b" gives "a", "", "b". Text without the separator gives a single
// part holding all of it.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (true) {
    size_t next = s.find(sep, at);
    if (next == std::string_view::npos) {
      parts.push_back(s.substr(at));
      return parts;
    }
    parts.push_back(s.substr(at, next - at));
    at = next + sep.size();
  }
}

}  // namespace

std::string dds_topic_name(std::string_view ros_topic) { return "rt" + std::string(ros_topic); }

std::pair<std::string, std::string> service_topic_names(std::string_view service) {
  size_t i = service.find_first_not_of('/');
  // A name that is empty or all slashes leaves base empty, giving "rq/Request" and "rr/Reply".
  std::string_view base = i == std::string_view::npos ? std::string_view{} : service.substr(i);
  return {"rq/" + std::string(base) + "Request", "rr/" + std::string(base) + "Reply"};
}

std::string ros_type(std::string_view dds_type) {
  std::string out;
  bool first = true;
  for (auto part : split(dds_type, "::")) {
    // Every "dds_" part is dropped, wherever it appears.
    if (part == "dds_") continue;
    if (!first) out += "/";
    out += part;
    first = false;
  }
  // Only one trailing underscore is removed.
  if (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

std::optional<std::pair<std::string, ServiceSide>> service_name(std::string_view t) {
  // The 10 is the length of "rq/" plus "Request", so "rq/Request" itself maps to the name "/".
  if (t.starts_with("rq/") && t.size() >= 10 && t.ends_with("Request"))
    return std::pair{"/" + std::string(t.substr(3, t.size() - 10)), ServiceSide::request};
  // The 8 is the length of "rr/" plus "Reply"; the name between them may be empty.
  if (t.starts_with("rr/") && t.size() >= 8 && t.ends_with("Reply"))
    return std::pair{"/" + std::string(t.substr(3, t.size() - 8)), ServiceSide::reply};
  return std::nullopt;
}

std::optional<std::string> ros_topic_name(std::string_view t) {
  if (!t.starts_with("rt/")) return std::nullopt;
  return "/" + std::string(t.substr(3));
}

}  // namespace vlm::ros
