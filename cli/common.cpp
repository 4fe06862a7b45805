/*
 * Holds the command's process-wide state: the parsed global options, a search-root list built on
 * first use, one ROS context joined on first use, and an interrupt flag set from signal handlers.
 * Library results arrive as JSON texts owned by the library; they are wrapped in LibText and
 * parsed with rapidjson. Any failure is thrown as Failure, with the library's last error text
 * added where the library failed. type_roots reads globals().roots only on its first call, so
 * options must be parsed before then. The join in context() is paired with shutdown() from main.
 */
#include "common.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "convert.hpp"
#include "rapidjson/error/en.h"

namespace vcli {
namespace {

// Atomic because the signal handler writes it while verb loops read it.
std::atomic<bool> g_interrupted{false};

// Does nothing but store the flag; the loops that poll interrupted() do the actual stopping.
void on_signal(int) { g_interrupted.store(true); }

// Splits on sep and drops empty pieces, so "a::b:" gives {"a","b"}; a null pointer, as getenv
// gives for an unset variable, gives an empty list.
std::vector<std::string> split(const char* text, char sep) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string s(text);
  size_t start = 0;
  // The <= lets the last piece, which ends at s.size(), be taken; start then passes s.size() and
  // the loop ends.
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Definitions installed beside the tool (share/velmora/interfaces), else those of the source tree.
std::vector<std::string> builtin_roots() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // /proc/self/exe links to the running binary; from prefix/bin/velmora, two parents up is the
  // prefix that holds share/velmora/interfaces.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / "share" / "velmora" / "interfaces";
    if (fs::is_directory(installed, ec)) return {installed.string()};
  }
  // Used when the link can't be read or the installed directory is absent; the macro's value comes
  // from the build.
  return {VLM_CLI_SOURCE_INTERFACES};
}

// Shut down by shutdown() from main: at exit-handler time Fast DDS's own statics may be gone.
struct ContextHolder {
  uint64_t h = 0;
};
// Kept at file scope rather than as a function static so shutdown() can end it explicitly; a zero
// handle means no context has been joined.
ContextHolder g_context;

}  // namespace

void fail(const std::string& text) { throw Failure(text); }
// vlm_last_error is read right after the failing call, so its text describes that failure.
void fail_lib(const std::string& what) { throw Failure(what + ": " + vlm_last_error()); }

Globals& globals() {
  static Globals g;
  return g;
}

const std::vector<std::string>& type_roots() {
  // Built once; later changes to globals().roots or the environment are not seen. The push order
  // sets the precedence that the library searches in.
  static const std::vector<std::string> roots = [] {
    std::vector<std::string> out = globals().roots;
    for (auto& r : split(std::getenv("VELMORA_INTERFACES"), ':')) out.push_back(r);
    for (auto& r : split(std::getenv("AMENT_PREFIX_PATH"), ':')) out.push_back(r + "/share");
    for (auto& r : builtin_roots()) out.push_back(r);
    return out;
  }();
  return roots;
}

const std::vector<const char*>& type_root_ptrs() {
  // Points into the strings of the static vector above, which is never changed after it is built,
  // so the pointers stay valid for the program's life.
  static const std::vector<const char*> ptrs = [] {
    std::vector<const char*> out;
    for (const auto& r : type_roots()) out.push_back(r.c_str());
    return out;
  }();
  return ptrs;
}

uint64_t context() {
  if (g_context.h) return g_context.h;
  // Domain, discovery range and static peers from the environment, as rcl reads them.
  g_context.h = vlm_init_with(nullptr);
  if (!g_context.h) fail_lib("cannot join the ROS domain");
  return g_context.h;
}

void shutdown() {
  if (g_context.h) vlm_shutdown(g_context.h);
  // Reset so a second shutdown does nothing and a later context() would join again.
  g_context.h = 0;
}

std::string spin_text() {
  char buf[32];
  // %g drops trailing zeros: 0.5 prints "0.5" and 2.0 prints "2".
  std::snprintf(buf, sizeof buf, "%g", globals().spin_time);
  return buf;
}

// Truncates toward zero: 0.5 s gives 500 and 0.0005 s gives 0.
int spin_ms() { return static_cast<int>(globals().spin_time * 1000.0); }

