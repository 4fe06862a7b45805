// tf echo, tf frames.
#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>

#include "common.hpp"
#include "velmora/msgs.h"

namespace vcli {
namespace {

// One instance serves echo (source, target, rate, once) and frames (duration, dot).
struct TfOpts {
  std::string source;
  std::string target;
  double rate = 1.0;
  bool once = false;
  double duration = 2.0;
  bool dot = false;
};

void tf_echo(const TfOpts& o) {
  if (o.rate <= 0) fail("--rate must be above 0");
  const uint64_t tf = vlm_tf_buffer(context());
  if (!tf) fail_lib("cannot listen to /tf");
  std::string last_reason;
  // Rate 2 gives 500,000,000 ns; the check above keeps the division away from zero and negative
  // rates.
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / o.rate));
  // Look up often until the first answer, then at the rate.
  bool found_once = false;
  while (!interrupted()) {
    double v[7];
    // r is 1 when found, negative on a library error, and otherwise not yet available. v holds
    // translation x, y, z and then the quaternion x, y, z, w, in the order printed.
    const int32_t r = vlm_tf_lookup(tf, o.source.c_str(), o.target.c_str(), -1, v);
    if (r < 0) fail_lib("tf lookup");
    if (r == 1) {
      // The printed time is the wall clock at printing, not a stamp taken from the transform.
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
      std::printf("At time %" PRId64 ".%09" PRId64 "\n- Translation: [%.3f, %.3f, %.3f]\n"
                  "- Rotation: in Quaternion (xyzw) [%.3f, %.3f, %.3f, %.3f]\n",
                  ns / 1000000000, ns % 1000000000, v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
      std::fflush(stdout);
      found_once = true;
      if (o.once) break;
    } else if (last_reason != vlm_last_error()) {
      last_reason = vlm_last_error();
      std::fprintf(stderr, "velmora: waiting for %s -> %s: %s\n", o.source.c_str(), o.target.c_str(),
                   last_reason.c_str());
    }
    // Before the first success it polls every min(period, 50 ms); after that, once per period.
    // With rate 1, it polls at 50 ms until found, then once per second.
    sleep_for(found_once ? period : std::min<std::chrono::nanoseconds>(period, std::chrono::milliseconds(50)));
  }
  vlm_tf_free(tf);
}

// State kept per child frame: the parent and static flag from its latest transform, the number of
// transforms seen, and the first and last stamps.
struct Frame {
  std::string parent;
  bool is_static = false;
  uint64_t count = 0;
  int64_t first_ns = 0, last_ns = 0;  // stamps
};

// Listens to /tf and /tf_static for the duration; TFMessage memory read through the fixed structure.
void tf_frames(const TfOpts& o) {
  Type type = resolve_message("tf2_msgs/msg/TFMessage");
  // /tf uses the default preset; /tf_static uses the latched preset made reliable, so transforms
  // published before this starts can still arrive. Both get depth 100.
  VlmQos dyn = vlm_qos_preset("default");
  dyn.depth = 100;
  VlmQos stat = vlm_qos_preset("latched");
  stat.reliable = 1;
  stat.depth = 100;
  const uint64_t subs[] = {vlm_subscriber(context(), "/tf", type.h, &dyn),
                           vlm_subscriber(context(), "/tf_static", type.h, &stat)};
  if (!subs[0] || !subs[1]) fail_lib("cannot listen to /tf");
  Msg msg(type.h);
  std::map<std::string, Frame> frames;  // by child
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(o.duration * 1000));
  while (!interrupted() && std::chrono::steady_clock::now() < end) {
    // Returns the index of a ready subscriber, or a negative value after 50 ms; index 1 is
    // /tf_static.
    const int32_t i = vlm_wait(subs, 2, 50);
    if (i < 0) continue;
    // Drains every waiting message from the ready subscriber before waiting again.
    while (vlm_take(subs[i], msg.h) == 1) {
      const auto* m = static_cast<const tf2_msgs__TFMessage*>(vlm_msg_data(msg.h));
      for (size_t k = 0; k < m->transforms.size; ++k) {
        const auto& t = m->transforms.data[k];
        auto text = [](const RosString& r) { return r.size ? std::string(r.data, r.size) : std::string(); };
        Frame& f = frames[text(t.child_frame_id)];
        f.parent = text(t.header.frame_id);
        f.is_static = i == 1;
        // The seconds are widened to int64 before multiplying, so large stamps do not overflow 32
        // bits.
        const int64_t ns = int64_t{t.header.stamp.sec} * 1000000000 + t.header.stamp.nanosec;
        // The first stamp is recorded only on a frame's first transform; count counts every
        // transform.
        if (f.count++ == 0) f.first_ns = ns;
        f.last_ns = ns;
      }
    }
  }
  vlm_subscriber_free(subs[0]);
  vlm_subscriber_free(subs[1]);
  if (frames.empty()) fail("no transforms received on /tf or /tf_static in " + std::to_string(o.duration) + " s");
  auto rate = [&](const Frame& f) {
    if (f.is_static) return 10000.0;  // as tf2 reports static transforms
    // 11 transforms whose stamps span 1 s give 10 Hz; a single transform, or stamps that do not
    // increase, give 0.
    return f.count > 1 && f.last_ns > f.first_ns ? static_cast<double>(f.count - 1) * 1e9 / static_cast<double>(f.last_ns - f.first_ns) : 0.0;
  };
  if (o.dot) {
    std::printf("digraph frames {\n");
    // One edge per child frame, from parent to child, labelled with its kind, rate and latest
    // stamp in seconds.
    for (const auto& [child, f] : frames)
      std::printf("  \"%s\" -> \"%s\" [label=\"%s\\nrate: %.3f Hz\\nlatest: %.3f\"];\n", f.parent.c_str(),
                  child.c_str(), f.is_static ? "static" : "dynamic", rate(f), static_cast<double>(f.last_ns) / 1e9);
    std::printf("}\n");
    return;
  }
  for (const auto& [child, f] : frames)
    std::printf("%s:\n  parent: '%s'\n  static: %s\n  rate: %.3f\n  most_recent_transform: %.6f\n"
                "  oldest_transform: %.6f\n",
                child.c_str(), f.parent.c_str(), f.is_static ? "true" : "false", rate(f),
                static_cast<double>(f.last_ns) / 1e9, static_cast<double>(f.first_ns) / 1e9);
}

}  // namespace

void add_tf_verbs(CLI::App& app) {
  auto o = std::make_shared<TfOpts>();
  auto* tf = app.add_subcommand("tf", "transforms: echo, frames");
  tf->require_subcommand(1);
  auto* echo = tf->add_subcommand("echo", "print the transform between two frames");
  echo->add_option("source", o->source, "frame the pose is expressed in")->required();
  echo->add_option("target", o->target, "frame whose pose is printed")->required();
  echo->add_option("-r,--rate", o->rate, "prints per second")->capture_default_str();
  echo->add_flag("--once", o->once, "print one transform and stop");
  echo->callback([o] { tf_echo(*o); });
  auto* frames = tf->add_subcommand("frames", "the frame tree with parents, rates and latest stamps");
  // Only a positive duration is accepted, so frames always listens for some time.
  frames->add_option("-d,--duration", o->duration, "seconds to listen")->capture_default_str()->check(CLI::PositiveNumber);
  frames->add_flag("--dot", o->dot, "print a Graphviz digraph of the tree");
  frames->callback([o] { tf_frames(*o); });
}

}  // namespace vcli
