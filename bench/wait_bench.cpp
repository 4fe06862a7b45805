// Waiting for data: round trips between two processes through vlm_wait / vlm_wait_any beside raw
// Fast DDS woken by its listener (p50/p90/p99), and the context switches of an idle receiver.
// The program starts its own echo peer (itself with --echo) and stops it by its pid.
// Run inside a private network namespace: scripts/netns-run build/bench/wait_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/log/Log.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include "capi/type_objects.hpp"
#include "raw_fastdds.hpp"
#include "velmora/velmora.h"

// Passed to posix_spawn so the echo peer starts with this process's environment unchanged.
extern char** environ;

namespace {

using namespace vlm::bench;
using Clock = std::chrono::steady_clock;

// One message size under test: name is the benchmark suffix and also the argument handed to the
// --echo peer, which finds the entry again in kSizes by string comparison; type is resolved by
// Velmora, dds_type names the raw Fast DDS type and topic type, and cdr produces the payload
// bytes.
struct Size {
  const char* name;
  const char* type;      // ROS type
  const char* dds_type;  // its DDS name
  Bytes (*cdr)();
};
// The benchmarks and the raw idle receiver index this table by position (0 for 64, 1 for 1m), and
// the echo peer matches argv[3] against name, so names must stay distinct.
const Size kSizes[] = {{"64", "std_msgs/msg/String", "std_msgs::msg::dds_::String_", small_cdr},
                       {"1m", "sensor_msgs/msg/Image", "sensor_msgs::msg::dds_::Image_", image_cdr}};

// ---- raw Fast DDS ----

// One participant with a writer on `out` and a reader (with the listener) on `in`.
struct RawNode {
  // Owned by the node; the destructor deletes everything it contains and then the participant
  // itself.
  fd::DomainParticipant* p = nullptr;
  // Stays null when out is empty, as for the idle receiver, which only reads.
  fd::DataWriter* writer = nullptr;
  fd::DataReader* reader = nullptr;

