// Publish -> take between two contexts in one process, through the C interface, next to a raw
// Fast DDS writer/reader pair with the same QoS and transport; and the vlm_wait wake-up delay.
// Run inside scripts/netns-run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/log/Log.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include "capi/type_objects.hpp"
#include "raw_fastdds.hpp"
#include "types/cdr.hpp"
#include "velmora/velmora.h"

namespace {

using namespace vlm::bench;
using Clock = std::chrono::steady_clock;

// ---- Velmora pair ----

struct VlmPair {
  // Handles from the C interface; a zero handle means that step failed or never ran. ok turns true
  // only once one sample has got from pub to sub.
  uint64_t a = 0, b = 0, type = 0, pub = 0, sub = 0, out = 0, in = 0;
  size_t bytes = 0;
  bool ok = false;

  // Resolves the type against the shared corpus, opens two contexts on the same topic (publisher
  // on a, subscriber on b) and allocates one message for sending and one for receiving. Any
  // failure before the delivery loop returns early with ok still false, and every benchmark then
  // skips.
  VlmPair(const char* type_ref, const char* topic, const Bytes& cdr) {
    std::string root = corpus();
    const char* roots[] = {root.c_str()};
    type = vlm_type_resolve(type_ref, roots, 1);
    if (!type) return;
    a = vlm_init(0);
    b = vlm_init(0);
    pub = vlm_publisher(a, topic, type, nullptr);
    sub = vlm_subscriber(b, topic, type, nullptr);
    out = vlm_msg_alloc(type);
    in = vlm_msg_alloc(type);
    auto ref = vlm::capi::lookup<vlm::capi::MessageObject>(out);
    // The given CDR bytes are decoded into out's memory, so each publish sends exactly this
    // content.
    if (!(*ref)->value.decode(cdr)) return;
    // The CDR size, used for the bytes counters and as the reserve size in BM_Encode_1MiB.
    bytes = cdr.size();
    // Wait until a sample gets through.
    auto end = Clock::now() + std::chrono::seconds(10);
    // Publishes again every 20 ms until a wait reports data, giving discovery up to 10 s to match
    // the two contexts.
    while (Clock::now() < end && !ok) {
      vlm_publish(pub, out);
      ok = vlm_wait(&sub, 1, 20) == 0;
    }
    // Drains whatever the warm-up publishes delivered, so the first timed take cannot pick up a
    // leftover sample.
    while (vlm_take(sub, in) == 1) {
    }
  }
  ~VlmPair() {
    vlm_msg_free(out);
    vlm_msg_free(in);
    vlm_shutdown(a);
    vlm_shutdown(b);
    vlm_type_free(type);
  }
  void publish() { vlm_publish(pub, out); }
  // True only when vlm_take returns 1, that is, when a sample was delivered into in.
  bool take() { return vlm_take(sub, in) == 1; }
};

// ---- raw Fast DDS pair ----

struct RawPair {
  fd::DomainParticipant *pa = nullptr, *pb = nullptr;
  fd::DataWriter* writer = nullptr;
  fd::DataReader* reader = nullptr;
  RawSample out, in;
  fd::SampleInfo info;
  bool ok = false;

