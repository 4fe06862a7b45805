// Shared pieces of the velmora command: options every verb reads, the context, type roots, texts
// returned by the library, interruption and failure reporting.
#pragma once

#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/velmora.h"

namespace CLI {
class App;
}

namespace vcli {

// A failure reported on stderr with exit status 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& text);
// Fails with what the library says about its last failure, after `what: `.
[[noreturn]] void fail_lib(const std::string& what);

struct Globals {
  std::vector<std::string> roots;  // --roots
  double spin_time = 0.5;          // --spin-time, seconds
};
Globals& globals();

// Search roots in order: --roots, VELMORA_INTERFACES, share/ of every AMENT_PREFIX_PATH entry, then the
// definitions installed with this tool.
const std::vector<std::string>& type_roots();
// The same as C pointers for the vlm_ functions.
const std::vector<const char*>& type_root_ptrs();

// The context on ROS_DOMAIN_ID (0 when unset), created on first use and shut down at exit.
uint64_t context();
// Ends the context; main calls it before returning.
void shutdown();
int spin_ms();
// The spin time as written in messages ("0.5").
std::string spin_text();

// Ctrl-C and SIGTERM set the flag; every loop of a verb checks it.
void install_signal_handlers();
bool interrupted();
// Sleeps up to d, returning early (false) when interrupted.
bool sleep_for(std::chrono::nanoseconds d);

bool stdout_is_terminal();

// A text owned by the library, released on scope exit.
struct LibText {
  char* p = nullptr;
  explicit LibText(char* text) : p(text) {}
  LibText(const LibText&) = delete;
  LibText& operator=(const LibText&) = delete;
  ~LibText() { vlm_string_free(p); }
  std::string str() const { return p ? p : ""; }
};

// VALUES (YAML flow or JSON) as compact JSON; fails on malformed YAML.
std::string values_json(const std::string& text);

// Parses JSON or fails with `what`.
rapidjson::Document parse_json(const std::string& text, const std::string& what);

// A message type handle released on scope exit.
struct Type {
  uint64_t h = 0;
  Type() = default;
  explicit Type(uint64_t handle) : h(handle) {}
  Type(Type&& o) noexcept : h(o.h) { o.h = 0; }
  Type& operator=(Type&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
  ~Type() {
    if (h) vlm_type_free(h);
  }
};
// Loads a message type found under the roots; fails with the library's text.
Type resolve_message(const std::string& reference);

struct Msg {
  uint64_t h = 0;
  explicit Msg(uint64_t type);
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;
  ~Msg() {
    if (h) vlm_msg_free(h);
  }
};

// The ROS graph (vlm_graph_json) and every endpoint with its node (vlm_graph_node_endpoints_json),
// each after the discovery wait.
rapidjson::Document graph();
rapidjson::Document endpoints();
// The type of a topic in the graph, waiting up to the spin time; fails when the topic is not seen.
std::string topic_type(const std::string& topic);

// "/name" for "name"; names already absolute stay as they are.
std::string absolute_name(const std::string& name);

// The QoS options of topic echo, pub and friends.
struct QosOptions {
  std::string profile = "default";
  std::string reliability;
  std::string durability;
  int depth = -1;
  void add_to(CLI::App& app);
  VlmQos qos() const;
};

void add_topic_verbs(CLI::App& app);
void add_service_verbs(CLI::App& app);
void add_action_verbs(CLI::App& app);
void add_param_verbs(CLI::App& app);
void add_node_verbs(CLI::App& app);
void add_interface_verbs(CLI::App& app);
void add_bag_verbs(CLI::App& app);
void add_tf_verbs(CLI::App& app);

}  // namespace vcli
