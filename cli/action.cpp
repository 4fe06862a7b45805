// action list.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "common.hpp"

namespace vcli {
namespace {

struct ActionOpts {
  bool show_types = false;
};

void action_list(const ActionOpts& o) {
  auto g = graph();
  for (const auto& a : g["actions"].GetArray()) {
    const std::string name = a["name"].GetString();
    if (!o.show_types) {
      std::printf("%s\n", name.c_str());
      continue;
    }
    // The action type is the send_goal request type without its suffix.
    std::string type;
    for (const auto& s : g["services"].GetArray()) {
      const std::string req = s["request_type"].GetString();
      if (std::string(s["name"].GetString()) == name + "/_action/send_goal" && req.ends_with("_SendGoal_Request"))
        type = req.substr(0, req.size() - std::string("_SendGoal_Request").size());
    }
    std::printf("%s [%s]\n", name.c_str(), type.c_str());
  }
}

}  // namespace

void add_action_verbs(CLI::App& app) {
  auto o = std::make_shared<ActionOpts>();
  auto* action = app.add_subcommand("action", "actions: list");
  action->require_subcommand(1);
  auto* list = action->add_subcommand("list", "list the actions of the graph");
  list->add_flag("-t,--show-types", o->show_types, "show each action's type");
  list->callback([o] { action_list(*o); });
}

}  // namespace vcli
