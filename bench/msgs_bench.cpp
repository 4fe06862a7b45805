// Fixed codecs through the exported functions, the run-time codec, and fastddsgen-generated code (when
// the build could generate it) on the same messages: Imu, TFMessage with 50 transforms and
// PointCloud2 with 1 MiB of data. Every side of a pair encodes the same bytes and decodes them, into
// the same message again and again or (fixed codecs, *_fresh anchors) into a new one each time; run
// with --benchmark_enable_random_interleaving=true and repetitions to interleave the sides
// (scripts/bench.sh does).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixed_iterations.hpp"
#include "msgs/codec.hpp"
#include "types/dynamic.hpp"
#include "types/loaders.hpp"
#include "velmora/msgs.h"

#ifdef VLM_HAVE_FASTDDSGEN
#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>

#include "Imu.h"
#include "PointCloud2.h"
#include "TFMessage.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace vlm::msgs;

vlm::msgs::tf2_msgs::TFMessage make_tf(size_t n) {
  vlm::msgs::tf2_msgs::TFMessage m;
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

vlm::msgs::sensor_msgs::Imu make_imu() {
  vlm::msgs::sensor_msgs::Imu m;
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

// ---- The three codecs side by side ----

enum Which { kImu, kTf50, kCloud };
const char* const kNames[] = {"Imu", "TFMessage50", "PointCloud2_1MiB"};
const char* const kRefs[] = {"sensor_msgs/msg/Imu", "tf2_msgs/msg/TFMessage", "sensor_msgs/msg/PointCloud2"};

// The CDR bytes of each message (the fixed codec's for Imu and TFMessage; PointCloud2 is not one of
// the fixed types and comes from the run-time codec).
std::vector<uint8_t> sample_bytes(Which w) {
  if (w == kImu) return encode(*make_imu());
  if (w == kTf50) return encode(*make_tf(50));
  std::vector<fs::path> roots{fs::path(VLM_SHARED_DIR) / "ros2-interfaces"};
  auto t = vlm::workspace::load_message_ref(roots, kRefs[kCloud]);
  if (!t) return {};
  void* p = t->alloc_zeroed();
  (void)t->init_default(p);
  auto* base = static_cast<uint8_t*>(p);
  auto at = [&](const char* f) { return base + *t->field_offset(f); };
  constexpr size_t kBytes = size_t{1} << 20;
  std::vector<uint8_t> data(kBytes);
  for (size_t i = 0; i < kBytes; ++i) data[i] = static_cast<uint8_t>(i * 31);
  vlm::assign_string(reinterpret_cast<vlm::RosText*>(at("header") + 8), "lidar", 5);
  vlm::assign_prim_sequence(reinterpret_cast<vlm::RosSeq*>(at("data")), 1, 1, data.data(), kBytes);
  *reinterpret_cast<uint32_t*>(at("width")) = kBytes / 16;
  *reinterpret_cast<uint32_t*>(at("height")) = 1;
  *reinterpret_cast<uint32_t*>(at("point_step")) = 16;
  *reinterpret_cast<uint32_t*>(at("row_step")) = kBytes;
  auto bytes = *t->encode(p);
  t->fini(p);
  vlm::DynamicType::dealloc(p);
  return bytes;
}

// A run-time message of the type holding the bytes.
struct Dynamic {
  vlm::DynamicType t;
  void* p = nullptr;
  explicit Dynamic(Which w) {
    std::vector<fs::path> roots{fs::path(VLM_SHARED_DIR) / "ros2-interfaces"};
    auto r = vlm::workspace::load_message_ref(roots, kRefs[w]);
    if (!r) return;
    t = std::move(*r);
    p = t.alloc_zeroed();
  }
  ~Dynamic() {
    if (!p) return;
    t.fini(p);
    vlm::DynamicType::dealloc(p);
  }
};

bool have_corpus() { return fs::is_directory(fs::path(VLM_SHARED_DIR) / "ros2-interfaces"); }

// Run-time codec: the exact size, then one write into a reused buffer (as a publish does).
void BM_Encode_Runtime(benchmark::State& state, Which w) {
  if (!have_corpus()) return state.SkipWithError("ros2-interfaces corpus not found");
  auto bytes = sample_bytes(w);
  Dynamic d(w);
  if (!d.p || !d.t.decode(d.p, bytes)) return state.SkipWithError("decode failed");
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.resize(d.t.encoded_size(d.p));
    (void)d.t.encode_to(d.p, out);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != bytes) state.SkipWithError("bytes differ");
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Run-time codec: decoding into the same message again and again (as taking into one message does);
// fresh: finalising it first each time, so that every buffer is new.
void BM_Decode_Runtime(benchmark::State& state, Which w, bool fresh) {
  if (!have_corpus()) return state.SkipWithError("ros2-interfaces corpus not found");
  auto bytes = sample_bytes(w);
  Dynamic d(w);
  if (!d.p) return state.SkipWithError("type not loaded");
  for (auto _ : state) {
    if (fresh) d.t.fini(d.p);
    if (!d.t.decode(d.p, bytes)) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(d.p);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Fixed codecs through the exported functions: serialize (a new buffer each time) and free;
// deserialize and fini.
template <class T, velmora_buf (*Ser)(const T*, uint8_t), int32_t (*De)(const uint8_t*, size_t, T*),
          void (*Fini)(T*)>
void BM_Encode_Fixed(benchmark::State& state, Which w) {
  auto bytes = sample_bytes(w);
  T m{};
  if (De(bytes.data(), bytes.size(), &m) != 0) return state.SkipWithError("deserialize failed");
  bool same = true;
  for (auto _ : state) {
    velmora_buf b = Ser(&m, 0);
    benchmark::DoNotOptimize(b.data);
    same = same && b.len == bytes.size();
    velmora_buf_free(b);
  }
  velmora_buf b = Ser(&m, 0);
  if (!same || b.len != bytes.size() || std::memcmp(b.data, bytes.data(), b.len) != 0) state.SkipWithError("bytes differ");
  velmora_buf_free(b);
  Fini(&m);
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

template <class T, velmora_buf (*Ser)(const T*, uint8_t), int32_t (*De)(const uint8_t*, size_t, T*),
          void (*Fini)(T*)>
void BM_Decode_Fixed(benchmark::State& state, Which w) {
  auto bytes = sample_bytes(w);
  T m{};
  for (auto _ : state) {
    if (De(bytes.data(), bytes.size(), &m) != 0) return state.SkipWithError("deserialize failed");
    benchmark::DoNotOptimize(&m);
    Fini(&m);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

#ifdef VLM_HAVE_FASTDDSGEN
// fastddsgen-generated code as a Fast DDS type support drives it: the exact size, then one
// serialization with its header; decoding into the same object again and again.
template <class G>
size_t fastddsgen_encode(const G& m, char* buf, size_t cap) {
  eprosima::fastcdr::FastBuffer fb(buf, cap);
  eprosima::fastcdr::Cdr ser(fb, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN, eprosima::fastcdr::Cdr::DDS_CDR);
  ser.serialize_encapsulation();
  m.serialize(ser);
  return ser.getSerializedDataLength();
}

template <class G>
void fastddsgen_decode(std::vector<uint8_t>& bytes, G& m) {
  eprosima::fastcdr::FastBuffer fb(reinterpret_cast<char*>(bytes.data()), bytes.size());
  eprosima::fastcdr::Cdr de(fb, eprosima::fastcdr::Cdr::DEFAULT_ENDIAN, eprosima::fastcdr::Cdr::DDS_CDR);
  de.read_encapsulation();
  m.deserialize(de);
}

// fresh: a new buffer per message (as the fixed codecs' serialize returns one); otherwise one reused buffer.
template <class G>
void BM_Encode_Fastddsgen(benchmark::State& state, Which w, bool fresh) {
  if (w == kCloud && !have_corpus()) return state.SkipWithError("ros2-interfaces corpus not found");
  auto bytes = sample_bytes(w);
  G m;
  fastddsgen_decode(bytes, m);
  std::vector<char> out;
  size_t n = 0;
  for (auto _ : state) {
    size_t size = G::getCdrSerializedSize(m) + 4;
    if (fresh) {
      auto* buf = static_cast<char*>(std::malloc(size));
      n = fastddsgen_encode(m, buf, size);
      benchmark::DoNotOptimize(buf);
      std::free(buf);
    } else {
      out.resize(size);
      n = fastddsgen_encode(m, out.data(), out.size());
      benchmark::DoNotOptimize(out.data());
    }
  }
  if (n != bytes.size()) state.SkipWithError("sizes differ");
  if (!fresh && std::memcmp(out.data(), bytes.data(), n) != 0) state.SkipWithError("bytes differ");
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Decoding into the same object again and again (its strings and vectors reused); fresh: a new
// object each time, constructed, decoded into and destroyed (as deserialize then fini does).
template <class G>
void BM_Decode_Fastddsgen(benchmark::State& state, Which w, bool fresh) {
  if (w == kCloud && !have_corpus()) return state.SkipWithError("ros2-interfaces corpus not found");
  auto bytes = sample_bytes(w);
  G m;
  for (auto _ : state) {
    if (fresh) {
      G f;
      fastddsgen_decode(bytes, f);
      benchmark::DoNotOptimize(&f);
    } else {
      fastddsgen_decode(bytes, m);
      benchmark::DoNotOptimize(&m);
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
#endif

using Fn = std::function<void(benchmark::State&)>;

void add(const std::string& name, Fn fn) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), std::move(fn));
  fixed_iterations(b);
  if (name.find("PointCloud2") != std::string::npos) b->Unit(benchmark::kMicrosecond);
}

#ifdef VLM_HAVE_FASTDDSGEN
// A benchmark running f with the fastddsgen class of the message as its template argument.
template <class F>
Fn with_fastddsgen_type(Which w, F f) {
  switch (w) {
    case kImu: return [f](benchmark::State& s) { f.template operator()<::sensor_msgs::msg::Imu>(s); };
    case kTf50: return [f](benchmark::State& s) { f.template operator()<::tf2_msgs::msg::TFMessage>(s); };
    default: return [f](benchmark::State& s) { f.template operator()<::sensor_msgs::msg::PointCloud2>(s); };
  }
}
#endif

const bool registered = [] {
  using Imu = sensor_msgs__Imu;
  using Tf = tf2_msgs__TFMessage;
  for (Which w : {kImu, kTf50, kCloud}) {
    std::string m = kNames[w];
    add("Encode/" + m + "/runtime", [w](benchmark::State& s) { BM_Encode_Runtime(s, w); });
    add("Decode/" + m + "/runtime", [w](benchmark::State& s) { BM_Decode_Runtime(s, w, false); });
    add("Decode/" + m + "/runtime_fresh", [w](benchmark::State& s) { BM_Decode_Runtime(s, w, true); });
#ifdef VLM_HAVE_FASTDDSGEN
    auto encode = [w](bool fresh) {
      return with_fastddsgen_type(w, [w, fresh]<class G>(benchmark::State& s) { BM_Encode_Fastddsgen<G>(s, w, fresh); });
    };
    auto decode = [w](bool fresh) {
      return with_fastddsgen_type(w, [w, fresh]<class G>(benchmark::State& s) { BM_Decode_Fastddsgen<G>(s, w, fresh); });
    };
    add("Encode/" + m + "/fastddsgen", encode(false));
    if (w != kCloud) add("Serialize/" + m + "/fastddsgen", encode(true));
    add("Decode/" + m + "/fastddsgen", decode(false));
    if (w != kCloud) add("Deserialize/" + m + "/fastddsgen_fresh", decode(true));
#endif
  }
  add("Serialize/Imu/fixed", [](benchmark::State& s) {
    BM_Encode_Fixed<Imu, velmora_sensor_msgs__Imu_serialize, velmora_sensor_msgs__Imu_deserialize, velmora_sensor_msgs__Imu_fini>(s, kImu);
  });
  add("Deserialize/Imu/fixed", [](benchmark::State& s) {
    BM_Decode_Fixed<Imu, velmora_sensor_msgs__Imu_serialize, velmora_sensor_msgs__Imu_deserialize, velmora_sensor_msgs__Imu_fini>(s, kImu);
  });
  add("Serialize/TFMessage50/fixed", [](benchmark::State& s) {
    BM_Encode_Fixed<Tf, velmora_tf2_msgs__TFMessage_serialize, velmora_tf2_msgs__TFMessage_deserialize, velmora_tf2_msgs__TFMessage_fini>(s, kTf50);
  });
  add("Deserialize/TFMessage50/fixed", [](benchmark::State& s) {
    BM_Decode_Fixed<Tf, velmora_tf2_msgs__TFMessage_serialize, velmora_tf2_msgs__TFMessage_deserialize, velmora_tf2_msgs__TFMessage_fini>(s, kTf50);
  });
  return true;
}();

}  // namespace