  // Same shape as VlmPair, with two raw participants on the transport from raw_participant and the
  // library's default policies on both writer and reader.
  RawPair(const char* type_name, const char* topic, const Bytes& cdr) {
    pa = raw_participant();
    pb = raw_participant();
    // Each participant gets its own RawType under the same name; create_topic below can only name
    // a type that is already registered there.
    for (auto* p : {pa, pb}) p->register_type(fd::TypeSupport(new RawType(type_name)));
    auto* ta = pa->create_topic(topic, type_name, fd::TOPIC_QOS_DEFAULT);
    auto* tb = pb->create_topic(topic, type_name, fd::TOPIC_QOS_DEFAULT);
    fd::DataWriterQos wq = fd::DATAWRITER_QOS_DEFAULT;
    default_policies(wq);
    fd::DataReaderQos rq = fd::DATAREADER_QOS_DEFAULT;
    default_policies(rq);
    writer = pa->create_publisher(fd::PUBLISHER_QOS_DEFAULT)->create_datawriter(ta, wq);
    reader = pb->create_subscriber(fd::SUBSCRIBER_QOS_DEFAULT)->create_datareader(tb, rq);
    out.bytes = cdr;
    auto end = Clock::now() + std::chrono::seconds(10);
    // There is no wait call here, so each attempt sleeps 20 ms and then tries a take.
    while (Clock::now() < end && !ok) {
      publish();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ok = take();
    }
    // Drains the warm-up samples, as VlmPair does.
    while (take()) {
    }
  }
  ~RawPair() {
    for (auto* p : {pa, pb}) {
      p->delete_contained_entities();
      fd::DomainParticipantFactory::get_instance()->delete_participant(p);
    }
  }
  void publish() { writer->write(&out); }
  // A take can succeed without data (info.valid_data false), and that does not count as a
  // delivered sample.
  bool take() { return reader->take_next_sample(&in, &info) == ReturnCode_t::RETCODE_OK && info.valid_data; }
};

// ---- benchmarks ----

template <class Pair>
void run_latency(benchmark::State& state, Pair& p) {
  if (!p.ok) {
    state.SkipWithError("no delivery (run inside scripts/netns-run with the shared interfaces)");
    return;
  }
  // One publish, then spinning on take until that sample arrives, so an iteration is one
  // in-process delivery.
  for (auto _ : state) {
    p.publish();
    while (!p.take()) {
    }
  }
  // out_size comes from VlmBench or RawBench, so only those wrappers can be passed here.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.out_size()));
}

// The latency loop with a clock around each call: mean time inside publish, inside the take that
// delivers, and the number of empty takes before it (both pairs pay the same clock reads).
template <class Pair>
void run_breakdown(benchmark::State& state, Pair& p) {
  if (!p.ok) {
    state.SkipWithError("no delivery");
    return;
  }
  // Totals over all iterations, divided by the iteration count at the end.
  Clock::duration in_publish{}, in_take{};
  int64_t empty = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    p.publish();
    auto t1 = Clock::now();
    // Each take attempt is timed from its own t2, so only the take that delivers adds to in_take;
    // the empty ones are only counted.
    for (;;) {
      auto t2 = Clock::now();
      bool got = p.take();
      if (got) {
        in_take += Clock::now() - t2;
        break;
      }
      ++empty;
    }
    in_publish += t1 - t0;
  }
  // Mean per iteration in ns; for example 2,000,000 ns over 1,000 iterations gives 2,000. The max
  // with 1 avoids dividing by zero iterations.
  auto per = [&](Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) /
           static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  };
  state.counters["publish_ns"] = per(in_publish);
  state.counters["take_ns"] = per(in_take);
  state.counters["empty_takes"] = static_cast<double>(empty) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

template <class Pair>
void run_throughput(benchmark::State& state, Pair& p) {
  if (!p.ok) {
    state.SkipWithError("no delivery");
    return;
  }
  constexpr int kBatch = 8;  // below the keep-last depth of 10, so nothing is replaced
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) p.publish();
    // Spins until all 8 samples of the batch are taken, so an iteration covers delivery of the
    // whole batch.
    for (int got = 0; got < kBatch;)
      if (p.take()) ++got;
  }
  // Items are messages, so 100 iterations report 800 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch * static_cast<int64_t>(p.out_size()));
}

// Both wrappers give run_* the size of one message's CDR bytes.
struct VlmBench : VlmPair {
  using VlmPair::VlmPair;
  size_t out_size() const { return bytes; }
};
struct RawBench : RawPair {
  using RawPair::RawPair;
  size_t out_size() const { return out.bytes.size(); }
};

// Function-local statics: each pair is built on first use and then shared by its latency,
// throughput and breakdown benchmarks and by the 1 MiB codec benchmarks, so setup and discovery
// happen once per pair.
VlmBench& vlm_small() {
  static VlmBench p("std_msgs/msg/String", "/bench_small", small_cdr());
  return p;
}
VlmBench& vlm_large() {
  static VlmBench p("sensor_msgs/msg/Image", "/bench_large", image_cdr());
  return p;
}
RawBench& raw_small() {
  static RawBench p("std_msgs::msg::dds_::String_", "rt/raw_small", small_cdr());
  return p;
}
RawBench& raw_large() {
  static RawBench p("sensor_msgs::msg::dds_::Image_", "rt/raw_large", image_cdr());
  return p;
}

void BM_Latency_Velmora_64B(benchmark::State& s) { run_latency(s, vlm_small()); }
void BM_Latency_RawFastDds_64B(benchmark::State& s) { run_latency(s, raw_small()); }
void BM_Latency_Velmora_1MiB(benchmark::State& s) { run_latency(s, vlm_large()); }
void BM_Latency_RawFastDds_1MiB(benchmark::State& s) { run_latency(s, raw_large()); }
void BM_Throughput_Velmora_64B(benchmark::State& s) { run_throughput(s, vlm_small()); }
void BM_Throughput_RawFastDds_64B(benchmark::State& s) { run_throughput(s, raw_small()); }
void BM_Throughput_Velmora_1MiB(benchmark::State& s) { run_throughput(s, vlm_large()); }
void BM_Throughput_RawFastDds_1MiB(benchmark::State& s) { run_throughput(s, raw_large()); }

void BM_Breakdown_Velmora_64B(benchmark::State& s) { run_breakdown(s, vlm_small()); }
void BM_Breakdown_RawFastDds_64B(benchmark::State& s) { run_breakdown(s, raw_small()); }
void BM_Breakdown_Velmora_1MiB(benchmark::State& s) { run_breakdown(s, vlm_large()); }
void BM_Breakdown_RawFastDds_1MiB(benchmark::State& s) { run_breakdown(s, raw_large()); }

