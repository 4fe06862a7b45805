// Large samples over UDP between two participants: delivery rate and throughput for 64 KiB, 1 MiB
// and 4 MiB (and 64-byte images as the small-message baseline), best effort and reliable. Velmora
// (through the C interface; best-effort fragments paced at 64 KiB/ms) beside
// raw Fast DDS 2.9 with its defaults and raw Fast DDS tuned the closest way Fast DDS offers itself
// (receive buffers up to the system's maximum; best-effort writers asynchronous through a 64 KiB/ms
// flow controller). Fast DDS's in-process shortcut is switched off, so every sample crosses the
// loopback interface as between processes. Each iteration publishes one sample and waits up to
// 200 ms for it; a sample not there by then counts as lost. Run inside scripts/netns-run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/log/Log.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/rtps/flowcontrol/FlowControllerDescriptor.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include "capi/type_objects.hpp"
#include "raw_fastdds.hpp"
#include "types/cdr.hpp"
#include "velmora/velmora.h"

namespace {

namespace fd = eprosima::fastdds::dds;
using vlm::bench::Bytes;
using vlm::bench::RawSample;
using vlm::bench::RawType;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::milliseconds(200);

std::string corpus() { return std::string(VLM_SHARED_DIR) + "/ros2-interfaces"; }

// sensor_msgs/msg/Image with `size` data bytes.
Bytes image_cdr(size_t size) {
  vlm::cdr::Writer w(true, false, size + 128);
  w.write_i32(1);
  w.write_u32(2);
  w.write_string("camera");
  w.write_u32(static_cast<uint32_t>(size / 1024));
  w.write_u32(1024);
  w.write_string("mono8");
  w.write_u8(0);
  w.write_u32(1024);
  Bytes data(size, 0x5a);
  w.write_u32(static_cast<uint32_t>(data.size()));
  w.write_bytes(data.data(), data.size());
  return w.take();
}

// Every participant of this process, Velmora's included, talks over UDP.
void udp_only() {
  static bool done = [] {
    fd::Log::ClearConsumers();
    fd::DomainParticipantFactory::get_instance()->load_profiles();
    using Xml = eprosima::fastrtps::xmlparser::XMLProfileManager;
    auto settings = Xml::library_settings();
    settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
    Xml::library_settings(settings);
    return true;
  }();
  (void)done;
}

// ---- pairs: publish one sample, take it ----

struct VlmPair {
  uint64_t a = 0, b = 0, type = 0, pub = 0, sub = 0, out = 0, in = 0;
  bool ok = false;

  VlmPair(bool reliable, const std::string& topic, const Bytes& cdr) {
    udp_only();
    std::string root = corpus();
    const char* roots[] = {root.c_str()};
    type = vlm_type_resolve("sensor_msgs/msg/Image", roots, 1);
    if (!type) return;
    a = vlm_init(0);
    b = vlm_init(0);
    VlmQos qos = vlm_qos_preset(reliable ? "default" : "sensor_data");
    pub = vlm_publisher(a, topic.c_str(), type, &qos);
    sub = vlm_subscriber(b, topic.c_str(), type, &qos);
    out = vlm_msg_alloc(type);
    in = vlm_msg_alloc(type);
    auto ref = vlm::capi::lookup<vlm::capi::MessageObject>(out);
    if (!ref || !(*ref)->value.decode(cdr)) return;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && !ok) {
      vlm_publish(pub, out);
      ok = vlm_wait(&sub, 1, 50) == 0 && vlm_take(sub, in) == 1;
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
  bool wait_take(Clock::time_point until) {
    for (;;) {
      if (vlm_take(sub, in) == 1) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      vlm_wait(&sub, 1, static_cast<int32_t>(std::min<long long>(left, 10)));
    }
  }
};

struct RawPair {
  fd::DomainParticipant *pa = nullptr, *pb = nullptr;
  fd::DataWriter* writer = nullptr;
  fd::DataReader* reader = nullptr;
  RawSample out, in;
  fd::SampleInfo info;
  bool ok = false;

  // `tuned`: Velmora's receive buffers and, for best effort, Fast DDS's own paced asynchronous writer.
  static fd::DomainParticipant* participant(bool tuned) {
    auto* f = fd::DomainParticipantFactory::get_instance();
    fd::DomainParticipantQos q = f->get_default_participant_qos();
    q.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    if (tuned) {
      uint32_t rmax = vlm::bench::proc_number("/proc/sys/net/core/rmem_max");
      if (rmax > vlm::bench::proc_number("/proc/sys/net/core/rmem_default")) udp->receiveBufferSize = std::min(rmax, 8u << 20);
      auto fc = std::make_shared<eprosima::fastdds::rtps::FlowControllerDescriptor>();
      fc->name = "paced";
      fc->scheduler = eprosima::fastdds::rtps::FlowControllerSchedulerPolicy::ROUND_ROBIN;
      fc->max_bytes_per_period = 64 << 10;
      fc->period_ms = 1;
      q.flow_controllers().push_back(fc);
    }
    q.transport().user_transports.push_back(udp);
    return f->create_participant(0, q);
  }

