// Fixed codecs through the exported functions: serialize then deserialize (and fini) of a TFMessage
// with 50 transforms and of an Imu.
#include <benchmark/benchmark.h>

#include <string>

#include "msgs/codec.hpp"
#include "velmora/msgs.h"

namespace {

using namespace vlm::msgs;

tf2_msgs::TFMessage make_tf(size_t n) {
  tf2_msgs::TFMessage m;
  seq_alloc(m->transforms, n);
  size_t i = 0;
  for (auto& t : items(m->transforms)) {
    t.header.stamp = {1700000000, static_cast<uint32_t>(i)};
    assign(t.header.frame_id, "odom");
    assign(t.child_frame_id, "link_" + std::to_string(i));
    t.transform.translation = {0.1 * double(i), 0.2, 0.3};
    t.transform.rotation = {0.0, 0.0, 0.0, 1.0};
    ++i;
  }
  return m;
}

sensor_msgs::Imu make_imu() {
  sensor_msgs::Imu m;
  m->header.stamp = {1700000000, 5};
  assign(m->header.frame_id, "imu_link");
  m->orientation = {0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) {
    m->orientation_covariance[i] = 0.01 * i;
    m->angular_velocity_covariance[i] = 0.02 * i;
    m->linear_acceleration_covariance[i] = 0.03 * i;
  }
  m->angular_velocity = {0.1, 0.2, 0.3};
  m->linear_acceleration = {0.0, 0.0, 9.81};
  return m;
}

void BM_TfMessage50_RoundTrip(benchmark::State& state) {
  auto m = make_tf(50);
  tf2_msgs__TFMessage out{};
  size_t bytes = 0;
  for (auto _ : state) {
    velmora_buf b = velmora_tf2_msgs__TFMessage_serialize(m.get(), 0);
    int32_t rc = velmora_tf2_msgs__TFMessage_deserialize(b.data, b.len, &out);
    benchmark::DoNotOptimize(rc);
    bytes = b.len;
    velmora_tf2_msgs__TFMessage_fini(&out);
    velmora_buf_free(b);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TfMessage50_RoundTrip);

void BM_TfMessage50_Serialize(benchmark::State& state) {
  auto m = make_tf(50);
  for (auto _ : state) {
    velmora_buf b = velmora_tf2_msgs__TFMessage_serialize(m.get(), 0);
    benchmark::DoNotOptimize(b.data);
    velmora_buf_free(b);
  }
}
BENCHMARK(BM_TfMessage50_Serialize);

void BM_Imu_RoundTrip(benchmark::State& state) {
  auto m = make_imu();
  sensor_msgs__Imu out{};
  size_t bytes = 0;
  for (auto _ : state) {
    velmora_buf b = velmora_sensor_msgs__Imu_serialize(m.get(), 0);
    int32_t rc = velmora_sensor_msgs__Imu_deserialize(b.data, b.len, &out);
    benchmark::DoNotOptimize(rc);
    bytes = b.len;
    velmora_sensor_msgs__Imu_fini(&out);
    velmora_buf_free(b);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Imu_RoundTrip);

}  // namespace
