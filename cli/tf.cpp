// tf echo.
#include <CLI/CLI.hpp>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "common.hpp"

namespace vcli {
namespace {

struct TfOpts {
  std::string source;
  std::string target;
  double rate = 1.0;
  bool once = false;
};

void tf_echo(const TfOpts& o) {
  if (o.rate <= 0) fail("--rate must be above 0");
  const uint64_t tf = vlm_tf_buffer(context());
  if (!tf) fail_lib("cannot listen to /tf");
  std::string last_reason;
  const auto period = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / o.rate));
  // Look up often until the first answer, then at the rate.
  bool found_once = false;
  while (!interrupted()) {
    double v[7];
    const int32_t r = vlm_tf_lookup(tf, o.source.c_str(), o.target.c_str(), -1, v);
    if (r < 0) fail_lib("tf lookup");
    if (r == 1) {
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
    sleep_for(found_once ? period : std::min<std::chrono::nanoseconds>(period, std::chrono::milliseconds(50)));
  }
  vlm_tf_free(tf);
}

}  // namespace

void add_tf_verbs(CLI::App& app) {
  auto o = std::make_shared<TfOpts>();
  auto* tf = app.add_subcommand("tf", "transforms: echo");
  tf->require_subcommand(1);
  auto* echo = tf->add_subcommand("echo", "print the transform between two frames");
  echo->add_option("source", o->source, "frame the pose is expressed in")->required();
  echo->add_option("target", o->target, "frame whose pose is printed")->required();
  echo->add_option("-r,--rate", o->rate, "prints per second")->capture_default_str();
  echo->add_flag("--once", o->once, "print one transform and stop");
  echo->callback([o] { tf_echo(*o); });
}

}  // namespace vcli
