// service list, type, call.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>

#include "common.hpp"
#include "convert.hpp"

namespace vcli {
namespace {

// One instance holds the arguments of whichever service verb is parsed; timeout is in seconds and
// covers both the wait for the server and the reply.
struct ServiceOpts {
  bool show_types = false;
  std::string name;
  std::string type;
  std::string values;
  double timeout = 5.0;
};

// "pkg/srv/Name_Request" -> "pkg/srv/Name".
std::string service_type(const rapidjson::Value& s) {
  // Falls back to response_type when request_type is empty. A name without either suffix is
  // returned unchanged.
  std::string t = s["request_type"].GetString();
  if (t.empty()) t = s["response_type"].GetString();
  for (const char* suffix : {"_Request", "_Response"})
    if (t.ends_with(suffix)) return t.substr(0, t.size() - std::string(suffix).size());
  return t;
}

// One line per service in graph order; with -t, the type derived from the request type follows in
// brackets.
void service_list(const ServiceOpts& o) {
  auto g = graph();
  for (const auto& s : g["services"].GetArray()) {
    if (o.show_types)
      std::printf("%s [%s]\n", s["name"].GetString(), service_type(s).c_str());
    else
      std::printf("%s\n", s["name"].GetString());
  }
}

void service_type_verb(const ServiceOpts& o) {
  const std::string name = absolute_name(o.name);
  auto g = graph();
  for (const auto& s : g["services"].GetArray())
    if (name == s["name"].GetString()) {
      std::printf("%s\n", service_type(s).c_str());
      return;
    }
  // Reached only when no service in the graph has the absolute name.
  fail("service '" + name + "' not found (waited " + spin_text() + " s)");
}

std::string seconds_text(double s) {
  char buf[32];
  // %g drops trailing zeros, so 5.0 prints as "5" and 2.5 as "2.5".
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

// Waits until the graph shows a server of `name` (the client's own endpoints are listed as well, so
// the service list alone does not tell); false at the deadline or on Ctrl-C.
bool wait_for_service(const std::string& name, std::chrono::steady_clock::time_point deadline) {
  while (!interrupted()) {
    // The endpoint list is read afresh on every 50 ms poll, and LibText owns the returned text.
    LibText text(vlm_graph_node_endpoints_json(context(), 0));
    if (!text.p) fail_lib("cannot read the ROS graph");
    auto eps = parse_json(text.str(), "endpoints");
    for (const auto& e : eps.GetArray())
      if (name == e["name"].GetString() && std::string_view(e["kind"].GetString()) == "service_server") return true;
    // The deadline is checked after a scan, so at least one scan happens even if the deadline has
    // already passed.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void service_call(const ServiceOpts& o) {
  const std::string name = absolute_name(o.name);
  if (o.timeout <= 0) fail("--timeout must be above 0");
  const std::string json = values_json(o.values);
  uint64_t req_h = 0, rep_h = 0;
  if (vlm_type_resolve_srv(o.type.c_str(), type_root_ptrs().data(), type_root_ptrs().size(), &req_h, &rep_h) != 0)
    fail_lib("unknown service type " + o.type);
  // The Msg objects are declared after the Type objects, so they are destroyed first, while their
  // types still exist.
  Type req_type(req_h), rep_type(rep_h);
  Msg request(req_type.h), response(rep_type.h);
  if (vlm_msg_from_json(request.h, json.c_str()) != 0) fail_lib("invalid values for " + o.type);
  const uint64_t client = vlm_client(context(), name.c_str(), req_type.h, rep_type.h);
  if (!client) fail_lib("cannot create a client of " + name);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.timeout * 1000));
  std::printf("waiting for service to become available...\n");
  std::fflush(stdout);
  if (!wait_for_service(name, deadline)) {
    vlm_client_free(client);
    // On Ctrl-C it returns without an error, so main exits with status 0.
    if (interrupted()) return;
    fail("service '" + name + "' not available after " + seconds_text(o.timeout) + " s");
  }
  // The server is announced; give the request writer and reply reader a moment to match it.
  sleep_for(std::chrono::milliseconds(300));
  LibText req_json(vlm_msg_to_json(request.h));
  if (!req_json.p) fail_lib("cannot show the request");
  std::printf("requester: making request: %s\n\n",
              python_repr(o.type + "_Request", parse_json(req_json.str(), "request")).c_str());
  std::fflush(stdout);
  // Time left until the deadline. At least 100 ms is still given when the 300 ms pause has used up
  // the rest, e.g. with --timeout 0.2.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const int32_t rc = vlm_call(client, request.h, response.h, static_cast<int32_t>(std::max<int64_t>(left.count(), 100)));
  if (rc != 1) {
    vlm_client_free(client);
    // rc 0 means no reply in time; any other value besides 1 is a library error.
    if (rc == 0) fail("no response from '" + name + "' within " + seconds_text(o.timeout) + " s");
    fail_lib("calling " + name);
  }
  vlm_client_free(client);
  LibText rep_json(vlm_msg_to_json(response.h));
  if (!rep_json.p) fail_lib("cannot show the response");
  std::printf("response:\n%s\n\n", python_repr(o.type + "_Response", parse_json(rep_json.str(), "response")).c_str());
}

}  // namespace

// Registers list, type and call under service, all filling one shared ServiceOpts.
void add_service_verbs(CLI::App& app) {
  auto o = std::make_shared<ServiceOpts>();
  auto* svc = app.add_subcommand("service", "services: list, type, call");
  svc->require_subcommand(1);
  auto* list = svc->add_subcommand("list", "list the services of the graph");
  list->add_flag("-t,--show-types", o->show_types, "show each service's type");
  list->callback([o] { service_list(*o); });
  auto* type = svc->add_subcommand("type", "the type of a service");
  type->add_option("name", o->name, "service name")->required();
  type->callback([o] { service_type_verb(*o); });
  auto* call = svc->add_subcommand("call", "call a service with a request built from YAML or JSON values");
  call->add_option("name", o->name, "service name")->required();
  call->add_option("type", o->type, "service type, e.g. example_interfaces/srv/AddTwoInts")->required();
  call->add_option("values", o->values, "request values, e.g. \"{a: 2, b: 3}\"");
  call->add_option("--timeout", o->timeout, "seconds to wait for the service and its response")
      ->capture_default_str();
  call->callback([o] { service_call(*o); });
}

}  // namespace vcli
