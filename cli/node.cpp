// node list, node info, graph.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "common.hpp"

namespace vcli {
namespace {

// One instance serves node info and graph; CLI11 writes the parsed values into it and the
// callbacks read them.
struct NodeOpts {
  std::string node;
  bool dot = false;
};

// Prints the "nodes" array of the graph document, one name per line, in the document's order.
void node_list() {
  auto g = graph();
  for (const auto& n : g["nodes"].GetArray()) std::printf("%s\n", n.GetString());
}

void node_info(const NodeOpts& o) {
  const std::string node = absolute_name(o.node);
  auto g = graph();
  bool known = false;
  // Linear scan of the node names; any exact match of the absolute name sets known.
  for (const auto& n : g["nodes"].GetArray()) known = known || node == n.GetString();
  // Fails rather than print an empty report; spin_text gives the discovery wait that was used.
  if (!known) fail("node '" + node + "' not found (waited " + spin_text() + " s)");
  auto eps = endpoints();
  // The set of (name, type) pairs sorts each section and drops duplicates, so two endpoints with
  // the same name and type print once.
  std::map<std::string, std::set<std::pair<std::string, std::string>>> by_kind;
  for (const auto& e : eps.GetArray())
    if (node == e["node"].GetString()) by_kind[e["kind"].GetString()].emplace(e["name"].GetString(), e["type"].GetString());
  std::printf("%s\n", node.c_str());
  const std::pair<const char*, const char*> sections[] = {
      {"Subscribers", "subscriber"},         {"Publishers", "publisher"},         {"Service Servers", "service_server"},
      {"Service Clients", "service_client"}, {"Action Servers", "action_server"}, {"Action Clients", "action_client"}};
  for (const auto& [title, kind] : sections) {
    std::printf("  %s:\n", title);
    // operator[] inserts an empty set for kinds the node lacks, so every section title is printed
    // even with no entries.
    for (const auto& [name, type] : by_kind[kind]) std::printf("    %s: %s\n", name.c_str(), type.c_str());
    // Only the service and action sections print a blank line, and only when they are empty.
    if (std::string(kind).starts_with("service") || std::string(kind).starts_with("action")) {
      if (by_kind[kind].empty()) std::printf("\n");
    }
  }
}

// Wraps s in double quotes and escapes quotes and backslashes, e.g. a"b becomes "a\"b".
std::string dot_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void graph_verb(const NodeOpts& o) {
  auto g = graph();
  auto eps = endpoints();
  if (!o.dot) {
    std::printf("Nodes:\n");
    for (const auto& n : g["nodes"].GetArray()) std::printf("  %s\n", n.GetString());
    std::printf("Topics:\n");
    for (const auto& t : g["topics"].GetArray()) {
      std::printf("  %s [%s]\n", t["name"].GetString(), t["type"].GetString());
      for (const auto& e : eps.GetArray()) {
        const std::string kind = e["kind"].GetString();
        // Keeps only publisher and subscriber endpoints whose name equals this topic; this is a
        // full scan of the endpoints for each topic.
        if (std::string(t["name"].GetString()) != e["name"].GetString() || (kind != "publisher" && kind != "subscriber"))
          continue;
        const std::string node = e["node"].GetString();
        std::printf("    %s: %s\n", kind == "publisher" ? "published by" : "subscribed by",
                    node.empty() ? "(unknown node)" : node.c_str());
      }
    }
    std::printf("Services:\n");
    for (const auto& s : g["services"].GetArray())
      if (std::string(s["name"].GetString()).find("/_action/") == std::string::npos)
        std::printf("  %s\n", s["name"].GetString());
    std::printf("Actions:\n");
    for (const auto& a : g["actions"].GetArray()) std::printf("  %s\n", a["name"].GetString());
    return;
  }
  // Nodes as boxes, topics as ellipses; publisher -> topic -> subscriber. Endpoints of an unknown
  // node hang off one "(unknown)" box.
  std::string out = "digraph ros_graph {\n  rankdir=LR;\n";
  // The sets sort and deduplicate; nodes named only by endpoints are added too, so every edge has
  // a box at both ends.
  std::set<std::string> nodes, topics;
  for (const auto& n : g["nodes"].GetArray()) nodes.insert(n.GetString());
  std::set<std::pair<std::string, std::string>> edges;
  for (const auto& e : eps.GetArray()) {
    const std::string kind = e["kind"].GetString();
    if (kind != "publisher" && kind != "subscriber") continue;
    std::string node = e["node"].GetString();
    if (node.empty()) node = "(unknown)";
    nodes.insert(node);
    const std::string topic = e["name"].GetString();
    topics.insert(topic);
    if (kind == "publisher")
      edges.emplace("n:" + node, "t:" + topic);
    else
      edges.emplace("t:" + topic, "n:" + node);
  }
  for (const auto& n : nodes) out += "  " + dot_quoted("n:" + n) + " [label=" + dot_quoted(n) + ", shape=box];\n";
  for (const auto& t : topics)
    out += "  " + dot_quoted("t:" + t) + " [label=" + dot_quoted(t) + ", shape=ellipse];\n";
  for (const auto& [from, to] : edges) out += "  " + dot_quoted(from) + " -> " + dot_quoted(to) + ";\n";
  out += "}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

void add_node_verbs(CLI::App& app) {
  // The shared_ptr captured by each callback keeps the options alive after this function returns;
  // info and graph fill the same instance.
  auto o = std::make_shared<NodeOpts>();
  auto* node = app.add_subcommand("node", "nodes: list, info");
  node->require_subcommand(1);
  node->add_subcommand("list", "list the nodes of the graph")->callback([] { node_list(); });
  auto* info = node->add_subcommand("info", "publishers, subscribers, services and actions of a node");
  info->add_option("node", o->node, "node name")->required();
  info->callback([o] { node_info(*o); });

  auto* g = app.add_subcommand("graph", "nodes, topics and services; --dot prints Graphviz");
  g->add_flag("--dot", o->dot, "print a Graphviz digraph of who publishes and subscribes what");
  g->callback([o] { graph_verb(*o); });
}

}  // namespace vcli
