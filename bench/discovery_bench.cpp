// Discovery of 50 participants, each with a node and two topics (one publisher, one subscriber), run in
// a second process: time from its start until vlm_graph_json of an observer lists all 50 nodes, over
// multicast (SIMPLE discovery) and through a Discovery Server, and the observer's memory growth per
// discovered participant. Run inside a private network namespace:
//   scripts/netns-run build-bench/bench/discovery_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "velmora/velmora.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kParticipants = 50;

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Nodes /bench/pI in the graph's node list.
size_t count_nodes(const std::string& graph) {
  size_t from = graph.find("\"nodes\":[");
  if (from == std::string::npos) return 0;
  size_t n = 0;
  for (size_t at = graph.find("\"/bench/p", from); at != std::string::npos; at = graph.find("\"/bench/p", at + 1)) ++n;
  return n;
}

// The child: n contexts, each with a node /bench/pI, a publisher and a subscriber.
int run_participants(int n) {
  const char* roots[] = {VLM_SOURCE_DIR "/interfaces"};
  uint64_t type = vlm_type_resolve("velmora_demo/msg/Greeting", roots, 1);
  if (!type) return 1;
  for (int i = 0; i < n; ++i) {
    uint64_t ctx = vlm_init(0);
    const std::string name = "p" + std::to_string(i);
    std::string out = "/bench/", in = "/bench/";
    out.append(name).append("/out");
    in.append(name).append("/in");
    if (!ctx || vlm_node(ctx, name.c_str(), "/bench") != 0 || !vlm_publisher(ctx, out.c_str(), type, nullptr) ||
        !vlm_subscriber(ctx, in.c_str(), type, nullptr)) {
      std::fprintf(stderr, "participant %d: %s\n", i, vlm_last_error());
      return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}

void discovery(benchmark::State& state, bool server) {
  pid_t ds = -1;
  if (server) {
    ds = spawn({"/usr/bin/fast-discovery-server", "-i", "0", "-l", "127.0.0.1", "-p", "11811"});
    setenv("ROS_DISCOVERY_SERVER", "127.0.0.1:11811", 1);
  }
  for (auto _ : state) {
    uint64_t observer = vlm_init(0);
    if (!observer) {
      state.SkipWithError(vlm_last_error());
      break;
    }
    char* g0 = vlm_graph_json(observer, 100);  // the observer's own discovery set up before measuring
    vlm_string_free(g0);
    const long before = rss_kb();
    const auto start = Clock::now();
    pid_t child = spawn({"/proc/self/exe", "--participants", std::to_string(kParticipants)});
    size_t seen = 0;
    while (seen < kParticipants && Clock::now() - start < std::chrono::seconds(60)) {
      char* g = vlm_graph_json(observer, 250);
      seen = g ? count_nodes(g) : 0;
      vlm_string_free(g);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const long after = rss_kb();
    state.SetIterationTime(secs);
    state.counters["nodes_seen"] = static_cast<double>(seen);
    state.counters["discovery_s"] = secs;
    state.counters["rss_per_participant_kB"] = static_cast<double>(after - before) / kParticipants;
    stop(child);
    vlm_shutdown(observer);
  }
  if (server) {
    unsetenv("ROS_DISCOVERY_SERVER");
    stop(ds);
  }
}

void BM_Discover50Multicast(benchmark::State& state) { discovery(state, false); }
void BM_Discover50DiscoveryServer(benchmark::State& state) { discovery(state, true); }

BENCHMARK(BM_Discover50Multicast)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Discover50DiscoveryServer)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--participants") == 0) return run_participants(std::atoi(argv[2]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
