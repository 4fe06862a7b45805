// A raw Fast DDS type for the benchmarks: samples are complete CDR messages (header included),
// copied in and out as they are.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <fastdds/dds/topic/TopicDataType.hpp>

namespace vlm::bench {

using Bytes = std::vector<uint8_t>;

struct RawSample {
  Bytes bytes;
};

class RawType : public eprosima::fastdds::dds::TopicDataType {
 public:
  explicit RawType(const char* name) {
    setName(name);
    m_typeSize = 64;
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }
  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* p) override {
    const Bytes& b = static_cast<RawSample*>(data)->bytes;  // complete CDR with header
    if (p->max_size < b.size()) return false;
    std::memcpy(p->data, b.data(), b.size());
    p->length = static_cast<uint32_t>(b.size());
    p->encapsulation = CDR_LE;
    return true;
  }
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* p, void* data) override {
    Bytes& b = static_cast<RawSample*>(data)->bytes;
    b.assign(p->data, p->data + p->length);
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

}  // namespace vlm::bench
