// Long run of every kind of traffic between two contexts in one process: a publisher and a
// subscriber, service calls, action goals with feedback (all paced at 1 kHz) and transforms
// broadcast and looked up at 100 Hz. Reports resident memory (VmRSS) after the first minute (or
// half the run, when shorter) and at the end; the goal is an end figure within 5% of the first.
// VLM_SOAK_SECONDS sets the length (default 600). Progress goes to stderr every 10 s.
// Run inside a private network namespace: scripts/netns-run build/bench/soak_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "velmora/velmora.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The single interface root passed, with count 1, to every resolve call below.
const char* const kRoots[] = {VLM_SOURCE_DIR "/interfaces"};

// Returns the number on the VmRSS line of /proc/self/status, which is in kB. Returns -1 if the
// file or the line is missing.
long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Wall-clock nanoseconds since the epoch, used for transform stamps; pacing uses the steady Clock
// instead.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Calls step() every period until stop; a step that overruns delays the next one.
void paced(const std::atomic<bool>& stop, std::chrono::microseconds period, const std::function<void()>& step) {
  auto next = Clock::now();
  while (!stop) {
    step();
    // Keeps a fixed schedule but never lets it fall more than one period behind. Example: with a 1
    // ms period and a 5 ms step, next becomes now − 1 ms. The next two steps then run without
    // sleeping, and the third is back on the 1 ms beat, instead of replaying all five missed
    // periods.
    next = std::max(next + period, Clock::now() - period);
    std::this_thread::sleep_until(next);
  }
}

// Atomic because worker threads bump these counters while the main thread reads them for progress
// lines.
struct Counts {
  std::atomic<int64_t> published{0}, received{0}, calls{0}, calls_failed{0}, goals{0}, goals_failed{0},
      feedback_sent{0}, feedback_received{0}, tf_broadcast{0}, tf_found{0};
};

// Returns 0 on failure, after printing vlm_last_error, so the caller's combined zero check catches
// it.
uint64_t type_at(const char* reference) {
  uint64_t t = vlm_type_resolve(reference, kRoots, 1);
  if (t == 0) std::fprintf(stderr, "soak: %s\n", vlm_last_error());
  return t;
}

