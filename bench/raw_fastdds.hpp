// What the benchmarks share for their raw Fast DDS anchors and payloads: a no-key type carrying
// complete CDR bytes, the library's default policies, a UDPv4-only participant, a listener that
// wakes a waiting thread, and the 64 B / 1 MiB messages.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/log/Log.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include "types/cdr.hpp"

namespace vlm::bench {

namespace fd = eprosima::fastdds::dds;
using Bytes = std::vector<uint8_t>;

inline std::string corpus() { return std::string(VLM_SHARED_DIR) + "/ros2-interfaces"; }

// 64 bytes: std_msgs/msg/String with 55 characters.
inline Bytes small_cdr() {
  vlm::cdr::Writer w;
  w.write_string(std::string(55, 'x'));
  return w.take();
}

// 1 MiB: sensor_msgs/msg/Image.
inline Bytes image_cdr() {
  vlm::cdr::Writer w(true, false, (1 << 20) + 128);
  w.write_i32(1);
  w.write_u32(2);
  w.write_string("camera");
  w.write_u32(1024);
  w.write_u32(1024);
  w.write_string("mono8");
  w.write_u8(0);
  w.write_u32(1024);
  Bytes data(1 << 20, 0x5a);
  w.write_u32(static_cast<uint32_t>(data.size()));
  w.write_bytes(data.data(), data.size());
  return w.take();
}

struct RawSample {
  Bytes bytes;  // complete CDR, header included
};

class RawType : public fd::TopicDataType {
 public:
  explicit RawType(const char* name) {
    setName(name);
    m_typeSize = 64;
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }
  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* p) override {
    const Bytes& b = static_cast<RawSample*>(data)->bytes;
    if (p->max_size < b.size()) return false;
    std::memcpy(p->data, b.data(), b.size());
    p->length = static_cast<uint32_t>(b.size());
    p->encapsulation = CDR_LE;
    return true;
  }
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* p, void* data) override {
    static_cast<RawSample*>(data)->bytes.assign(p->data, p->data + p->length);
    return true;
  }
  std::function<uint32_t()> getSerializedSizeProvider(void* data) override {
    auto n = static_cast<uint32_t>(static_cast<RawSample*>(data)->bytes.size());
    return [n] { return n; };
  }
  void* createData() override { return new RawSample(); }
  void deleteData(void* d) override { delete static_cast<RawSample*>(d); }
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
};

// The library's default reader and writer policies.
template <class Q>
void default_policies(Q& q) {
  q.reliability().kind = fd::RELIABLE_RELIABILITY_QOS;
  q.reliability().max_blocking_time.seconds = 0;
  q.reliability().max_blocking_time.fraction(0x19999999);
  q.durability().kind = fd::VOLATILE_DURABILITY_QOS;
  q.history().kind = fd::KEEP_LAST_HISTORY_QOS;
  q.history().depth = 10;
  q.resource_limits().max_samples = 10;
  q.resource_limits().max_instances = 1;
  q.resource_limits().max_samples_per_instance = 10;
}

inline uint32_t proc_number(const char* path) {
  unsigned long long v = 0;
  if (std::FILE* f = std::fopen(path, "r")) {
    if (std::fscanf(f, "%llu", &v) != 1) v = 0;
    std::fclose(f);
  }
  return static_cast<uint32_t>(std::min<unsigned long long>(v, UINT32_MAX));
}

// A participant on domain 0 over UDPv4 only, with the receive buffers Velmora asks for (up to the
// system's maximum, at most 8 MiB), so both sides of a comparison have the same transport.
inline fd::DomainParticipant* raw_participant() {
  fd::Log::ClearConsumers();
  auto* f = fd::DomainParticipantFactory::get_instance();
  fd::DomainParticipantQos q = f->get_default_participant_qos();
  q.transport().use_builtin_transports = false;
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  uint32_t rmax = proc_number("/proc/sys/net/core/rmem_max");
  if (rmax > proc_number("/proc/sys/net/core/rmem_default")) udp->receiveBufferSize = std::min(rmax, 8u << 20);
  q.transport().user_transports.push_back(udp);
  return f->create_participant(0, q);
}

// Wakes a waiting thread from the reader's listener.
struct RawWake : fd::DataReaderListener {
  std::mutex mu;
  std::condition_variable cv;
  bool data = false;
  void on_data_available(fd::DataReader*) override {
    std::lock_guard lock(mu);
    data = true;
    cv.notify_one();
  }
  // True when data came before `until`.
  bool wait(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu);
    bool got = cv.wait_until(lock, until, [&] { return data; });
    data = false;
    return got;
  }
};

}  // namespace vlm::bench
