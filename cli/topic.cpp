// topic list, info, type, echo, pub, hz, bw.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common.hpp"
#include "convert.hpp"

namespace vcli {
namespace {

struct TopicOpts {
  bool show_types = false;
  bool verbose = false;
  std::string topic;
  std::string type;
  size_t window = 10000;
  size_t bw_window = 100;
  QosOptions qos;
  bool once = false;
  int64_t count = 0;
  std::string field;
  bool no_arr = false;
  bool json = false;
  std::string values;
  int64_t times = 0;
  double rate = 1.0;
};

// Walks the "topics" array of the graph document and prints one name per line, with the type in
// brackets after it when --show-types is set.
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

// A null duration is printed as "Infinite". Any other duration folds sec and nsec into one
// nanosecond count, so sec 1 and nsec 500000000 give "1500000000 nanoseconds".
std::string duration_text(const rapidjson::Value& d) {
  if (d.IsNull()) return "Infinite";
  const int64_t ns = d["sec"].GetInt64() * 1000000000 + d["nsec"].GetInt64();
  return std::to_string(ns) + " nanoseconds";
}

// Prints one endpoint block. An empty type hash prints as "INVALID" instead of an empty string.
void print_endpoint(const rapidjson::Value& e, const char* kind) {
  const auto& q = e["qos"];
  const std::string history = q["history"].GetString();
  std::printf("Node name: %s\nNode namespace: %s\nTopic type: %s\nTopic type hash: %s\nEndpoint type: %s\nGID: %s\n",
              e["node_name"].GetString(), e["node_namespace"].GetString(), e["topic_type"].GetString(),
              e["type_hash"].GetStringLength() ? e["type_hash"].GetString() : "INVALID", kind, e["gid"].GetString());
  // The temporary string built for the history column lives until the end of the whole printf
  // expression, so its c_str() stays valid. An "UNKNOWN" history prints without a depth, and any
  // other prints as history plus depth, such as "KEEP_LAST (10)".
  std::printf("QoS profile:\n  Reliability: %s\n  History (Depth): %s\n  Durability: %s\n  Lifespan: %s\n"
              "  Deadline: %s\n  Liveliness: %s\n  Liveliness lease duration: %s\n\n",
              q["reliability"].GetString(),
              history == "UNKNOWN" ? "UNKNOWN" : (history + " (" + std::to_string(q["depth"].GetInt64()) + ")").c_str(),
              q["durability"].GetString(), duration_text(q["lifespan"]).c_str(), duration_text(q["deadline"]).c_str(),
              q["liveliness"].GetString(), duration_text(q["liveliness_lease_duration"]).c_str());
}

// Reads the endpoints of the absolute topic name with the usual discovery wait. The topic type is
// taken from the first publisher, or from the first subscription when there is no publisher.
void topic_info(const TopicOpts& o) {
  const std::string name = absolute_name(o.topic);
  LibText text(vlm_graph_endpoints_json(context(), name.c_str(), spin_ms()));
  if (!text.p) fail_lib("cannot read the ROS graph");
  auto doc = parse_json(text.str(), "endpoints");
  const auto& pubs = doc["publishers"];
  const auto& subs = doc["subscriptions"];
  // A name with neither publishers nor subscriptions is reported as unknown. This check is also
  // what lets the next line index element 0 of one of the arrays.
  if (pubs.Empty() && subs.Empty()) fail("unknown topic '" + name + "'");
  const auto& any = pubs.Empty() ? subs[0] : pubs[0];
  // Blank lines are added only in verbose mode, where they separate the count lines from the
  // endpoint blocks.
  const char* gap = o.verbose ? "\n" : "";
  std::printf("Type: %s\n%sPublisher count: %u\n%s", any["topic_type"].GetString(), gap, pubs.Size(), gap);
  if (o.verbose)
    for (const auto& e : pubs.GetArray()) print_endpoint(e, "PUBLISHER");
  std::printf("Subscription count: %u\n%s", subs.Size(), gap);
  if (o.verbose)
    for (const auto& e : subs.GetArray()) print_endpoint(e, "SUBSCRIPTION");
}

// A subscriber on the topic with a copy of its type, released on scope exit.
struct Subscription {
  // Resolved before h is set, because the subscriber is created from this type's handle and the
  // members are initialised in declaration order.
  Type type;
  // Stays 0 until a subscriber is created, and the destructor frees only a nonzero handle.
  uint64_t h = 0;
  Subscription(const std::string& name, const std::string& type_name, const QosOptions& qos)
      : type(resolve_message(type_name)) {
    const VlmQos q = qos.qos();
    h = vlm_subscriber(context(), name.c_str(), type.h, &q);
    if (!h) fail_lib("cannot subscribe to " + name);
  }
  // Copying is deleted so that the subscriber handle is freed exactly once.
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() {
    if (h) vlm_subscriber_free(h);
  }
};

// Records the steady-clock time of each received sample and keeps the gaps between consecutive
// samples, at most o.window of them. Once a second it prints the rate as 1/mean gap, plus min, max
// and population standard deviation. For example, gaps of 0.1, 0.1 and 0.1 s print rate 10.000 and
// window 4.
void topic_hz(const TopicOpts& o) {
  const std::string name = absolute_name(o.topic);
  Subscription sub(name, o.type.empty() ? topic_type(name) : o.type, o.qos);
  Msg msg(sub.type.h);
  using Clock = std::chrono::steady_clock;
  std::deque<double> gaps;
  Clock::time_point last{}, next_report = Clock::now() + std::chrono::seconds(1);
  bool have_last = false, any = false;
  while (!interrupted()) {
    // Waiting at most 50 ms lets the loop check for interruption and the report deadline even when
    // nothing arrives. When the wait returns 0, every queued sample is drained.
    if (vlm_wait(&sub.h, 1, 50) == 0) {
      while (vlm_take(sub.h, msg.h) == 1) {
        const auto now = Clock::now();
        // The first sample only sets last, because a gap needs two receipt times.
        if (have_last) {
          gaps.push_back(std::chrono::duration<double>(now - last).count());
          if (gaps.size() > o.window) gaps.pop_front();
        }
        last = now;
        have_last = any = true;
      }
    }
    if (Clock::now() < next_report) continue;
    // The deadline moves forward by exactly one second from the previous deadline rather than from
    // now, so reports stay on a fixed one-second grid.
    next_report += std::chrono::seconds(1);
    if (gaps.empty()) {
      // The warning is printed only while no sample has ever arrived. After a single sample there
      // is still no gap, so nothing is printed.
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
    // Divides by n, not n-1, which gives the population standard deviation of the window.
    const double sd = std::sqrt(var / static_cast<double>(gaps.size()));
    // The window is printed as the number of messages the gaps span, which is one more than the
    // gap count.
    std::printf("average rate: %.3f\n\tmin: %.3fs max: %.3fs std dev: %.5fs window: %zu\n", 1.0 / mean, lo, hi, sd,
                gaps.size() + 1);
    std::fflush(stdout);
  }
}

// A byte count as ros2 topic bw writes it: B, KB or MB (powers of 1000) with two decimals.
std::string bytes_text(double bytes) {
  // Examples: 999 gives "999.00 B", 1500 gives "1.50 KB", and 2500000 gives "2.50 MB".
  char buf[48];
  if (bytes < 1000)
    std::snprintf(buf, sizeof buf, "%.2f B", bytes);
  else if (bytes < 1000000)
    std::snprintf(buf, sizeof buf, "%.2f KB", bytes / 1000);
  else
    std::snprintf(buf, sizeof buf, "%.2f MB", bytes / 1000000);
  return buf;
}

// Keeps the receipt time and serialized size of the last `limit` samples. Once a second it prints
// the window's total bytes divided by the time from its oldest sample to now, plus the mean, min
// and max size. For example, 10 samples of 100 bytes, the oldest 2 s old, give "500.00 B/s from 10
// messages" with mean "100.00 B".
void topic_bw(const TopicOpts& o) {
  const std::string name = absolute_name(o.topic);
  Subscription sub(name, o.type.empty() ? topic_type(name) : o.type, o.qos);
  Msg msg(sub.type.h);
  using Clock = std::chrono::steady_clock;
  struct Sample {
    Clock::time_point at;
    size_t bytes;
  };
  std::deque<Sample> window;
  // A window of 0 is raised to 1.
  const size_t limit = o.bw_window < 1 ? 1 : o.bw_window;
  std::printf("Subscribed to [%s]\n", name.c_str());
  std::fflush(stdout);
  auto next_report = Clock::now() + std::chrono::seconds(1);
  while (!interrupted()) {
    if (vlm_wait(&sub.h, 1, 50) == 0) {
      while (vlm_take(sub.h, msg.h) == 1) {
        size_t needed = 0;  // the CDR size of the sample, header included, as ros2 counts it
        // Called with no buffer only so that needed receives the size. The result is not checked,
        // so needed stays 0 if the call does not set it.
        vlm_msg_encode(msg.h, nullptr, 0, &needed);
        window.push_back({Clock::now(), needed});
        if (window.size() > limit) window.pop_front();
      }
    }
    const auto now = Clock::now();
    if (now < next_report) continue;
    next_report += std::chrono::seconds(1);
    // Statistics need at least two samples in the window.
    if (window.size() < 2) continue;
    size_t total = 0, lo = window.front().bytes, hi = lo;
    for (const auto& s : window) {
      total += s.bytes;
      lo = std::min(lo, s.bytes);
      hi = std::max(hi, s.bytes);
    }
    // The span runs to the report time rather than to the newest sample, so the printed rate falls
    // while the topic is silent.
    const double span = std::chrono::duration<double>(now - window.front().at).count();
    const double n = static_cast<double>(window.size());
    std::printf("%s/s from %zu messages\n\tMessage size mean: %s min: %s max: %s\n",
                bytes_text(static_cast<double>(total) / span).c_str(), window.size(),
                bytes_text(static_cast<double>(total) / n).c_str(), bytes_text(static_cast<double>(lo)).c_str(),
                bytes_text(static_cast<double>(hi)).c_str());
    std::fflush(stdout);
  }
}

// The limit is 1 with --once, otherwise --count, and a limit of 0 or less means no limit. The same
// limit test appears in both loops, so a drain stops as soon as the limit is reached even when
// more samples are queued.
void topic_echo(const TopicOpts& o) {
  const std::string name = absolute_name(o.topic);
  const std::string type_name = o.type.empty() ? topic_type(name) : o.type;
  Subscription sub(name, type_name, o.qos);
  Msg msg(sub.type.h);
  const int64_t limit = o.once ? 1 : o.count;
  int64_t printed = 0;
  while (!interrupted() && (limit <= 0 || printed < limit)) {
    // A nonzero wait result simply retries, which still re-checks interruption about every 50 ms.
    if (vlm_wait(&sub.h, 1, 50) != 0) continue;
    while ((limit <= 0 || printed < limit) && vlm_take(sub.h, msg.h) == 1) {
      // Each sample is turned into JSON and parsed into a document. Field selection and both
      // output forms then work on the same tree.
      LibText json(vlm_msg_to_json(msg.h));
      if (!json.p) fail_lib("cannot show a sample");
      auto doc = parse_json(json.str(), "sample");
      const rapidjson::Value* v = &doc;
      try {
        // A --field path is resolved inside the parsed sample, and a ConvertError is reported with
        // the message type name appended.
        if (!o.field.empty()) v = &select_field(doc, o.field);
      } catch (const ConvertError& e) {
        fail(std::string(e.what()) + " in " + type_name);
      }
      // With --json each selected value is written as one compact JSON line. Otherwise it is
      // written as YAML followed by a "---" separator.
      if (o.json) {
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        v->Accept(w);
        std::printf("%s\n", buf.GetString());
      } else {
        std::printf("%s---\n", to_ros_yaml(*v, o.no_arr).c_str());
      }
      std::fflush(stdout);
      ++printed;
    }
  }
}

// Builds one message from the values once, before the loop, and publishes that same message every
// period. The rate is checked before anything is created.
void topic_pub(const TopicOpts& o) {
  const std::string name = absolute_name(o.topic);
  if (o.rate <= 0) fail("--rate must be above 0");
  // The same JSON text is loaded into the message and also echoed in every "publishing" line.
  const std::string json = values_json(o.values);
  Type type = resolve_message(o.type);
  Msg msg(type.h);
  if (vlm_msg_from_json(msg.h, json.c_str()) != 0) fail_lib("invalid values for " + o.type);
  const VlmQos q = o.qos.qos();
  const uint64_t pub = vlm_publisher(context(), name.c_str(), type.h, &q);
  if (!pub) fail_lib("cannot publish on " + name);
  // A run with times of 0 or less publishes until interrupted. Only counted runs wait for a
  // subscription.
  const int64_t times = o.once ? 1 : o.times;
  // Give subscribers the discovery wait to match before the first sample; a counted run waits (up to
  // 5 s) for one subscription, as ros2 topic pub --once does.
  sleep_for(std::chrono::milliseconds(spin_ms()));
  const auto wait_end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls the graph every 50 ms without a discovery wait, and stops at the first subscription, the
  // 5 s deadline or an interruption.
  while (times > 0 && !interrupted() && std::chrono::steady_clock::now() < wait_end) {
    LibText eps(vlm_graph_endpoints_json(context(), name.c_str(), 0));
    if (!eps.p) fail_lib("cannot read the ROS graph");
    if (!parse_json(eps.str(), "endpoints")["subscriptions"].Empty()) {
      sleep_for(std::chrono::milliseconds(100));  // the writer side of the match
      break;
    }
    sleep_for(std::chrono::milliseconds(50));
  }
  // The period is derived from the rate: a rate of 2.0 gives 500000000 ns, and the default 1.0
  // gives one second.
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / o.rate));
  // Each deadline is the previous one plus the period rather than now plus the period, so
  // publishing time does not accumulate as drift.
  auto next = std::chrono::steady_clock::now();
  std::printf("publisher: beginning loop\n");
  for (int64_t i = 1; !interrupted() && (times <= 0 || i <= times); ++i) {
    if (vlm_publish(pub, msg.h) != 0) fail_lib("publishing on " + name);
    std::printf("publishing #%lld: %s\n", static_cast<long long>(i), json.c_str());
    std::fflush(stdout);
    // The loop leaves right after the last counted sample, so a counted run does not sleep one
    // more period.
    if (times > 0 && i == times) break;
    next += period;
    sleep_for(next - std::chrono::steady_clock::now());
  }
  // Reliable samples reach their readers before the publisher goes.
  sleep_for(std::chrono::milliseconds(200));
  vlm_publisher_free(pub);
}

}  // namespace

