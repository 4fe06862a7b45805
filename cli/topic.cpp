// topic list, info, type, hz.
#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>

#include "common.hpp"

namespace vcli {
namespace {

struct TopicOpts {
  bool show_types = false;
  bool verbose = false;
  std::string topic;
  std::string type;
  size_t window = 10000;
  QosOptions qos;
};

void topic_list(const TopicOpts& o) {
  auto g = graph();
  for (const auto& t : g["topics"].GetArray()) {
    if (o.show_types)
      std::printf("%s [%s]\n", t["name"].GetString(), t["type"].GetString());
    else
      std::printf("%s\n", t["name"].GetString());
  }
}

void topic_type_verb(const TopicOpts& o) { std::printf("%s\n", topic_type(o.topic).c_str()); }

std::string duration_text(const rapidjson::Value& ns) {
  if (ns.IsNull()) return "Infinite";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld nanoseconds", static_cast<long long>(ns.GetInt64()));
  return buf;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void print_endpoint(const rapidjson::Value& e, const char* kind) {
  std::string node = e["node"].GetString();
  std::string ns = "_NODE_NAMESPACE_UNKNOWN_", name = "_NODE_NAME_UNKNOWN_";
  if (!node.empty()) {
    const size_t slash = node.rfind('/');
    name = node.substr(slash + 1);
    ns = slash == 0 ? "/" : node.substr(0, slash);
  }
  std::printf("Node name: %s\nNode namespace: %s\nTopic type: %s\nTopic type hash: %s\nEndpoint type: %s\nGID: %s\n",
              name.c_str(), ns.c_str(), e["type"].GetString(),
              e["type_hash"].GetStringLength() ? e["type_hash"].GetString() : "INVALID", kind, e["gid"].GetString());
  std::printf("QoS profile:\n  Reliability: %s\n  History (Depth): UNKNOWN\n  Durability: %s\n  Lifespan: %s\n"
              "  Deadline: %s\n  Liveliness: %s\n  Liveliness lease duration: %s\n\n",
              upper(e["reliability"].GetString()).c_str(), upper(e["durability"].GetString()).c_str(),
              duration_text(e["lifespan"]).c_str(), duration_text(e["deadline"]).c_str(),
              upper(e["liveliness"].GetString()).c_str(), duration_text(e["liveliness_lease"]).c_str());
}

void topic_info(const TopicOpts& o) {
  const std::string name = absolute_name(o.topic);
  auto eps = endpoints();
  std::vector<const rapidjson::Value*> pubs, subs;
  std::string type;
  for (const auto& e : eps.GetArray()) {
    if (name != e["name"].GetString()) continue;
    const std::string kind = e["kind"].GetString();
    if (kind == "publisher")
      pubs.push_back(&e);
    else if (kind == "subscriber")
      subs.push_back(&e);
    else
      continue;
    if (type.empty()) type = e["type"].GetString();
  }
  if (pubs.empty() && subs.empty()) fail("unknown topic '" + name + "'");
  std::printf("Type: %s\n%s", type.c_str(), o.verbose ? "\n" : "");
  std::printf("Publisher count: %zu\n%s", pubs.size(), o.verbose ? "\n" : "");
  if (o.verbose)
    for (auto* e : pubs) print_endpoint(*e, "PUBLISHER");
  std::printf("Subscription count: %zu\n%s", subs.size(), o.verbose ? "\n" : "");
  if (o.verbose)
    for (auto* e : subs) print_endpoint(*e, "SUBSCRIPTION");
}

void topic_hz(const TopicOpts& o) {
  const std::string name = absolute_name(o.topic);
  Type type = resolve_message(o.type.empty() ? topic_type(name) : o.type);
  const VlmQos q = o.qos.qos();
  const uint64_t sub = vlm_subscriber(context(), name.c_str(), type.h, &q);
  if (!sub) fail_lib("cannot subscribe to " + name);
  Msg msg(type.h);
  using Clock = std::chrono::steady_clock;
  std::deque<double> gaps;
  Clock::time_point last{}, next_report = Clock::now() + std::chrono::seconds(1);
  bool have_last = false, any = false;
  while (!interrupted()) {
    if (vlm_wait(&sub, 1, 50) == 0) {
      while (vlm_take(sub, msg.h) == 1) {
        const auto now = Clock::now();
        if (have_last) {
          gaps.push_back(std::chrono::duration<double>(now - last).count());
          if (gaps.size() > o.window) gaps.pop_front();
        }
        last = now;
        have_last = any = true;
      }
    }
    if (Clock::now() < next_report) continue;
    next_report += std::chrono::seconds(1);
    if (gaps.empty()) {
      if (!any) std::printf("WARNING: topic [%s] does not appear to be published yet\n", name.c_str());
      std::fflush(stdout);
      continue;
    }
    double sum = 0, lo = gaps.front(), hi = gaps.front();
    for (double g : gaps) {
      sum += g;
      lo = std::min(lo, g);
      hi = std::max(hi, g);
    }
    const double mean = sum / static_cast<double>(gaps.size());
    double var = 0;
    for (double g : gaps) var += (g - mean) * (g - mean);
    const double sd = std::sqrt(var / static_cast<double>(gaps.size()));
    std::printf("average rate: %.3f\n\tmin: %.3fs max: %.3fs std dev: %.5fs window: %zu\n", 1.0 / mean, lo, hi, sd,
                gaps.size() + 1);
    std::fflush(stdout);
  }
  vlm_subscriber_free(sub);
}

}  // namespace

void add_topic_verbs(CLI::App& app) {
  auto* topic = app.add_subcommand("topic", "topics: list, info, type, hz");
  topic->require_subcommand(1);
  auto o = std::make_shared<TopicOpts>();

  auto* list = topic->add_subcommand("list", "list the topics of the graph");
  list->add_flag("-t,--show-types", o->show_types, "show each topic's type");
  list->callback([o] { topic_list(*o); });

  auto* info = topic->add_subcommand("info", "type and endpoint counts of a topic");
  info->add_option("topic", o->topic, "topic name")->required();
  info->add_flag("-v,--verbose", o->verbose, "each endpoint's node and GID");
  info->callback([o] { topic_info(*o); });

  auto* type = topic->add_subcommand("type", "the type of a topic");
  type->add_option("topic", o->topic, "topic name")->required();
  type->callback([o] { topic_type_verb(*o); });

  auto* hz = topic->add_subcommand("hz", "receive rate of a topic, printed every second");
  hz->add_option("topic", o->topic, "topic name")->required();
  hz->add_option("type", o->type, "message type (default: taken from the graph)");
  hz->add_option("-w,--window", o->window, "number of intervals in the statistics")->capture_default_str();
  o->qos.add_to(*hz);
  hz->callback([o] { topic_hz(*o); });
}

}  // namespace vcli
