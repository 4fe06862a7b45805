// vlm_call round trip between two contexts in one process, with a server thread answering through
// vlm_service_take_request / vlm_service_send_reply: blocked in vlm_wait_any, or busy polling.
// Beside it a raw Fast DDS request/reply pair (a server thread woken by its listener, the client
// woken by wait_for_unread_message). Reports p50 and p99 of the round trip.
// Run inside a private network namespace: scripts/netns-run build/bench/services_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include <fastrtps/rtps/common/WriteParams.h>

#include "raw_fastdds.hpp"
#include "velmora/velmora.h"

namespace {

namespace fs = std::filesystem;
using namespace vlm::bench;
namespace rtps = eprosima::fastrtps::rtps;
using Clock = std::chrono::steady_clock;

// Holds one round-trip time per iteration, in microseconds, and turns them into benchmark counters
// at the end.
struct Percentiles {
  std::vector<double> us;
  void report(benchmark::State& state, int64_t failed) {
    std::sort(us.begin(), us.end());
    // Reads index floor(p·size), clamped to the last element. With 3000 samples, p50 is element
    // 1500 and p99 is element 2970. With no samples, every percentile reports 0.
    auto pct = [&](double p) { return us.empty() ? 0.0 : us[std::min(us.size() - 1, size_t(p * us.size()))]; };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p90_us"] = pct(0.90);
    state.counters["p99_us"] = pct(0.99);
    state.counters["failed"] = double(failed);
  }
};

// Writes an Echo .srv whose request and reply are both int64 a plus string text, then loads it. It
// connects a service in one context to a client in another. blocking chooses whether the server
// sleeps in vlm_wait_any or spins on take_request.
void call_round_trip(benchmark::State& state, bool blocking) {
  // The directory name carries the process id, so two runs at once neither share nor delete each
  // other's type file.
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
  // Fills the text field at byte offset 8, after the int64. Only the leading int64 is echoed back
  // and checked.
  vlm_str_assign(req, 8, text.data(), text.size());

  std::atomic<bool> stop{false};
  std::thread server([&] {
    uint64_t in = vlm_msg_alloc(req_t), out = vlm_msg_alloc(rep_t);
    while (!stop) {
      // In blocking mode, a timeout or error from the 100 ms wait loops back to test stop, so
      // shutdown is seen within about 100 ms. In polling mode the thread goes straight to
      // take_request and spins.
      if (blocking && vlm_wait_any(&svc, 1, 100) != 0) continue;
      uint64_t token = 0;
      // Drains every queued request before waiting again. Each reply goes back with the token its
      // request was taken with.
      while (vlm_service_take_request(svc, in, &token) == 1) {
        *static_cast<int64_t*>(vlm_msg_data(out)) = *static_cast<int64_t*>(vlm_msg_data(in));
        vlm_service_send_reply(svc, token, out);
      }
    }
    vlm_msg_free(in);
    vlm_msg_free(out);
  });
  // Warm up until matched both ways.
  for (int i = 0; i < 40 && vlm_call(cli, req, rep, 250) != 1; ++i) {
  }

  Percentiles p;
  int64_t n = 0, failed = 0;
  // Each iteration stamps a fresh sequence number into the request. A late reply to an earlier
  // timed-out call then carries the wrong value and counts as failed.
  for (auto _ : state) {
    *static_cast<int64_t*>(vlm_msg_data(req)) = ++n;
    const auto t0 = Clock::now();
    // The 1000 ms timeout bounds one sample. Failed calls still add their elapsed time to the
    // percentiles.
    const int32_t rc = vlm_call(cli, req, rep, 1000);
    p.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (rc != 1 || *static_cast<int64_t*>(vlm_msg_data(rep)) != n) ++failed;
  }
  // The server thread must be stopped and joined before the messages, service and contexts it uses
  // are freed below.
  stop = true;
  server.join();
  p.report(state, failed);

  vlm_msg_free(req);
  vlm_msg_free(rep);
  vlm_shutdown(server_ctx);
  vlm_shutdown(client_ctx);
  vlm_type_free(req_t);
  vlm_type_free(rep_t);
  fs::remove_all(root);
}

void BM_CallRoundTrip_BlockingServer(benchmark::State& state) { call_round_trip(state, true); }
void BM_CallRoundTrip_BusyPollingServer(benchmark::State& state) { call_round_trip(state, false); }

// ---- raw Fast DDS request/reply: the request is an int64 after the CDR header, echoed back ----

fd::DomainParticipant* echo_participant() {
  // Registers the raw type as bench::Echo_ on a new participant. Server and client each get their
  // own participant, so traffic crosses between them.
  auto* p = raw_participant();
  p->register_type(fd::TypeSupport(new RawType("bench::Echo_")));
  return p;
}

// The same round trip on plain Fast DDS, with request and reply on separate topics. The server
// writes each reply carrying the request's sample identity as related identity, and the client
// matches on that identity.
void BM_CallRoundTrip_RawFastDds(benchmark::State& state) {
  auto* ps = echo_participant();
  auto* pc = echo_participant();
  fd::DataWriterQos wq = fd::DATAWRITER_QOS_DEFAULT;
  default_policies(wq);
  fd::DataReaderQos rq = fd::DATAREADER_QOS_DEFAULT;
  default_policies(rq);
  RawWake listener;
  auto* reply_writer = ps->create_publisher(fd::PUBLISHER_QOS_DEFAULT)
                        ->create_datawriter(ps->create_topic("rr/raw_echoReply", "bench::Echo_", fd::TOPIC_QOS_DEFAULT), wq);
  // Only the server's reader gets the listener; the client waits with wait_for_unread_message
  // instead.
  auto* server_reader = ps->create_subscriber(fd::SUBSCRIBER_QOS_DEFAULT)
                            ->create_datareader(ps->create_topic("rq/raw_echoRequest", "bench::Echo_", fd::TOPIC_QOS_DEFAULT),
                                                rq, &listener);
  auto* request_writer = pc->create_publisher(fd::PUBLISHER_QOS_DEFAULT)
                             ->create_datawriter(pc->create_topic("rq/raw_echoRequest", "bench::Echo_", fd::TOPIC_QOS_DEFAULT), wq);
  auto* reply_reader = pc->create_subscriber(fd::SUBSCRIBER_QOS_DEFAULT)
                           ->create_datareader(pc->create_topic("rr/raw_echoReply", "bench::Echo_", fd::TOPIC_QOS_DEFAULT), rq);
  // The server thread answers each request with the request's identity as related identity.
  std::atomic<bool> stop{false};
  std::thread server([&] {
    RawSample s;
    fd::SampleInfo info;
    while (!stop) {
      while (server_reader->take_next_sample(&s, &info) == ReturnCode_t::RETCODE_OK) {
        // Samples without valid data get no reply.
        if (!info.valid_data) continue;
        rtps::WriteParams wp;
        wp.related_sample_identity(info.sample_identity);
        reply_writer->write(&s, wp);
      }
      // After draining, sleeps on the listener until woken or until 100 ms pass. The same bound
      // limits how long stop takes to be seen.
      listener.wait(Clock::now() + std::chrono::milliseconds(100));
    }
  });

  // One call: write, then wait for the reply that names this request.
  auto call = [&](int64_t n) {
    // 12 bytes: a 4-byte CDR encapsulation header followed by the 8-byte int64 n.
    RawSample out{Bytes(12)}, in;
    out.bytes[1] = 1;  // CDR_LE
    std::memcpy(out.bytes.data() + 4, &n, 8);
    rtps::WriteParams wp;
    // The writer records this sample's identity in wp. The loop below compares against it, so
    // replies to earlier requests are taken and discarded.
    if (!request_writer->write(&out, wp)) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    fd::SampleInfo info;
    while (Clock::now() < deadline) {
      // Waits at most 100 ms per pass (0 s plus 100,000,000 ns), rechecking the 1 s deadline
      // between passes.
      reply_reader->wait_for_unread_message(eprosima::fastrtps::Duration_t(0, 100000000));
      while (reply_reader->take_next_sample(&in, &info) == ReturnCode_t::RETCODE_OK)
        if (info.valid_data && info.related_sample_identity == wp.sample_identity()) return true;
    }
    return false;
  };
  // Makes up to 40 calls of up to 1 s each until one gets a reply, so matching is done before
  // timing starts.
  for (int i = 0; i < 40 && !call(0); ++i) {
  }
  Percentiles p;
  int64_t n = 0, failed = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bool ok = call(++n);
    p.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!ok) ++failed;
  }
  // Only the related identity is checked here; the echoed payload is not compared.
  p.report(state, failed);
  stop = true;
  server.join();
  // Each participant's entities are deleted before the participant itself.
  for (auto* part : {pc, ps}) {
    part->delete_contained_entities();
    fd::DomainParticipantFactory::get_instance()->delete_participant(part);
  }
}

// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true to interleave them.
BENCHMARK(BM_CallRoundTrip_RawFastDds)->Iterations(3000)->Unit(benchmark::kMicrosecond);
// A fixed 3000 iterations gives each variant the same number of samples for its percentiles.
BENCHMARK(BM_CallRoundTrip_BlockingServer)->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallRoundTrip_BusyPollingServer)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
