// A Fibonacci action server in its own process, for the cross-process tests. Usage:
//   action_peer ACTION_NAME
// Accepts every goal; publishes feedback every 50 ms while a goal runs; finishes a goal with status
// 5 (canceled) once cancellation is requested, or with status 4 (succeeded) after 300 ms unless its
// label is "hold". Runs until SIGTERM, then releases everything and exits with 0.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "support/fib.hpp"
#include "velmora/velmora.h"

namespace {

struct Goal {
  fib::Id id;
  int32_t order;
  bool hold;
  std::chrono::steady_clock::time_point start, last_feedback;
  bool done = false;
};

volatile sig_atomic_t stop = 0;
void on_term(int) { stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc < 2) return 2;
  signal(SIGTERM, on_term);
  uint64_t ctx = vlm_init(0);
  uint64_t server = ctx ? vlm_action_server(ctx, argv[1], fib::kReference, fib::roots(), fib::kRootCount) : 0;
  if (!server) {
    std::fprintf(stderr, "action_peer: %s\n", vlm_last_error());
    return 1;
  }
  uint64_t goal_type = vlm_action_server_goal_type(server);
  uint64_t result_type = vlm_action_server_result_type(server);
  uint64_t feedback_type = vlm_action_server_feedback_type(server);
  uint64_t goal = vlm_msg_alloc(goal_type);
  uint64_t result = vlm_msg_alloc(result_type);
  uint64_t feedback = vlm_msg_alloc(feedback_type);
  if (!fib::wait_for_client_readers(ctx, 0, argv[1], 20000)) return 1;
  std::puts("ready");
  std::fflush(stdout);
  std::vector<Goal> goals;
  while (!stop) {
    auto now = std::chrono::steady_clock::now();
    Goal g{};
    while (vlm_action_server_take_goal(server, goal, g.id.data()) == 1) {
      g.order = fib::goal_order(goal);
      g.hold = fib::goal_label(goal) == "hold";
      g.start = now;
      g.last_feedback = now - 1s;
      goals.push_back(g);
    }
    vlm_action_server_spin(server);
    for (auto& x : goals) {
      if (x.done) continue;
      if (vlm_action_server_cancel_requested(server, x.id.data()) == 1) {
        fib::set_ints(result, fib::kResultSeq, fib::sequence(x.order / 2));
        fib::set_text(result, fib::kResultNote, "canceled");
        vlm_action_server_finish(server, x.id.data(), 5, result);
        x.done = true;
      } else if (!x.hold && now - x.start > 300ms) {
        fib::set_ints(result, fib::kResultSeq, fib::sequence(x.order));
        fib::set_text(result, fib::kResultNote, "done");
        vlm_action_server_finish(server, x.id.data(), 4, result);
        x.done = true;
      } else if (now - x.last_feedback > 50ms) {
        fib::set_ints(feedback, fib::kFeedbackSeq, fib::sequence(2));
        vlm_action_server_publish_feedback(server, x.id.data(), feedback);
        x.last_feedback = now;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  for (uint64_t m : {goal, result, feedback}) vlm_msg_free(m);
  for (uint64_t t : {goal_type, result_type, feedback_type}) vlm_type_free(t);
  vlm_action_server_free(server);
  vlm_shutdown(ctx);
  return 0;
}
