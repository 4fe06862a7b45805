// Discovery settings from init options and the ROS 2 environment, and the participant settings of each range.
#include <gtest/gtest.h>

#include "ros/environment.hpp"
#include "velmora/velmora.h"

namespace vlm::ros {
namespace {

using R = DiscoveryRange;
using Peers = std::vector<std::string>;
// Shorthand for an unset variable. The first two cases show that unset and set-but-empty ("")
// variables both give the defaults: domain 0, subnet, no peers.
constexpr std::nullopt_t unset = std::nullopt;

TEST(EnvironmentTest, EnvironmentPrecedenceAsRcl) {
  // env holds ROS_LOCALHOST_ONLY, ROS_AUTOMATIC_DISCOVERY_RANGE, ROS_STATIC_PEERS and
  // ROS_DOMAIN_ID, in the order the failure message on the loop prints them. want holds the
  // domain, the range and the peers.
  struct Case {
    EnvValues env;
    DiscoverySettings want;
  } cases[] = {
      {{unset, unset, unset, unset}, {0, R::subnet, {}}},
      {{"", "", "", ""}, {0, R::subnet, {}}},
      // ROS_LOCALHOST_ONLY=1 wins over the range and drops static peers; only exactly "1" counts.
      {{"1", "SUBNET", "10.0.0.2", unset}, {0, R::localhost, {}}},
      {{"1", "OFF", unset, unset}, {0, R::localhost, {}}},
      {{"0", "SUBNET", "10.0.0.2", unset}, {0, R::subnet, {"10.0.0.2"}}},
      {{"true", unset, unset, unset}, {0, R::subnet, {}}},
      {{" 1", unset, unset, unset}, {0, R::subnet, {}}},
      // The four exact words; anything else is localhost.
      {{unset, "OFF", "a;b", unset}, {0, R::off, {}}},
      {{unset, "LOCALHOST", "a;b", unset}, {0, R::localhost, {"a", "b"}}},
      {{unset, "SYSTEM_DEFAULT", "a", unset}, {0, R::system_default, {}}},
      {{unset, "subnet", "a", unset}, {0, R::localhost, {"a"}}},
      {{unset, "SUBNET ", unset, unset}, {0, R::localhost, {}}},
      {{unset, "bogus", unset, unset}, {0, R::localhost, {}}},
      // Static peers: empty items and items of 256 bytes or more are skipped.
      {{unset, unset, ";;host-a;;10.0.0.7;", unset}, {0, R::subnet, {"host-a", "10.0.0.7"}}},
      {{unset, unset, std::string(256, 'x') + ";" + std::string(255, 'y'), unset},
       {0, R::subnet, {std::string(255, 'y')}}},
      // ROS_DOMAIN_ID as strtoul with base 0; trailing text after digits is accepted, as by rcl.
      {{unset, unset, unset, "42"}, {42, R::subnet, {}}},
      {{unset, unset, unset, "0x10"}, {16, R::subnet, {}}},
      {{unset, unset, unset, "010"}, {8, R::subnet, {}}},
      {{unset, unset, unset, " 7"}, {7, R::subnet, {}}},
      {{unset, unset, unset, "12abc"}, {12, R::subnet, {}}},
      {{unset, unset, unset, "0"}, {0, R::subnet, {}}},
  };
  for (const auto& c : cases) {
    // Default InitOptions set nothing, so every value here comes from the environment.
    auto got = discovery_settings({}, c.env);
    ASSERT_TRUE(got) << got.error();
    // Each variable is printed, with "(unset)" for nullopt, so a failure shows which case it was.
    EXPECT_EQ(*got, c.want) << c.env.localhost_only.value_or("(unset)") << " | "
                            << c.env.automatic_discovery_range.value_or("(unset)") << " | "
                            << c.env.static_peers.value_or("(unset)") << " | " << c.env.domain_id.value_or("(unset)");
  }
}

TEST(EnvironmentTest, InvalidDomainIdInTheEnvironment) {
  // The list covers a non-number, a lone sign, a value far beyond any integer type, and
  // 4294967296, which is 2^32 and one past the largest 32-bit unsigned value. Each must fail.
  for (const char* v : {"abc", "-", "99999999999999999999999", "4294967296"}) {
    auto got = discovery_settings({}, {unset, unset, unset, std::string(v)});
    ASSERT_FALSE(got) << v;
    // rfind(prefix, 0) == 0 is a starts-with test: the message must begin with the variable's
    // name.
    EXPECT_EQ(got.error().rfind("ROS_DOMAIN_ID is ", 0), 0u) << got.error();
  }
  // An explicit domain means the variable is not read.
  InitOptions o;
  o.domain = 3;
  // "abc" fails in the loop above, so getting domain 3 here shows the variable was never parsed.
  EXPECT_EQ(discovery_settings(o, {unset, unset, unset, "abc"})->domain, 3u);
}

TEST(EnvironmentTest, OptionsBeforeTheEnvironment) {
  struct Case {
    const char* json;
    EnvValues env;
    DiscoverySettings want;
  } cases[] = {
      {"{}", {unset, "OFF", unset, "5"}, {5, R::off, {}}},
      {R"({"domain_id": 9})", {unset, unset, unset, "5"}, {9, R::subnet, {}}},
      {R"({"discovery_range": "subnet"})", {"1", unset, "10.0.0.2", unset}, {0, R::subnet, {}}},
      {R"({"discovery_range": "LOCALHOST"})", {unset, unset, "10.0.0.2", unset}, {0, R::localhost, {"10.0.0.2"}}},
      {R"({"static_peers": ["10.0.0.9"]})", {unset, "LOCALHOST", "10.0.0.2", unset}, {0, R::localhost, {"10.0.0.9"}}},
      {R"({"static_peers": []})", {unset, unset, "10.0.0.2", unset}, {0, R::subnet, {}}},
      // Static peers only with localhost and subnet.
      {R"({"discovery_range": "off", "static_peers": ["a"]})", {}, {0, R::off, {}}},
      {R"({"discovery_range": "system_default", "static_peers": ["a"]})", {}, {0, R::system_default, {}}},
      {R"({"domain_id": 232, "discovery_range": "subnet", "static_peers": ["a", "b"]})", {},
       {232, R::subnet, {"a", "b"}}},
  };
  for (const auto& c : cases) {
    auto o = parse_init_options(c.json);
    ASSERT_TRUE(o) << c.json << ": " << o.error();
    // Parsing and merging are two steps: parse_init_options only validates the JSON, and
    // discovery_settings applies the precedence.
    auto got = discovery_settings(*o, c.env);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(EnvironmentTest, InvalidOptionsNameTheKey) {
  struct Case {
    const char* json;
    const char* error_start;
  } cases[] = {
      {R"({"domain_id": 233})", "domain_id: "},
      {R"({"domain_id": -1})", "domain_id: "},
      {R"({"domain_id": 1.5})", "domain_id: "},
      {R"({"domain_id": "1"})", "domain_id: "},
      {R"({"discovery_range": "lan"})", "discovery_range: "},
      {R"({"discovery_range": 1})", "discovery_range: "},
      {R"({"static_peers": "a;b"})", "static_peers: "},
      {R"({"static_peers": [""]})", "static_peers: "},
      {R"({"static_peers": [1]})", "static_peers: "},
      {R"({"domian_id": 1})", "unknown key `domian_id`"},
      {"[]", "options are not a JSON object"},
      {"{", "options are not a JSON object: "},
      {"", "options are not a JSON object: "},
  };
  for (const auto& c : cases) {
    auto o = parse_init_options(c.json);
    ASSERT_FALSE(o) << c.json;
    EXPECT_EQ(o.error().rfind(c.error_start, 0), 0u) << c.json << ": " << o.error();
  }
  // A 256-byte peer makes the options invalid, whereas the same length in ROS_STATIC_PEERS only
  // drops that item.
  auto long_peer = parse_init_options(R"({"static_peers": [")" + std::string(256, 'a') + "\"]}");
  EXPECT_FALSE(long_peer);
}

TEST(EnvironmentTest, ParticipantSettingsPerRange) {
  const std::vector<Ipv4> peers{{10, 213, 0, 1}, {10, 213, 0, 2}};
  struct Case {
    R range;
    std::vector<Ipv4> peers;
    ParticipantDiscovery want;
  } cases[] = {
      {R::off, peers, {false, {}, 0, 1}},
      {R::localhost, {}, {false, {kLocalhost}, 32, 0}},
      {R::localhost, peers, {false, {peers[0], peers[1], kLocalhost}, 32, 0}},
      {R::subnet, {}, {true, {}, 0, 0}},
      {R::subnet, peers, {true, {peers[0], peers[1], kDiscoveryMulticast}, 0, 0}},
      {R::system_default, peers, {true, {}, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(participant_discovery(c.range, c.peers), c.want) << range_name(c.range);
}

TEST(EnvironmentTest, StaticPeersResolve) {
  // "localhost" goes through name resolution and must give kLocalhost. Names under the reserved
  // .invalid domain never resolve, and the error quotes the name.
  auto ok = resolve_peers({"10.213.0.7", "localhost"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)[0], (Ipv4{10, 213, 0, 7}));
  EXPECT_EQ((*ok)[1], kLocalhost);
  auto bad = resolve_peers({"no-such-host.invalid"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "cannot resolve static peer `no-such-host.invalid`");
}

// Invalid options fail before any DDS entity exists.
TEST(EnvironmentTest, InitWithRefusesInvalidOptions) {
  // vlm_init_with returns 0 on failure and prefixes the last error with its own name.
  EXPECT_EQ(vlm_init_with(R"({"discovery_range": "everywhere"})"), 0u);
  EXPECT_EQ(std::string(vlm_last_error()).rfind("vlm_init_with: discovery_range: ", 0), 0u) << vlm_last_error();
  // A lone 0xff byte is never valid UTF-8, so the input is refused before any JSON parsing.
  EXPECT_EQ(vlm_init_with("\xff"), 0u);
  EXPECT_EQ(std::string(vlm_last_error()), "vlm_init_with: options_json is not valid UTF-8");
  // Peers are resolved during init, so an unresolvable name also makes init fail.
  EXPECT_EQ(vlm_init_with(R"({"static_peers": ["no-such-host.invalid"]})"), 0u);
  EXPECT_EQ(std::string(vlm_last_error()), "vlm_init_with: cannot resolve static peer `no-such-host.invalid`");
}

}  // namespace
}  // namespace vlm::ros