// Every verb's callback captures the same shared TopicOpts, which keeps it alive after this
// function returns. Each verb registers only the options it reads. require_subcommand(1) makes
// exactly one verb mandatory.
void add_topic_verbs(CLI::App& app) {
  auto* topic = app.add_subcommand("topic", "topics: list, info, type, echo, pub, hz, bw");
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

  auto* echo = topic->add_subcommand("echo", "print the samples of a topic");
  echo->add_option("topic", o->topic, "topic name")->required();
  // Optional positional argument. Leaving it empty makes the verb look the type up from the graph.
  echo->add_option("type", o->type, "message type (default: taken from the graph)");
  echo->add_flag("--once", o->once, "print one sample and stop");
  echo->add_option("--count", o->count, "stop after N samples");
  echo->add_option("--field", o->field, "print only this field (a.b, points.0.x)");
  echo->add_flag("--no-arr", o->no_arr, "print sequences as their length");
  echo->add_flag("--json", o->json, "one JSON object per line");
  // Each verb that subscribes or publishes registers the QoS options on itself, and they all write
  // to the shared qos field.
  o->qos.add_to(*echo);
  echo->callback([o] { topic_echo(*o); });

  auto* pub = topic->add_subcommand("pub", "publish a message built from YAML or JSON values");
  pub->add_option("topic", o->topic, "topic name")->required();
  pub->add_option("type", o->type, "message type")->required();
  pub->add_option("values", o->values, "values, e.g. \"{linear: {x: 1.0}, angular: {z: 0.5}}\"");
  auto* once = pub->add_flag("--once", o->once, "publish once and stop");
  // Cannot be combined with --once, which already fixes the count at 1.
  pub->add_option("-t,--times", o->times, "publish N times and stop")->excludes(once);
  // The default rate of 1.0 appears in the help text.
  pub->add_option("-r,--rate", o->rate, "publications per second")->capture_default_str();
  o->qos.add_to(*pub);
  pub->callback([o] { topic_pub(*o); });

  auto* hz = topic->add_subcommand("hz", "receive rate of a topic, printed every second");
  hz->add_option("topic", o->topic, "topic name")->required();
  hz->add_option("type", o->type, "message type (default: taken from the graph)");
  hz->add_option("-w,--window", o->window, "number of intervals in the statistics")->capture_default_str();
  o->qos.add_to(*hz);
  hz->callback([o] { topic_hz(*o); });

  auto* bw = topic->add_subcommand("bw", "bandwidth used by a topic, printed every second");
  bw->add_option("topic", o->topic, "topic name")->required();
  bw->add_option("type", o->type, "message type (default: taken from the graph)");
  bw->add_option("-w,--window", o->bw_window, "number of messages in the statistics")->capture_default_str();
  o->qos.add_to(*bw);
  bw->callback([o] { topic_bw(*o); });
}

}  // namespace vcli
