// vlm_call round trip between two contexts in one process, with a server thread answering through
// vlm_service_take_request / vlm_service_send_reply. Reports p50 and p99 of the round trip.
// Run inside a private network namespace: scripts/netns-run build/bench/services_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "velmora/velmora.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void BM_CallRoundTrip(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("vlm_svc_bench_" + std::to_string(getpid()));
  fs::create_directories(root / "bench_svcs" / "srv");
  const fs::path file = root / "bench_svcs" / "srv" / "Echo.srv";
  std::ofstream(file) << "int64 a\nstring text\n---\nint64 a\nstring text\n";
  uint64_t req_t = 0, rep_t = 0;
  if (vlm_type_load_srv(file.c_str(), nullptr, 0, &req_t, &rep_t) != 0) {
    state.SkipWithError(vlm_last_error());
    return;
  }
  uint64_t server_ctx = vlm_init(0), client_ctx = vlm_init(0);
  uint64_t svc = vlm_service(server_ctx, "/bench_echo", req_t, rep_t);
  uint64_t cli = vlm_client(client_ctx, "/bench_echo", req_t, rep_t);
  uint64_t req = vlm_msg_alloc(req_t), rep = vlm_msg_alloc(rep_t);
  const std::string text = "hello service";
  vlm_str_assign(req, 8, text.data(), text.size());

  std::atomic<bool> stop{false};
  std::thread server([&] {
    uint64_t in = vlm_msg_alloc(req_t), out = vlm_msg_alloc(rep_t);
    while (!stop) {
      uint64_t token = 0;
      if (vlm_service_take_request(svc, in, &token) == 1) {
        *static_cast<int64_t*>(vlm_msg_data(out)) = *static_cast<int64_t*>(vlm_msg_data(in));
        vlm_service_send_reply(svc, token, out);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
    vlm_msg_free(in);
    vlm_msg_free(out);
  });
  // Warm up until matched both ways.
  for (int i = 0; i < 40 && vlm_call(cli, req, rep, 250) != 1; ++i) {
  }

  std::vector<double> us;
  int64_t n = 0, failed = 0;
  for (auto _ : state) {
    *static_cast<int64_t*>(vlm_msg_data(req)) = ++n;
    const auto t0 = Clock::now();
    const int32_t rc = vlm_call(cli, req, rep, 1000);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (rc != 1 || *static_cast<int64_t*>(vlm_msg_data(rep)) != n) ++failed;
  }
  stop = true;
  server.join();

  std::sort(us.begin(), us.end());
  auto pct = [&](double p) { return us.empty() ? 0.0 : us[std::min(us.size() - 1, size_t(p * us.size()))]; };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.counters["failed"] = double(failed);

  vlm_msg_free(req);
  vlm_msg_free(rep);
  vlm_shutdown(server_ctx);
  vlm_shutdown(client_ctx);
  vlm_type_free(req_t);
  vlm_type_free(rep_t);
  fs::remove_all(root);
}
BENCHMARK(BM_CallRoundTrip)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
