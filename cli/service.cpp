// service list, type.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "common.hpp"

namespace vcli {
namespace {

struct ServiceOpts {
  bool show_types = false;
  std::string name;
};

// "pkg/srv/Name_Request" -> "pkg/srv/Name".
std::string service_type(const rapidjson::Value& s) {
  std::string t = s["request_type"].GetString();
  if (t.empty()) t = s["response_type"].GetString();
  for (const char* suffix : {"_Request", "_Response"})
    if (t.ends_with(suffix)) return t.substr(0, t.size() - std::string(suffix).size());
  return t;
}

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
  fail("service '" + name + "' not found (waited " + spin_text() + " s)");
}

}  // namespace

void add_service_verbs(CLI::App& app) {
  auto o = std::make_shared<ServiceOpts>();
  auto* svc = app.add_subcommand("service", "services: list, type");
  svc->require_subcommand(1);
  auto* list = svc->add_subcommand("list", "list the services of the graph");
  list->add_flag("-t,--show-types", o->show_types, "show each service's type");
  list->callback([o] { service_list(*o); });
  auto* type = svc->add_subcommand("type", "the type of a service");
  type->add_option("name", o->name, "service name")->required();
  type->callback([o] { service_type_verb(*o); });
}

}  // namespace vcli