void install_signal_handlers() {
  // Zero-initialised, so no SA_RESTART: a blocking call cut short by the signal returns an error
  // instead of resuming.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() { return g_interrupted.load(); }

// Sleeps in slices of at most 20 ms so a signal is noticed within about that long; returns true
// only when the whole duration has passed.
bool sleep_for(std::chrono::nanoseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (!interrupted()) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(20)));
  }
  return false;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

std::string values_json(const std::string& text) {
  try {
    return yaml_to_json(text);
  } catch (const ConvertError& e) {
    fail(e.what());
  }
}

rapidjson::Document parse_json(const std::string& text, const std::string& what) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  // The message combines the caller's label, rapidjson's English error text and the byte offset
  // where parsing stopped.
  if (doc.HasParseError())
    fail(what + ": " + rapidjson::GetParseError_En(doc.GetParseError()) + " at offset " +
         std::to_string(doc.GetErrorOffset()));
  return doc;
}

Type resolve_message(const std::string& reference) {
  const auto& roots = type_root_ptrs();
  // Roots are passed in priority order; a zero handle signals failure.
  const uint64_t h = vlm_type_resolve(reference.c_str(), roots.data(), roots.size());
  if (!h) fail_lib("unknown type '" + reference + "'");
  return Type(h);
}

Msg::Msg(uint64_t type) : h(vlm_msg_alloc(type)) {
  if (!h) fail_lib("cannot allocate a message");
}

rapidjson::Document graph() {
  // spin_ms is the discovery wait the library is given before reading the graph; LibText frees the
  // text on every exit path, including a throw.
  LibText text(vlm_graph_json(context(), spin_ms()));
  if (!text.p) fail_lib("cannot read the ROS graph");
  return parse_json(text.str(), "graph");
}

rapidjson::Document endpoints() {
  LibText text(vlm_graph_node_endpoints_json(context(), spin_ms()));
  if (!text.p) fail_lib("cannot read the ROS graph");
  return parse_json(text.str(), "endpoints");
}

std::string topic_type(const std::string& topic) {
  const std::string name = absolute_name(topic);
  // Waits at least 100 ms even when --spin-time is smaller or zero.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(spin_ms(), 100));
  do {
    // Zero wait here: each pass reads the current graph, and this loop does its own waiting in 50
    // ms steps.
    LibText text(vlm_graph_json(context(), 0));
    if (!text.p) fail_lib("cannot read the ROS graph");
    auto doc = parse_json(text.str(), "graph");
    for (const auto& t : doc["topics"].GetArray())
      if (name == t["name"].GetString()) return t["type"].GetString();
  } while (sleep_for(std::chrono::milliseconds(50)) && std::chrono::steady_clock::now() < end);
  fail("topic '" + name + "' not found in the graph (waited " + spin_text() +
       " s; give the type or a longer --spin-time)");
}

// "chatter" becomes "/chatter"; an empty name becomes "/".
std::string absolute_name(const std::string& name) { return name.starts_with('/') ? name : "/" + name; }

// An option changes the result only when given: unset strings stay empty and depth stays -1.
void QosOptions::add_to(CLI::App& app) {
  app.add_option("--qos-profile", profile, "QoS preset")
      ->check(CLI::IsMember({"sensor_data", "latched", "default"}));
  app.add_option("--qos-reliability", reliability, "reliable or best_effort")
      ->check(CLI::IsMember({"reliable", "best_effort"}));
  app.add_option("--qos-durability", durability, "volatile or transient_local")
      ->check(CLI::IsMember({"volatile", "transient_local"}));
  app.add_option("--qos-depth", depth, "history depth")->check(CLI::PositiveNumber);
}

VlmQos QosOptions::qos() const {
  // The preset comes first and the explicit options override it: --qos-profile sensor_data
  // --qos-reliability reliable keeps the preset's durability and depth but makes it reliable.
  VlmQos q = vlm_qos_preset(profile.c_str());
  if (!reliability.empty()) q.reliable = reliability == "reliable";
  if (!durability.empty()) q.transient_local = durability == "transient_local";
  if (depth > 0) q.depth = static_cast<uint32_t>(depth);
  return q;
}

}  // namespace vcli
