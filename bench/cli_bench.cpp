// The velmora command: start-up to its first printed line, and bag record keeping up with a publisher.
// Starts DDS: run through scripts/netns-run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "velmora/velmora.h"

// Passed to posix_spawn, so the command inherits this process's environment, including the
// VELMORA_INTERFACES set with setenv.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs VLM_CLI_BIN with args behind it as argv[0]; args is taken by value, so the char pointers
// stay valid through posix_spawn. A negative out_fd leaves stdout shared with this process.
pid_t spawn(std::vector<std::string> args, int out_fd) {
  args.insert(args.begin(), VLM_CLI_BIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  pid_t pid = -1;
  posix_spawn(&pid, VLM_CLI_BIN, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Seconds from spawning the command to the first line on its stdout.
double first_line_seconds(const std::vector<std::string>& args) {
  int fds[2];
  // A failed pipe gives -1, the same value as a run that printed no line.
  if (pipe(fds) != 0) return -1;
  const auto start = Clock::now();
  const pid_t pid = spawn(args, fds[1]);
  // The parent closes its write end so that read sees end of file once the child exits without
  // printing a newline, instead of blocking.
  close(fds[1]);
  char c;
  double secs = -1;
  // Reads one byte at a time and stops at the first newline; secs stays -1 if the pipe closes
  // first.
  while (read(fds[0], &c, 1) == 1)
    if (c == '\n') {
      secs = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  close(fds[0]);
  // The child is interrupted and reaped after every measurement, so no command outlives its
  // iteration.
  kill(pid, SIGINT);
  waitpid(pid, nullptr, 0);
  return secs;
}

void BM_StartupInterfaceList(benchmark::State& state) {
  setenv("VELMORA_INTERFACES", VLM_SOURCE_DIR "/interfaces", 1);
  // With UseManualTime, only the seconds to the first line count, not the kill and wait.
  for (auto _ : state) state.SetIterationTime(first_line_seconds({"interface", "list"}));
}
BENCHMARK(BM_StartupInterfaceList)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// A publisher runs; the first line of `topic type /chatter` (joining DDS and discovering the topic).
void BM_StartupTopicList(benchmark::State& state) {
  const char* roots[] = {VLM_SOURCE_DIR "/interfaces"};
  // The publisher exists before the loop, so each run of the command has a topic to discover; the
  // context and type are released after the loop.
  const uint64_t ctx = vlm_init(0);
  const uint64_t type = vlm_type_resolve("velmora_demo/msg/Greeting", roots, 1);
  vlm_publisher(ctx, "/chatter", type, nullptr);
  for (auto _ : state) state.SetIterationTime(first_line_seconds({"topic", "type", "/chatter"}));
  vlm_shutdown(ctx);
  vlm_type_free(type);
}
BENCHMARK(BM_StartupTopicList)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Publishes range(1) messages/s of range(0) bytes for two seconds (reliable) while `bag record` runs;
// counts what the bag holds.
void BM_RecordKeepsUp(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  const fs::path dir = fs::temp_directory_path() / ("vlm_cli_bench_" + std::to_string(getpid()));
  fs::create_directories(dir / "bench_msgs" / "msg");
  // A one-field definition under a directory of its own; VELMORA_INTERFACES points the recorder at
  // the same root.
  std::ofstream(dir / "bench_msgs" / "msg" / "Blob.msg") << "uint8[] data\n";
  const std::string root = dir.string();
  const char* roots[] = {root.c_str()};
  setenv("VELMORA_INTERFACES", root.c_str(), 1);
  const uint64_t ctx = vlm_init(0);
  const uint64_t type = vlm_type_resolve("bench_msgs/msg/Blob", roots, 1);
  VlmQos q = vlm_qos_preset("default");
  q.keep_all = 1;
  const uint64_t pub = vlm_publisher(ctx, "/blob", type, &q);
  const uint64_t msg = vlm_msg_alloc(type);
  std::vector<uint8_t> bytes(size, 0x5a);
  vlm_seq_assign(msg, 0, 1, 1, bytes.data(), bytes.size());
  int64_t published = 0, recorded = 0;
  for (auto _ : state) {
    const fs::path out = dir / "out.mcap";
    // Removes the previous iteration's bag, so only this run's messages are counted.
    fs::remove(out);
    const int devnull = open("/dev/null", O_WRONLY);
    const pid_t pid = spawn({"bag", "record", "-o", out.string(), "/blob"}, devnull);
    close(devnull);
    // Wait until the recorder's reader matched: a subscription shows in the graph, then a settle.
    for (int i = 0; i < 100; ++i) {
      char* g = vlm_graph_node_endpoints_json(ctx, 0);
      const bool seen = g && std::string(g).find("\"kind\":\"subscriber\"") != std::string::npos;
      vlm_string_free(g);
      if (seen) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = Clock::now();
    const int total = rate * 2;
    for (int i = 0; i < total; ++i) {
      // Absolute deadlines keep delays from adding up: at rate 30, message i=1 is due 33,333 µs
      // after start, and 60 messages span 2 s.
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / rate));
      if (vlm_publish(pub, msg) == 0) ++published;
    }
    // Gives the recorder time to write what arrived before SIGINT stops it.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
    const uint64_t reader = vlm_bag_open_read(out.c_str());
    while (reader && vlm_bag_next(reader) == 1) ++recorded;
    vlm_bag_reader_free(reader);
  }
  // published and recorded are never reset, so all three counters are totals over both iterations.
  state.counters["published"] = static_cast<double>(published);
  state.counters["recorded"] = static_cast<double>(recorded);
  state.counters["lost"] = static_cast<double>(published - recorded);
  vlm_msg_free(msg);
  vlm_shutdown(ctx);
  vlm_type_free(type);
  fs::remove_all(dir);
}
// 1 KiB at 1,000 messages/s and 1 MiB at 30 messages/s, each run twice.
BENCHMARK(BM_RecordKeepsUp)->Args({1024, 1000})->Args({1 << 20, 30})->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