  template <class Q>
  static void policies(Q& q, bool reliable) {
    q.reliability().kind = reliable ? fd::RELIABLE_RELIABILITY_QOS : fd::BEST_EFFORT_RELIABILITY_QOS;
    q.durability().kind = fd::VOLATILE_DURABILITY_QOS;
    q.history().kind = fd::KEEP_LAST_HISTORY_QOS;
    q.history().depth = reliable ? 10 : 5;
  }

  RawPair(bool reliable, bool tuned, const std::string& topic, const Bytes& cdr) {
    udp_only();
    pa = participant(tuned);
    pb = participant(tuned);
    const char* type_name = "sensor_msgs::msg::dds_::Image_";
    for (auto* p : {pa, pb}) p->register_type(fd::TypeSupport(new RawType(type_name)));
    auto* ta = pa->create_topic(topic, type_name, fd::TOPIC_QOS_DEFAULT);
    auto* tb = pb->create_topic(topic, type_name, fd::TOPIC_QOS_DEFAULT);
    fd::DataWriterQos wq = fd::DATAWRITER_QOS_DEFAULT;
    policies(wq, reliable);
    if (tuned && !reliable) {
      wq.publish_mode().kind = fd::ASYNCHRONOUS_PUBLISH_MODE;
      wq.publish_mode().flow_controller_name = "paced";
    }
    fd::DataReaderQos rq = fd::DATAREADER_QOS_DEFAULT;
    policies(rq, reliable);
    writer = pa->create_publisher(fd::PUBLISHER_QOS_DEFAULT)->create_datawriter(ta, wq);
    reader = pb->create_subscriber(fd::SUBSCRIBER_QOS_DEFAULT)->create_datareader(tb, rq);
    if (!writer || !reader) return;
    out.bytes = cdr;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && !ok) {
      publish();
      ok = wait_take(Clock::now() + std::chrono::milliseconds(50));
    }
  }
  ~RawPair() {
    for (auto* p : {pa, pb}) {
      p->delete_contained_entities();
      fd::DomainParticipantFactory::get_instance()->delete_participant(p);
    }
  }
  void publish() { writer->write(&out); }
  bool wait_take(Clock::time_point until) {
    for (;;) {
      if (reader->take_next_sample(&in, &info) == ReturnCode_t::RETCODE_OK && info.valid_data) return true;
      if (Clock::now() >= until) return false;
      reader->wait_for_unread_message(eprosima::fastrtps::Duration_t(0, 10000000));
    }
  }
};

// One sample per iteration, the next one after the previous arrived or was given up.
template <class Pair>
void run(benchmark::State& state, Pair& p, size_t bytes) {
  if (!p.ok) {
    state.SkipWithError("no delivery (run inside scripts/netns-run with the shared interfaces)");
    return;
  }
  int64_t delivered = 0;
  for (auto _ : state) {
    p.publish();
    if (p.wait_take(Clock::now() + kWait)) ++delivered;
  }
  const auto n = std::max<int64_t>(state.iterations(), 1);
  state.counters["delivery_rate"] = static_cast<double>(delivered) / static_cast<double>(n);
  state.counters["delivered_bytes_per_s"] =
      benchmark::Counter(static_cast<double>(delivered) * static_cast<double>(bytes), benchmark::Counter::kIsRate);
}

enum Impl { velmora, raw_default, raw_tuned };

void BM_Large(benchmark::State& state) {
  const auto bytes = static_cast<size_t>(state.range(0));
  const bool reliable = state.range(1) != 0;
  const auto impl = static_cast<Impl>(state.range(2));
  const Bytes cdr = image_cdr(bytes);
  const std::string topic = "/large_" + std::to_string(state.range(0)) + "_" + std::to_string(state.range(1)) +
                            "_" + std::to_string(state.range(2));
  if (impl == velmora) {
    VlmPair p(reliable, topic, cdr);
    run(state, p, cdr.size());
  } else {
    RawPair p(reliable, impl == raw_tuned, "rt" + topic, cdr);
    run(state, p, cdr.size());
  }
  state.SetLabel(std::string(reliable ? "reliable " : "best_effort ") +
                 (impl == velmora ? "velmora" : impl == raw_default ? "raw_fastdds_defaults" : "raw_fastdds_tuned"));
}

void args(benchmark::internal::Benchmark* b) {
  for (int64_t size : {64, 64 << 10, 1 << 20, 4 << 20})
    for (int64_t reliable : {0, 1})
      for (int64_t impl : {velmora, raw_default, raw_tuned}) b->Args({size, reliable, impl});
}

// Wall-clock time (DDS threads do the sending); a fixed count keeps the run short.
BENCHMARK(BM_Large)->Apply(args)->ArgNames({"bytes", "reliable", "impl"})->Iterations(40)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
