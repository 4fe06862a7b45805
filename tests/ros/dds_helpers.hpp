// Helpers of the DDS tests of the C interface: waiting, run-time types from the shared ROS 2
// interface corpus, and messages filled from CDR bytes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capi/type_objects.hpp"
#include "common/eventually.hpp"
#include "types/cdr.hpp"
#include "velmora/velmora.h"

namespace vlm::test_dds {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

using vlm::test::eventually;

inline std::string corpus() { return std::string(VLM_SHARED_DIR) + "/ros2-interfaces"; }
inline bool have_corpus() { return std::filesystem::exists(corpus() + "/share/std_msgs/msg/String.msg"); }

#define VLM_REQUIRE_CORPUS()                                                                         \
  if (!::vlm::test_dds::have_corpus())                                                               \
  GTEST_SKIP() << "ROS 2 interface corpus not found at " << ::vlm::test_dds::corpus()

inline uint64_t resolve(const char* ref) {
  std::string root = corpus();
  const char* roots[] = {root.c_str()};
  uint64_t t = vlm_type_resolve(ref, roots, 1);
  EXPECT_NE(t, 0u) << ref << ": " << vlm_last_error();
  return t;
}

// A new message of the type holding the decoded CDR bytes.
inline uint64_t message_from(uint64_t type, const Bytes& cdr) {
  uint64_t m = vlm_msg_alloc(type);
  auto ref = capi::lookup<capi::MessageObject>(m);
  std::lock_guard lock((*ref)->mu);
  auto r = (*ref)->value.decode(cdr);
  EXPECT_TRUE(r) << r.error().text();
  return m;
}

// The message's memory encoded again.
inline Bytes encoded(uint64_t msg) {
  auto ref = capi::lookup<capi::MessageObject>(msg);
  if (!ref) return {};
  std::lock_guard lock((*ref)->mu);
  return *(*ref)->value.type.encode((*ref)->value.memory);
}

inline Bytes twist_cdr(double x) {
  cdr::Writer w;
  for (double v : {x, 2.0, 3.0, -1.0, -2.0, x * 10}) w.write_f64(v);
  return w.take();
}

inline void header(cdr::Writer& w, int32_t sec, const std::string& frame) {
  w.write_i32(sec);
  w.write_u32(7);
  w.write_string(frame);
}

// diagnostic_msgs/msg/DiagnosticArray: strings and a sequence of messages holding sequences.
inline Bytes diagnostics_cdr(int n) {
  cdr::Writer w;
  header(w, 12, "base_link");
  w.write_u32(static_cast<uint32_t>(n));
  for (int i = 0; i < n; ++i) {
    w.write_u8(static_cast<uint8_t>(i));
    w.write_string("status " + std::to_string(i));
    w.write_string("all fine \xc3\xa9");
    w.write_string("");
    w.write_u32(static_cast<uint32_t>(i));
    for (int k = 0; k < i; ++k) {
      w.write_string("key" + std::to_string(k));
      w.write_string(std::string(static_cast<size_t>(k), 'v'));
    }
  }
  return w.take();
}

// sensor_msgs/msg/Image with `size` data bytes.
inline Bytes image_cdr(size_t size, uint8_t seed) {
  cdr::Writer w(true, false, size + 128);
  header(w, 99, "camera");
  w.write_u32(static_cast<uint32_t>(size / 1024));
  w.write_u32(1024);
  w.write_string("mono8");
  w.write_u8(0);
  w.write_u32(1024);
  w.write_u32(static_cast<uint32_t>(size));
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + seed);
  w.write_bytes(data.data(), data.size());
  return w.take();
}

// Two contexts on domain 0 in this process (skipped without the interface corpus).
struct TwoContexts : ::testing::Test {
  void SetUp() override {
    VLM_REQUIRE_CORPUS();
    a = vlm_init(0);
    b = vlm_init(0);
    ASSERT_NE(a, 0u) << vlm_last_error();
    ASSERT_NE(b, 0u);
  }
  void TearDown() override {
    vlm_shutdown(a);
    vlm_shutdown(b);
  }
  uint64_t a = 0, b = 0;
};

// std_msgs/msg/String.
inline Bytes string_cdr(const std::string& s) {
  cdr::Writer w;
  w.write_string(s);
  return w.take();
}

}  // namespace vlm::test_dds
