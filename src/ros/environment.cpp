/*
 * Turns init options and the ROS 2 environment into discovery settings, and those into participant
 * parameters. parse_init_options reads a JSON object into InitOptions. discovery_settings merges
 * the options with an EnvValues snapshot taken by from_process, and each option field that is set
 * wins over its variable. participant_discovery maps the resulting range and the resolved peer
 * addresses to participant parameters. resolve_peers turns static peer names into IPv4 addresses
 * with getaddrinfo, and it and from_process are the only code here that touches process state.
 */
#include "ros/environment.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

namespace vlm::ros {

namespace {

constexpr uint32_t kMaxDomain = 232;      // the highest domain id ROS 2 accepts
constexpr size_t kMaxPeerLength = 255;    // rmw: peers of 256 bytes or more are skipped

// The value is copied into a std::string, so the result does not point into the environment block.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The whole text must match one of the four upper-case names. With any_case, only ASCII a..z are
// upcased first, so "Subnet" matches SUBNET; without it only "SUBNET" does. Because the lengths
// are compared first, a prefix such as "OF" never matches. No match gives nullopt.
std::optional<DiscoveryRange> range_of(std::string_view text, bool any_case) {
  static constexpr std::pair<std::string_view, DiscoveryRange> kNames[] = {
      {"OFF", DiscoveryRange::off},
      {"LOCALHOST", DiscoveryRange::localhost},
      {"SUBNET", DiscoveryRange::subnet},
      {"SYSTEM_DEFAULT", DiscoveryRange::system_default}};
  for (const auto& [name, r] : kNames) {
    if (text.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < text.size() && same; ++i) {
      char c = text[i];
      if (any_case && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == name[i];
    }
    if (same) return r;
  }
  return std::nullopt;
}

// ROS_DOMAIN_ID as rcl reads it: strtoul with base 0, refused only when nothing was read at all.
std::expected<uint32_t, std::string> env_domain(const std::optional<std::string>& v) {
  // Unset and empty values both give domain 0 without parsing.
  if (!v || v->empty()) return 0u;
  // errno is cleared so that the ERANGE test below reflects only this strtoul call.
  errno = 0;
  char* end = nullptr;
  unsigned long n = std::strtoul(v->c_str(), &end, 0);
  // The value is refused only when it reads as 0 and parsing stopped before the end: "abc" fails,
  // "0" gives 0, and "12abc" is accepted as 12.
  if (n == 0 && *end != '\0') return std::unexpected("ROS_DOMAIN_ID is not an integral number: `" + *v + "`");
  // Overflow of unsigned long shows up as ULONG_MAX with ERANGE. A value that fits unsigned long
  // but not 32 bits, such as 4294967296 with a 64-bit long, is refused as well.
  if ((n == ULONG_MAX && errno == ERANGE) || n > UINT32_MAX)
    return std::unexpected("ROS_DOMAIN_ID is out of range: `" + *v + "`");
  return static_cast<uint32_t>(n);
}

// Splits at every ';'. The loop runs while start <= size, so the piece after the last ';' is
// visited too. For "a;;b;" the pieces are "a", "", "b" and "", and only a and b are kept.
// Over-long pieces are dropped silently rather than reported.
std::vector<std::string> env_peers(const std::string& v) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= v.size()) {
    size_t end = v.find(';', start);
    if (end == std::string::npos) end = v.size();
    std::string item = v.substr(start, end - start);
    if (!item.empty() && item.size() <= kMaxPeerLength) out.push_back(std::move(item));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string_view range_name(DiscoveryRange r) {
  switch (r) {
    case DiscoveryRange::off: return "off";
    case DiscoveryRange::localhost: return "localhost";
    case DiscoveryRange::subnet: return "subnet";
    case DiscoveryRange::system_default: return "system_default";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer.
  return "subnet";
}

EnvValues EnvValues::from_process() {
  return EnvValues{env("ROS_LOCALHOST_ONLY"), env("ROS_AUTOMATIC_DISCOVERY_RANGE"), env("ROS_STATIC_PEERS"),
                   env("ROS_DOMAIN_ID")};
}

// Keys are handled in document order, and the first bad key ends parsing. A repeated key
// overwrites the earlier value. An empty object yields InitOptions with every field nullopt.
std::expected<InitOptions, std::string> parse_init_options(std::string_view json) {
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  if (doc.HasParseError())
    return std::unexpected(std::string("options are not a JSON object: ") + rapidjson::GetParseError_En(doc.GetParseError()) +
                           " at offset " + std::to_string(doc.GetErrorOffset()));
  if (!doc.IsObject()) return std::unexpected(std::string("options are not a JSON object"));
  InitOptions out;
  for (const auto& m : doc.GetObject()) {
    std::string_view key(m.name.GetString(), m.name.GetStringLength());
    const auto& v = m.value;
    if (key == "domain_id") {
      // IsUint already refuses negatives, non-integers and values above UINT32_MAX, so only the
      // upper bound remains to check: 232 passes and 233 fails.
      if (!v.IsUint() || v.GetUint() > kMaxDomain)
        return std::unexpected("domain_id: expected an integer from 0 to " + std::to_string(kMaxDomain));
      out.domain = v.GetUint();
    } else if (key == "discovery_range") {
      std::optional<DiscoveryRange> r;
      // A non-string leaves r empty and so gets the same error as an unknown name. Any case is
      // accepted here, unlike in ROS_AUTOMATIC_DISCOVERY_RANGE.
      if (v.IsString()) r = range_of(std::string_view(v.GetString(), v.GetStringLength()), true);
      if (!r)
        return std::unexpected(std::string(
            "discovery_range: expected one of \"localhost\", \"subnet\", \"off\", \"system_default\""));
      out.range = r;
    } else if (key == "static_peers") {
      if (!v.IsArray()) return std::unexpected(std::string("static_peers: expected a list of host names or addresses"));
      std::vector<std::string> peers;
      for (const auto& p : v.GetArray()) {
        if (!p.IsString() || p.GetStringLength() == 0 || p.GetStringLength() > kMaxPeerLength ||
            std::memchr(p.GetString(), 0, p.GetStringLength()))
          return std::unexpected("static_peers: expected host names or addresses of 1 to " +
                                 std::to_string(kMaxPeerLength) + " bytes");
        peers.emplace_back(p.GetString(), p.GetStringLength());
      }
      // An empty list stays an empty list, and it still overrides ROS_STATIC_PEERS.
      out.static_peers = std::move(peers);
    } else {
      return std::unexpected("unknown key `" + std::string(key) + "`");
    }
  }
  return out;
}

std::expected<DiscoverySettings, std::string> discovery_settings(const InitOptions& options, const EnvValues& e) {
  DiscoverySettings out;
  if (options.domain) {
    out.domain = *options.domain;
  } else {
    auto d = env_domain(e.domain_id);
    if (!d) return std::unexpected(d.error());
    out.domain = *d;
  }
  // Only the exact text "1" counts. "true" or "0" leave the decision to the other variables.
  const bool localhost_only = e.localhost_only && *e.localhost_only == "1";
  if (options.range) {
    out.range = *options.range;
  } else if (localhost_only) {
    out.range = DiscoveryRange::localhost;
  } else if (!e.automatic_discovery_range || e.automatic_discovery_range->empty()) {
    out.range = DiscoveryRange::subnet;
  } else {
    // This comparison is case-sensitive, so an unrecognised value, including lower-case "subnet",
    // falls back to localhost.
    out.range = range_of(*e.automatic_discovery_range, false).value_or(DiscoveryRange::localhost);
  }
  if (options.static_peers) {
    out.static_peers = *options.static_peers;
  } else if (!localhost_only && out.range != DiscoveryRange::off && e.static_peers) {
    out.static_peers = env_peers(*e.static_peers);
  }
  // This also applies to option peers. For example, options with range off and static_peers ["a"]
  // end with no peers.
  if (out.range != DiscoveryRange::localhost && out.range != DiscoveryRange::subnet) out.static_peers.clear();
  return out;
}

ParticipantDiscovery participant_discovery(DiscoveryRange range, const std::vector<Ipv4>& peers) {
  ParticipantDiscovery out;
  switch (range) {
    case DiscoveryRange::off:
      out.multicast_listening = false;
      out.max_participants = 1;
      break;
    case DiscoveryRange::localhost:
      out.multicast_listening = false;
      out.max_initial_peers_range = 32;
      out.initial_peers = peers;
      out.initial_peers.push_back(kLocalhost);
      break;
    case DiscoveryRange::subnet:
      // Without peers, subnet keeps every default, including the default multicast initial peer.
      // Once unicast peers are listed, the multicast group is appended so that it stays among the
      // initial peers.
      if (!peers.empty()) {
        out.initial_peers = peers;
        out.initial_peers.push_back(kDiscoveryMulticast);
      }
      break;
    case DiscoveryRange::system_default: break;
  }
  return out;
}

std::expected<std::vector<Ipv4>, std::string> resolve_peers(const std::vector<std::string>& peers) {
  std::vector<Ipv4> out;
  for (const auto& name : peers) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // Only IPv4 is asked for, and only the first result is used. The first name that cannot be
    // resolved fails the whole list.
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
      return std::unexpected("cannot resolve static peer `" + name + "`");
    const auto* a = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    Ipv4 ip;
    std::memcpy(ip.data(), &a->sin_addr.s_addr, 4);
    // The list is freed only after the four address bytes have been copied out of it.
    freeaddrinfo(found);
    out.push_back(ip);
  }
  return out;
}

}  // namespace vlm::ros