  // Both topics are created with s.dds_type as their type name. The listener is attached to the
  // reader, so callers declare it before the node and it is destroyed after the node.
  RawNode(const Size& s, const std::string& out, const std::string& in, fd::DataReaderListener* listener) {
    p = raw_participant();
    p->register_type(fd::TypeSupport(new RawType(s.dds_type)));
    fd::DataWriterQos wq = fd::DATAWRITER_QOS_DEFAULT;
    default_policies(wq);
    fd::DataReaderQos rq = fd::DATAREADER_QOS_DEFAULT;
    default_policies(rq);
    if (!out.empty())
      writer = p->create_publisher(fd::PUBLISHER_QOS_DEFAULT)
                   ->create_datawriter(p->create_topic(out, s.dds_type, fd::TOPIC_QOS_DEFAULT), wq);
    // The reader is always created, with the listener, whether or not a writer was.
    reader = p->create_subscriber(fd::SUBSCRIBER_QOS_DEFAULT)
                 ->create_datareader(p->create_topic(in, s.dds_type, fd::TOPIC_QOS_DEFAULT), rq, listener);
  }
  // Contained entities go first because Fast DDS refuses to delete a participant that still holds
  // publishers, subscribers or topics.
  ~RawNode() {
    p->delete_contained_entities();
    fd::DomainParticipantFactory::get_instance()->delete_participant(p);
  }
};

// ---- the echo peer (this program with --echo vlm|raw SIZE) ----

int echo_main(const std::string& kind, const Size& s) {
  // The peer reads ping and writes pong, the mirror of the benchmark side; for "64" these are
  // /ping64 and /pong64. The raw peer uses rt/ping64raw and rt/pong64raw, topics apart from the
  // Velmora ones.
  const std::string ping = std::string("/ping") + s.name, pong = std::string("/pong") + s.name;
  // Any kind other than "raw" falls through to the Velmora echo below.
  if (kind == "raw") {
    // As the Velmora peer: a thread woken from the listener takes and answers.
    RawWake wake;
    // Writer on pong and reader on ping, swapped relative to raw_round_trip.
    RawNode node(s, "rt" + pong + "raw", "rt" + ping + "raw", &wake);
    RawSample sample;
    fd::SampleInfo info;
    // Never returns; the process lives until Peer's destructor kills it.
    for (;;) {
      // Drains every queued sample before sleeping again so replies that arrived together are all
      // answered; samples without valid data are skipped.
      while (node.reader->take_next_sample(&sample, &info) == ReturnCode_t::RETCODE_OK)
        if (info.valid_data) node.writer->write(&sample);
      // The 10 s limit bounds only one sleep; the loop waits again whatever the result.
      wake.wait(Clock::now() + std::chrono::seconds(10));
    }
  }
  std::string root = corpus();
  const char* roots[] = {root.c_str()};
  uint64_t type = vlm_type_resolve(s.type, roots, 1);
  uint64_t ctx = vlm_init(0);
  uint64_t sub = vlm_subscriber(ctx, ping.c_str(), type, nullptr);
  uint64_t pub = vlm_publisher(ctx, pong.c_str(), type, nullptr);
  uint64_t msg = vlm_msg_alloc(type);
  // Exiting with 1 leaves the benchmark side with no echo, so its start-up probe fails and it
  // skips.
  if (!sub || !pub || !msg) return 1;
  // A result of 0 names the subscriber at index 0 as ready; any other result just waits again.
  for (;;)
    if (vlm_wait(&sub, 1, 10000) == 0)
      while (vlm_take(sub, msg) == 1) vlm_publish(pub, msg);
}

// This program's path (read at start: under valgrind it names the program, not the tool).
std::string& self_path() {
  // Set once by main before any Peer exists; Peer copies it for both argv[0] and the spawn path.
  static std::string path;
  return path;
}

// Starts this program as an echo peer; stopped by its pid.
struct Peer {
  // Stays -1 when spawning fails, so the destructor does nothing and the benchmark's probe finds
  // no echo.
  pid_t pid = -1;
  Peer(const char* kind, const Size& s) {
    std::string self = self_path(), k = kind, n = s.name;
    // The argv entries point into the local copies self, k and n, which live until posix_spawn
    // returns; the layout matches main's argc == 4 check for --echo.
    char* argv[] = {self.data(), const_cast<char*>("--echo"), k.data(), n.data(), nullptr};
    // posix_spawn returns an error number instead of setting errno, so any nonzero value means no
    // child was started.
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  ~Peer() {
    if (pid > 0) {
      // SIGKILL, because the echo loops never exit on their own; waitpid then reaps the child so
      // no zombie is left before the next benchmark spawns its own peer.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Context switches of the calling thread and of the process so far.
struct Switches {
  // Each is voluntary plus involuntary switches.
  long thread = 0, process = 0;
  static Switches now() {
    rusage t{}, p{};
    // RUSAGE_THREAD is Linux-specific and counts only the calling thread, here the one running the
    // timed loop.
    getrusage(RUSAGE_THREAD, &t);
    getrusage(RUSAGE_SELF, &p);
    return {t.ru_nvcsw + t.ru_nivcsw, p.ru_nvcsw + p.ru_nivcsw};
  }
};

// Percentiles of the round trips, and the main thread's context switches per round trip.
void report(benchmark::State& state, std::vector<double>& us, int64_t lost, const Switches& before) {
  const Switches after = Switches::now();
  // For example 6000 switches over 3000 round trips gives 2.0; skipped when empty to avoid
  // dividing by zero.
  if (!us.empty()) state.counters["thread_cs_per_rt"] = double(after.thread - before.thread) / double(us.size());
  std::sort(us.begin(), us.end());
  // Takes index floor(p*n), clamped to the last element: with 3000 samples p50 is us[1500] and p99
  // is us[2970]; with one sample every percentile is us[0]; with none all are 0.
  auto pct = [&](double p) { return us.empty() ? 0.0 : us[std::min(us.size() - 1, size_t(p * us.size()))]; };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p90_us"] = pct(0.90);
  state.counters["p99_us"] = pct(0.99);
  // A lost trip still has its elapsed time, about the full timeout, in us, so losses raise the
  // upper percentiles.
  state.counters["lost"] = double(lost);
}

// ---- round trips ----

void raw_round_trip(benchmark::State& state, const Size& s) {
  // Declared first, so the peer is killed last, after this side's node is gone.
  Peer peer("raw", s);
  RawWake wake;
  const std::string ping = std::string("/ping") + s.name, pong = std::string("/pong") + s.name;
  // Writer on ping and reader on pong, the mirror of the raw echo peer.
  RawNode node(s, "rt" + ping + "raw", "rt" + pong + "raw", &wake);
  // The payload is built once and the same bytes are written on every trip; in is overwritten by
  // each take.
  RawSample out{s.cdr()}, in;
  fd::SampleInfo info;
  auto once = [&](Clock::duration limit) {
    node.writer->write(&out);
    const auto until = Clock::now() + limit;
    for (;;) {
      // Takes before sleeping, so a reply already queued ends the trip without a wait.
      while (node.reader->take_next_sample(&in, &info) == ReturnCode_t::RETCODE_OK)
        if (info.valid_data) return true;
      // A false result from wake.wait is treated as the deadline passing.
      if (!wake.wait(until)) return false;
    }
  };
  bool up = false;
  // Start-up probe: up to 200 tries of 50 ms, about 10 s in all, to cover the peer's start and
  // discovery; it stops at the first answered ping.
  for (int i = 0; i < 200 && !up; ++i) up = once(std::chrono::milliseconds(50));
  if (!up) {
    state.SkipWithError("no echo (run inside scripts/netns-run)");
    return;
  }
  std::vector<double> us;
  // Sized from the fixed Iterations() count so push_back does not reallocate inside the timed
  // loop.
  us.reserve(static_cast<size_t>(state.max_iterations));
  int64_t lost = 0;
  // Taken after the probe, so spawn and discovery switches are not counted.
  const Switches before = Switches::now();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!once(std::chrono::seconds(1))) ++lost;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report(state, us, lost, before);
}

// `any`: the wait goes through vlm_wait_any over the subscriber and a quiet service.
void vlm_round_trip(benchmark::State& state, const Size& s, bool any) {
  Peer peer("vlm", s);
  std::string root = corpus();
  const char* roots[] = {root.c_str()};
  uint64_t type = vlm_type_resolve(s.type, roots, 1);
  uint64_t ctx = vlm_init(0);
  const std::string ping = std::string("/ping") + s.name, pong = std::string("/pong") + s.name;
  uint64_t pub = vlm_publisher(ctx, ping.c_str(), type, nullptr);
  uint64_t sub = vlm_subscriber(ctx, pong.c_str(), type, nullptr);
  // Separate objects, so taking a reply into in never overwrites the payload being sent.
  uint64_t out = vlm_msg_alloc(type), in = vlm_msg_alloc(type);
  uint64_t req_t = 0, rep_t = 0;
  // The Trigger types back a service no one calls, giving vlm_wait_any a second handle that stays
  // quiet.
  vlm_type_resolve_srv("std_srvs/srv/Trigger", roots, 1, &req_t, &rep_t);
  uint64_t svc = vlm_service(ctx, "/quiet", req_t, rep_t);
  // Fills out by decoding the same CDR bytes the raw benchmark writes, so both variants send
  // identical payloads.
  auto ref = vlm::capi::lookup<vlm::capi::MessageObject>(out);
  if (!ref || !(*ref)->value.decode(s.cdr())) {
    state.SkipWithError("no message");
    return;
  }
  // svc at index 0 and sub at index 1; only the sign of vlm_wait_any's result is used below, so
  // which handle woke does not matter.
  const uint64_t handles[] = {svc, sub};
  auto once = [&](int32_t timeout_ms) {
    vlm_publish(pub, out);
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // Takes first, so a reply already queued costs no wait.
      if (vlm_take(sub, in) == 1) return true;
      // Rounds up so a remainder under a millisecond is not treated as zero; for example 300 µs
      // left gives left = 1.
      int32_t left = static_cast<int32_t>(std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count());
      if (left <= 0) return false;
      // A negative result ends the trip as lost; any other result loops back to take, which checks
      // the deadline again.
      if ((any ? vlm_wait_any(handles, 2, left) : vlm_wait(&sub, 1, left)) < 0) return false;
    }
  };
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) up = once(50);
  // Replies to probe pings that arrived late are drained until 100 ms pass with nothing new, so
  // they cannot end the first measured trips early.
  while (vlm_wait(&sub, 1, 100) == 0)
    while (vlm_take(sub, in) == 1) {
    }
  // The teardown below runs whether or not the benchmark was skipped; the peer is killed only when
  // the function returns.
  if (!up) {
    state.SkipWithError("no echo (run inside scripts/netns-run)");
  } else {
    std::vector<double> us;
    us.reserve(static_cast<size_t>(state.max_iterations));
    int64_t lost = 0;
    const Switches before = Switches::now();
    for (auto _ : state) {
      const auto t0 = Clock::now();
      if (!once(1000)) ++lost;
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report(state, us, lost, before);
  }
  vlm_msg_free(out);
  vlm_msg_free(in);
  vlm_shutdown(ctx);
  vlm_type_free(type);
  vlm_type_free(req_t);
  vlm_type_free(rep_t);
}

// ---- idle receivers: context switches per second while nothing arrives ----

constexpr auto kIdle = std::chrono::seconds(3);

// `block(until)` blocks the calling thread while the receiver idles.
template <class Block>
void idle(benchmark::State& state, Block block) {
  // Registered with Iterations(1), so the body runs once.
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // discovery's first burst passes
    Switches a = Switches::now();
    const auto t0 = Clock::now();
    // Elapsed time is measured instead of assumed to be kIdle, so the rates stay right if block
    // returns late.
    block(t0 + kIdle);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    Switches b = Switches::now();
    // For example 30 switches over 3.0 s gives 10 per second.
    state.counters["waiting_thread_cs_per_s"] = double(b.thread - a.thread) / secs;
    state.counters["process_cs_per_s"] = double(b.process - a.process) / secs;
  }
}

// A Velmora subscriber on a topic nothing publishes, idling in vlm_wait.
void BM_IdleReceiver_Velmora(benchmark::State& state) {
  std::string root = corpus();
  const char* roots[] = {root.c_str()};
  uint64_t type = vlm_type_resolve("std_msgs/msg/String", roots, 1);
  uint64_t ctx = vlm_init(0);
  uint64_t sub = vlm_subscriber(ctx, "/idle", type, nullptr);
  idle(state, [&](Clock::time_point until) {
    // Loops because vlm_wait can return before until; each call waits for the remaining time
    // rounded up to whole milliseconds.
    while (Clock::now() < until)
      vlm_wait(&sub, 1, static_cast<int32_t>(std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count()));
  });
  vlm_shutdown(ctx);
  vlm_type_free(type);
}

void BM_IdleReceiver_RawFastDds(benchmark::State& state) {
  RawWake wake;
  // An empty out means no writer; kSizes[0] supplies the String type, and nothing publishes on
  // rt/idle_raw.
  RawNode node(kSizes[0], "", "rt/idle_raw", &wake);
  idle(state, [&](Clock::time_point until) {
    while (Clock::now() < until) wake.wait(until);
  });
}

// Each idle benchmark takes about 3.5 s: a 500 ms settle and then 3 s of idling.
BENCHMARK(BM_IdleReceiver_Velmora)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleReceiver_RawFastDds)->Iterations(1)->Unit(benchmark::kSecond);

// Three wait paths times two payload sizes.
void BM_RoundTrip_RawFastDds_64B(benchmark::State& st) { raw_round_trip(st, kSizes[0]); }
void BM_RoundTrip_VlmWait_64B(benchmark::State& st) { vlm_round_trip(st, kSizes[0], false); }
void BM_RoundTrip_VlmWaitAny_64B(benchmark::State& st) { vlm_round_trip(st, kSizes[0], true); }
void BM_RoundTrip_RawFastDds_1MiB(benchmark::State& st) { raw_round_trip(st, kSizes[1]); }
void BM_RoundTrip_VlmWait_1MiB(benchmark::State& st) { vlm_round_trip(st, kSizes[1], false); }
void BM_RoundTrip_VlmWaitAny_1MiB(benchmark::State& st) { vlm_round_trip(st, kSizes[1], true); }

// Round trips per run: VLM_WAIT_BENCH_ROUNDS, or the default. Two runs under callgrind with different
// counts give the instructions per round trip without the set-up.
int64_t rounds(int64_t fallback) {
  // Called during static registration of the BENCHMARK lines, before main, so the variable must be
  // set when the process starts.
  const char* v = std::getenv("VLM_WAIT_BENCH_ROUNDS");
  // Any value below 1, including non-numeric text for which atoll gives 0, becomes 1; "500" gives
  // 500 rounds.
  return v ? std::max<int64_t>(1, std::atoll(v)) : fallback;
}

// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true to interleave the pairs.
BENCHMARK(BM_RoundTrip_RawFastDds_64B)->Iterations(rounds(3000))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoundTrip_VlmWait_64B)->Iterations(rounds(3000))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoundTrip_VlmWaitAny_64B)->Iterations(rounds(3000))->Unit(benchmark::kMicrosecond)->UseRealTime();
// The 1 MiB runs default to 300 rounds, a tenth of the 64-byte ones. UseRealTime reports
// wall-clock time, since the measuring thread mostly sleeps while it waits.
BENCHMARK(BM_RoundTrip_RawFastDds_1MiB)->Iterations(rounds(300))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoundTrip_VlmWait_1MiB)->Iterations(rounds(300))->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoundTrip_VlmWaitAny_1MiB)->Iterations(rounds(300))->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char buf[4096];
  // readlink does not null-terminate, so its length is used directly; on failure argv[0] is used
  // instead.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  self_path() = n > 0 ? std::string(buf, size_t(n)) : std::string(argv[0]);
  // Echo mode returns before the benchmark library is initialized, so the peer process runs no
  // benchmarks.
  if (argc == 4 && std::string(argv[1]) == "--echo") {
    for (const auto& s : kSizes)
      if (s.name == std::string(argv[3])) return echo_main(argv[2], s);
    // An unknown size name exits with 2.
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