void BM_Soak(benchmark::State& state) {
  const char* env = std::getenv("VLM_SOAK_SECONDS");
  // Non-numeric or tiny values fall back to 2 s: strtol yields 0 or a small number, and max picks
  // 2.
  const auto total = std::chrono::seconds(env ? std::max(2L, std::strtol(env, nullptr, 10)) : 600L);
  // The first RSS sample point: 60 s for runs of 120 s or more, otherwise half the run. Example:
  // 15 s for a 30 s run.
  const auto first_mark = std::min<std::chrono::seconds>(60s, total / 2);

  const uint64_t robot = vlm_init(0), operator_ctx = vlm_init(0);
  const uint64_t greeting_t = type_at("velmora_demo/msg/Greeting");
  uint64_t req_t = 0, rep_t = 0;
  vlm_type_resolve_srv("velmora_demo/srv/AddInts", kRoots, 1, &req_t, &rep_t);
  const uint64_t pub = vlm_publisher(robot, "/soak_chatter", greeting_t, nullptr);
  const uint64_t sub = vlm_subscriber(operator_ctx, "/soak_chatter", greeting_t, nullptr);
  const uint64_t svc = vlm_service(robot, "/soak_add", req_t, rep_t);
  const uint64_t cli = vlm_client(operator_ctx, "/soak_add", req_t, rep_t);
  const uint64_t aserver = vlm_action_server(robot, "/soak_fib", "velmora_demo/action/Fibonacci", kRoots, 1);
  const uint64_t aclient = vlm_action_client(operator_ctx, "/soak_fib", "velmora_demo/action/Fibonacci", kRoots, 1);
  const uint64_t tf_out = vlm_tf_buffer(robot), tf_in = vlm_tf_buffer(operator_ctx);
  // Any zero handle skips the run with the last error text.
  if (!greeting_t || !req_t || !pub || !sub || !svc || !cli || !aserver || !aclient || !tf_out || !tf_in) {
    state.SkipWithError(vlm_last_error());
    return;
  }
  // Byte offset of field a in the request. The client writes a and b as two consecutive int64s
  // starting there.
  const int64_t ab_off = vlm_type_field_offset(req_t, "a");
  // count is written as a 4-byte int32 at this offset on every publish.
  const int64_t count_off = vlm_type_field_offset(greeting_t, "count");

  Counts n;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  // Topic: 1 kHz out, the subscriber woken by vlm_wait.
  threads.emplace_back([&] {
    const uint64_t m = vlm_msg_alloc(greeting_t);
    // The 16-element array is set once; only count changes from one message to the next.
    vlm_msg_set_json(m, "values", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]");
    int32_t i = 0;
    paced(stop, 1000us, [&] {
      ++i;
      std::memcpy(static_cast<uint8_t*>(vlm_msg_data(m)) + count_off, &i, 4);
      if (vlm_publish(pub, m) == 0) ++n.published;
    });
    vlm_msg_free(m);
  });
  threads.emplace_back([&] {
    const uint64_t m = vlm_msg_alloc(greeting_t);
    while (!stop) {
      // Waits up to 100 ms, then drains every sample. A nonzero result loops back to recheck stop.
      if (vlm_wait(&sub, 1, 100) != 0) continue;
      while (vlm_take(sub, m) == 1) ++n.received;
    }
    vlm_msg_free(m);
  });

  // Service: a server thread woken by vlm_wait_any, calls paced at 1 kHz.
  threads.emplace_back([&] {
    const uint64_t in = vlm_msg_alloc(req_t), out = vlm_msg_alloc(rep_t);
    while (!stop) {
      if (vlm_wait_any(&svc, 1, 100) != 0) continue;
      uint64_t token = 0;
      // Sums the request's two leading int64s into the reply's leading int64.
      while (vlm_service_take_request(svc, in, &token) == 1) {
        const auto* ab = static_cast<const int64_t*>(vlm_msg_data(in));
        *static_cast<int64_t*>(vlm_msg_data(out)) = ab[0] + ab[1];
        vlm_service_send_reply(svc, token, out);
      }
    }
    vlm_msg_free(in);
    vlm_msg_free(out);
  });
  threads.emplace_back([&] {
    const uint64_t req = vlm_msg_alloc(req_t), rep = vlm_msg_alloc(rep_t);
    int64_t i = 0;
    paced(stop, 1000us, [&] {
      auto* ab = reinterpret_cast<int64_t*>(static_cast<uint8_t*>(vlm_msg_data(req)) + ab_off);
      ab[0] = ++i;
      ab[1] = 1;
      // With b fixed at 1, a correct reply is exactly i + 1. A call that times out after 500 ms or
      // returns a wrong sum counts as failed.
      const bool ok = vlm_call(cli, req, rep, 500) == 1 && *static_cast<int64_t*>(vlm_msg_data(rep)) == i + 1;
      ++(ok ? n.calls : n.calls_failed);
    });
    vlm_msg_free(req);
    vlm_msg_free(rep);
  });

  // Action: one goal a second (finished goals stay known for the 15-minute result timeout), each
  // with feedback at 1 kHz for half a second, then its result.
  threads.emplace_back([&] {
    const uint64_t goal_t = vlm_action_server_goal_type(aserver), result_t = vlm_action_server_result_type(aserver),
                   feedback_t = vlm_action_server_feedback_type(aserver);
    const uint64_t goal = vlm_msg_alloc(goal_t), result = vlm_msg_alloc(result_t), feedback = vlm_msg_alloc(feedback_t);
    vlm_msg_set_json(result, "sequence", "[0,1,1,2,3,5,8,13]");
    vlm_msg_set_json(feedback, "sequence", "[0,1,1,2]");
    uint8_t id[16];
    // The server runs at most one goal at a time; it takes a new goal only while active is false.
    bool active = false;
    int ticks = 0;
    paced(stop, 1000us, [&] {
      // Spun on every 1 ms tick, before taking goals or publishing feedback.
      vlm_action_server_spin(aserver);
      if (!active && vlm_action_server_take_goal(aserver, goal, id) == 1) {
        active = true;
        ticks = 0;
      }
      if (!active) return;
      if (vlm_action_server_publish_feedback(aserver, id, feedback) == 0) ++n.feedback_sent;
      // 500 ticks at 1 ms gives about half a second of feedback. The result then goes out with
      // status 4, the value the client thread requires.
      if (++ticks == 500) {
        vlm_action_server_finish(aserver, id, 4, result);
        active = false;
      }
    });
    for (uint64_t m : {goal, result, feedback}) vlm_msg_free(m);
    // The goal, result and feedback type handles are released along with their messages when the
    // thread ends.
    for (uint64_t t : {goal_t, result_t, feedback_t}) vlm_type_free(t);
  });
  threads.emplace_back([&] {
    const uint64_t goal_t = vlm_action_goal_type(aclient), result_t = vlm_action_result_type(aclient),
                   feedback_t = vlm_action_feedback_type(aclient);
    const uint64_t goal = vlm_msg_alloc(goal_t), result = vlm_msg_alloc(result_t), feedback = vlm_msg_alloc(feedback_t);
    vlm_msg_set_json(goal, "order", "8");
    // One goal per second. Each attempt counts exactly once, in goals or in goals_failed.
    paced(stop, 1000ms, [&] {
      uint8_t id[16], accepted = 0;
      int8_t status = 0;
      // A goal proceeds only if it is sent within 500 ms and accepted.
      bool ok = vlm_action_send_goal(aclient, goal, 500, id, &accepted) == 1 && accepted == 1;
      // Feedback until the result is there.
      const auto give_up = Clock::now() + 2s;
      int32_t got = 0;
      // Polls for the result in 20 ms slices and drains feedback between them, for up to 2 s or
      // until stop. Any final result other than 1 fails the goal.
      while (ok && !stop && (got = vlm_action_get_result(aclient, id, result, 20, &status)) == 0 && Clock::now() < give_up) {
        while (vlm_action_poll_feedback(aclient, feedback, nullptr) == 1) ++n.feedback_received;
      }
      while (vlm_action_poll_feedback(aclient, feedback, nullptr) == 1) ++n.feedback_received;
      // Success needs both a result and status 4.
      ++((ok && got == 1 && status == 4) ? n.goals : n.goals_failed);
    });
    for (uint64_t m : {goal, result, feedback}) vlm_msg_free(m);
    for (uint64_t t : {goal_t, result_t, feedback_t}) vlm_type_free(t);
  });

  // Transforms: a static base, a chain of five moving frames at 100 Hz, looked up at 100 Hz.
  threads.emplace_back([&] {
    const double identity[7] = {0, 0, 0, 0, 0, 0, 1};
    // Sent once, passing 1 where the moving chain passes 0. It gives map-to-laser lookups a path
    // through base_link.
    vlm_tf_broadcast(tf_out, "base_link", "laser", now_ns(), 1, identity);
    const char* const chain[] = {"map", "odom", "base_link", "arm_1", "arm_2", "gripper"};
    int64_t i = 0;
    paced(stop, 10000us, [&] {
      const int64_t t = now_ns();
      // The first value grows by 0.001 each tick, so every sample differs.
      const double v[7] = {0.001 * double(++i), 0, 0, 0, 0, 0, 1};
      // Five edges from six names, all at the same stamp t. Each tick adds 5 to tf_broadcast when
      // every broadcast succeeds.
      for (size_t k = 0; k + 1 < std::size(chain); ++k)
        if (vlm_tf_broadcast(tf_out, chain[k], chain[k + 1], t, 0, v) == 0) ++n.tf_broadcast;
    });
  });
  threads.emplace_back([&] {
    paced(stop, 10000us, [&] {
      double out[7];
      // Counts a tick only when both lookups succeed. Map to gripper walks the five-edge chain;
      // map to laser also needs the static edge.
      if (vlm_tf_lookup(tf_in, "map", "gripper", -1, out) == 1 && vlm_tf_lookup(tf_in, "map", "laser", -1, out) == 1)
        ++n.tf_found;
    });
  });

  long first_kb = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // Wakes every 10 s to print progress. A run shorter than 10 s skips this loop entirely.
    for (auto t = 10s; t <= total; t += 10s) {
      std::this_thread::sleep_until(start + std::min<std::chrono::seconds>(t, total));
      // Samples RSS at first_mark, or at the first 10 s mark after it when first_mark is not a
      // multiple of 10. Example: at 20 s for a 30 s run whose mark is 15 s.
      if (t == first_mark || (first_kb == 0 && t > first_mark)) first_kb = rss_kb();
      std::fprintf(stderr, "soak %4llds rss %ld kB pub %lld sub %lld calls %lld goals %lld feedback %lld tf %lld\n",
                   static_cast<long long>(t.count()), rss_kb(), (long long)n.published.load(),
                   (long long)n.received.load(), (long long)n.calls.load(), (long long)n.goals.load(),
                   (long long)n.feedback_received.load(), (long long)n.tf_found.load());
    }
    // Covers runs whose length is not a multiple of 10 s. Example: 25 s, where the last printed
    // mark is 20 s.
    std::this_thread::sleep_until(start + total);
    // Runs too short for any mark take their first sample at the very end, so growth comes out
    // near zero.
    if (first_kb == 0) first_kb = rss_kb();
  }
  // Read while every thread is still running, so both samples see the same live workload.
  const long end_kb = rss_kb();
  stop = true;
  for (auto& t : threads) t.join();

  state.counters["rss_first_kB"] = double(first_kb);
  state.counters["rss_end_kB"] = double(end_kb);
  // Example: 100000 kB first and 104000 kB at the end gives 4%, inside the 5% goal.
  state.counters["growth_pct"] = 100.0 * double(end_kb - first_kb) / double(first_kb);
  state.counters["published"] = double(n.published);
  state.counters["received"] = double(n.received);
  state.counters["calls"] = double(n.calls);
  state.counters["calls_failed"] = double(n.calls_failed);
  state.counters["goals"] = double(n.goals);
  state.counters["goals_failed"] = double(n.goals_failed);
  state.counters["feedback_sent"] = double(n.feedback_sent);
  state.counters["feedback_received"] = double(n.feedback_received);
  state.counters["tf_broadcast"] = double(n.tf_broadcast);
  state.counters["tf_found"] = double(n.tf_found);

  // Contexts are shut down only after every thread using their handles has joined.
  vlm_shutdown(robot);
  vlm_shutdown(operator_ctx);
  for (uint64_t t : {greeting_t, req_t, rep_t}) vlm_type_free(t);
}
// UseRealTime because the timed thread mostly sleeps while the workers run. The single iteration
// is the whole soak.
BENCHMARK(BM_Soak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