// Wall-clock time: the DDS threads take part, so rates per CPU second of this thread would flatter.
BENCHMARK(BM_Latency_Velmora_64B)->UseRealTime();
BENCHMARK(BM_Latency_RawFastDds_64B)->UseRealTime();
BENCHMARK(BM_Latency_Velmora_1MiB)->UseRealTime();
BENCHMARK(BM_Latency_RawFastDds_1MiB)->UseRealTime();
BENCHMARK(BM_Throughput_Velmora_64B)->UseRealTime();
BENCHMARK(BM_Throughput_RawFastDds_64B)->UseRealTime();
BENCHMARK(BM_Throughput_Velmora_1MiB)->UseRealTime();
BENCHMARK(BM_Throughput_RawFastDds_1MiB)->UseRealTime();
BENCHMARK(BM_Breakdown_Velmora_64B)->UseRealTime();
BENCHMARK(BM_Breakdown_RawFastDds_64B)->UseRealTime();
BENCHMARK(BM_Breakdown_Velmora_1MiB)->UseRealTime();
BENCHMARK(BM_Breakdown_RawFastDds_1MiB)->UseRealTime();

// Where Velmora's extra time goes for 1 MiB: encoding message memory and decoding into it.
void BM_Encode_1MiB(benchmark::State& state) {
  VlmBench& p = vlm_large();
  // Works directly on the memory of the large pair's out message, the one vlm_publish encodes.
  auto ref = vlm::capi::lookup<vlm::capi::MessageObject>(p.out);
  auto& m = (*ref)->value;
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    // The buffer is emptied and reserved again, then released by buf = {}, so each iteration pays
    // for a fresh 1 MiB allocation.
    buf.clear();
    buf.reserve(p.bytes);
    (void)m.type.encode_into(m.memory, buf);
    benchmark::DoNotOptimize(buf.data());
    buf = {};
  }
}
BENCHMARK(BM_Encode_1MiB);

// What vlm_publish does now: the exact size, then encoding into memory of that size.
void BM_EncodeTo_1MiB(benchmark::State& state) {
  VlmBench& p = vlm_large();
  auto ref = vlm::capi::lookup<vlm::capi::MessageObject>(p.out);
  auto& m = (*ref)->value;
  // Allocated once outside the loop; each iteration recomputes the size and encodes into the first
  // n bytes without allocating.
  std::vector<uint8_t> buf(m.type.encoded_size(m.memory));
  for (auto _ : state) {
    size_t n = m.type.encoded_size(m.memory);
    benchmark::DoNotOptimize(m.type.encode_to(m.memory, std::span(buf).first(n)));
  }
}
BENCHMARK(BM_EncodeTo_1MiB);

// Decodes the same Image bytes into the receive message again and again, reusing its memory.
void BM_Decode_1MiB(benchmark::State& state) {
  VlmBench& p = vlm_large();
  Bytes cdr = image_cdr();
  auto ref = vlm::capi::lookup<vlm::capi::MessageObject>(p.in);
  auto& m = (*ref)->value;
  for (auto _ : state) benchmark::DoNotOptimize(m.decode(cdr));
}
BENCHMARK(BM_Decode_1MiB);

// A plain 1 MiB copy, as a floor to set the encode and decode times against.
void BM_Memcpy_1MiB(benchmark::State& state) {
  Bytes a(1 << 20, 1), b(1 << 20);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_Memcpy_1MiB);

// From the moment another thread publishes to the return of a vlm_wait already blocked on the
// subscriber (the wait would otherwise poll every 1 ms).
void BM_WaitWakeup(benchmark::State& state) {
  VlmBench& p = vlm_small();
  if (!p.ok) {
    state.SkipWithError("no delivery");
    return;
  }
  for (auto _ : state) {
    // Set by the publishing thread just before it publishes; the main thread reads it after the
    // join.
    std::atomic<int64_t> sent{0};
    std::thread t([&] {
      // The delay lets the main thread reach vlm_wait and block before the publish happens.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      sent = Clock::now().time_since_epoch().count();
      p.publish();
    });
    // Returns 0 when the subscriber has data; anything else is treated as a timeout.
    int32_t r = vlm_wait(&p.sub, 1, 1000);
    auto woke = Clock::now().time_since_epoch().count();
    t.join();
    if (r != 0) {
      state.SkipWithError("wait timed out");
      break;
    }
    // Only the time from the publish stamp to the wake-up is reported, leaving out thread
    // start-up, the sleep and the join.
    state.SetIterationTime(static_cast<double>(woke - sent.load()) * 1e-9);
    // Takes the sample so the next iteration's wait blocks instead of returning at once.
    vlm_take(p.sub, p.in);
  }
}
// With manual time, the reported time is only what SetIterationTime recorded.
BENCHMARK(BM_WaitWakeup)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
