// Dynamic types: resolving from roots, CDR encode/decode and JSON out and in of Imu, TFMessage
// (50 transforms) and PointCloud2 (1 MiB of data), with a plain 1 MiB memcpy for comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "types/dynamic.hpp"
#include "types/loaders.hpp"
#include "types/message_json.hpp"

#include "fixed_iterations.hpp"

namespace {

namespace fs = std::filesystem;
using vlm::DynamicType;
using vlm::MsgId;

// The ROS 2 interface corpus under the shared directory. Every benchmark here skips when it is
// absent.
std::vector<fs::path> roots() { return {fs::path(VLM_SHARED_DIR) / "ros2-interfaces"}; }

bool have_corpus() { return fs::is_directory(roots()[0]); }

// Resolves a reference against roots(), discarding the error text on failure.
std::optional<DynamicType> resolve(const char* ref) {
  auto t = vlm::workspace::load_message_ref(roots(), ref);
  if (!t) return std::nullopt;
  return std::move(*t);
}

// Finds a field's byte offset by name in the layout of message id. Aborts if no field matches, so
// a renamed field stops the run rather than writing at a wrong place.
size_t offset(const DynamicType& t, const MsgId& id, std::string_view field) {
  for (const auto& f : t.message_layout(id)->fields)
    if (f.name == field) return f.offset;
  std::abort();
}

// Calls load_message_ref afresh on every iteration and reports the error text if resolution fails.
void BM_Resolve(benchmark::State& state, const char* ref) {
  if (!have_corpus()) return state.SkipWithError("ros2-interfaces corpus not found");
  auto r = roots();
  for (auto _ : state) {
    auto t = vlm::workspace::load_message_ref(r, ref);
    if (!t) return state.SkipWithError(t.error().text().c_str());
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK_CAPTURE(BM_Resolve, PointCloud2, "sensor_msgs/msg/PointCloud2")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Resolve, MarkerArray, "visualization_msgs/msg/MarkerArray")->Unit(benchmark::kMicrosecond);

// A message of the type with contents, released at the end.
struct Sample {
  // Owns the type; p holds one zeroed instance built from it.
  DynamicType t;
  uint8_t* p;
  // Initialises the zeroed memory with defaults; the returned status is ignored.
  explicit Sample(DynamicType type) : t(std::move(type)), p(static_cast<uint8_t*>(t.alloc_zeroed())) {
    (void)t.init_default(p);
  }
  // Releases the contents with fini before freeing the memory itself.
  ~Sample() {
    t.fini(p);
    DynamicType::dealloc(p);
  }
};

std::unique_ptr<Sample> imu() {
  auto t = resolve("sensor_msgs/msg/Imu");
  if (!t) return nullptr;
  auto s = std::make_unique<Sample>(std::move(*t));
  // Writes "imu_link" into the RosText at byte 8 of the message.
  vlm::assign_string(reinterpret_cast<vlm::RosText*>(s->p + 8), "imu_link", 8);
  // Fills every 8-byte slot from byte 32 to the end of the message with 0, 0.25, 0.5 and so on.
  for (size_t i = 0; i < (s->t.size() - 32) / 8; ++i) reinterpret_cast<double*>(s->p + 32)[i] = 0.25 * i;
  return s;
}

std::unique_ptr<Sample> tf_message(size_t n) {
  auto t = resolve("tf2_msgs/msg/TFMessage");
  if (!t) return nullptr;
  auto s = std::make_unique<Sample>(std::move(*t));
  MsgId ts{"geometry_msgs", "TransformStamped"};
  const auto* tl = s->t.message_layout(ts);
  // One zeroed array of n TransformStamped instances, tl->size bytes each, each then initialised
  // in place.
  auto* buf = static_cast<uint8_t*>(std::calloc(n, tl->size));
  for (size_t i = 0; i < n; ++i) {
    uint8_t* e = buf + i * tl->size;
    (void)s->t.init_message(ts, e);
    std::string frame = "frame_" + std::to_string(i);
    std::string child = "child_" + std::to_string(i);
    // frame_i goes at byte 8 inside the header field; child_frame_id gets child_i on the next
    // line.
    vlm::assign_string(reinterpret_cast<vlm::RosText*>(e + offset(s->t, ts, "header") + 8), frame.data(), frame.size());
    vlm::assign_string(reinterpret_cast<vlm::RosText*>(e + offset(s->t, ts, "child_frame_id")), child.data(), child.size());
    auto* tr = reinterpret_cast<double*>(e + offset(s->t, ts, "transform"));
    // Seven doubles starting at the transform field: i, i + 0.1, up to i + 0.6.
    for (int k = 0; k < 7; ++k) tr[k] = i + 0.1 * k;
  }
  *reinterpret_cast<vlm::RosSeq*>(s->p) = {buf, n, n};
  // The message's leading sequence now points at buf, with n elements.
  return s;
}

std::unique_ptr<Sample> cloud(size_t bytes) {
  auto t = resolve("sensor_msgs/msg/PointCloud2");
  if (!t) return nullptr;
  auto s = std::make_unique<Sample>(std::move(*t));
  MsgId pc{"sensor_msgs", "PointCloud2"};
  std::vector<uint8_t> data(bytes);
  // Byte i is (i·31) mod 256, so the payload is not one repeated value.
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 31);
  // Copies the bytes into the data sequence. Width is then bytes/16, which is 65536 for 1 MiB, and
  // height is 1.
  vlm::assign_prim_sequence(reinterpret_cast<vlm::RosSeq*>(s->p + offset(s->t, pc, "data")), 1, 1, data.data(), bytes);
  *reinterpret_cast<uint32_t*>(s->p + offset(s->t, pc, "width")) = static_cast<uint32_t>(bytes / 16);
  *reinterpret_cast<uint32_t*>(s->p + offset(s->t, pc, "height")) = 1;
  return s;
}

// 0 selects Imu, 1 a TFMessage of 50 transforms, and any other value the 1 MiB cloud. Returns null
// when the type does not resolve.
std::unique_ptr<Sample> make(int which) {
  switch (which) {
    case 0: return imu();
    case 1: return tf_message(50);
    default: return cloud(1 << 20);
  }
}

void BM_Encode(benchmark::State& state, int which) {
  if (!have_corpus()) return state.SkipWithError("ros2-interfaces corpus not found");
  auto s = make(which);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    (void)s->t.encode_into(s->p, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * out.size());
}

void BM_Decode(benchmark::State& state, int which) {
  if (!have_corpus()) return state.SkipWithError("ros2-interfaces corpus not found");
  auto s = make(which);
  // Encoded once, outside the loop, so only decode is timed.
  auto bytes = *s->t.encode(s->p);
  // into gets its own copy of the type, passed by value, and a default-initialised message.
  Sample into(s->t);
  for (auto _ : state) {
    // fini releases the previous decode's contents before decoding again into the same memory.
    into.t.fini(into.p);
    if (!into.t.decode(into.p, bytes)) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(into.p);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

// Times one encode plus one decode per iteration; no byte rate is reported.
void BM_EncodeDecode(benchmark::State& state, int which) {
  if (!have_corpus()) return state.SkipWithError("ros2-interfaces corpus not found");
  auto s = make(which);
  Sample into(s->t);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    (void)s->t.encode_into(s->p, out);
    into.t.fini(into.p);
    if (!into.t.decode(into.p, out)) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(into.p);
  }
}

BENCHMARK_CAPTURE(BM_Encode, Imu, 0)->Apply(fixed_iterations);
BENCHMARK_CAPTURE(BM_Decode, Imu, 0)->Apply(fixed_iterations);
BENCHMARK_CAPTURE(BM_EncodeDecode, Imu, 0)->Apply(fixed_iterations);
BENCHMARK_CAPTURE(BM_Encode, TFMessage50, 1)->Apply(fixed_iterations);
BENCHMARK_CAPTURE(BM_Decode, TFMessage50, 1)->Apply(fixed_iterations);
BENCHMARK_CAPTURE(BM_Encode, PointCloud2_1MiB, 2)->Unit(benchmark::kMicrosecond)->Apply(fixed_iterations);
BENCHMARK_CAPTURE(BM_Decode, PointCloud2_1MiB, 2)->Unit(benchmark::kMicrosecond)->Apply(fixed_iterations);

// JSON beside the CDR figures above: goals to_json within 10x and from_json within 20x of encode.
void BM_ToJson(benchmark::State& state, int which) {
  if (!have_corpus()) return state.SkipWithError("ros2-interfaces corpus not found");
  auto s = make(which);
  // Only the cloud sets payload, the size of its 1 MiB data sequence. The other types report only
  // time and json_bytes.
  size_t payload = which == 2 ? size_t{1} << 20 : 0;
  size_t size = 0;
  for (auto _ : state) {
    auto j = vlm::message_to_json(s->t, s->p);
    size = j->size();
    benchmark::DoNotOptimize(j->data());
  }
  // The size of the last JSON produced.
  state.counters["json_bytes"] = static_cast<double>(size);
  // For the 1 MiB cloud: MB/s of the uint8 sequence (goal: 200 MB/s or more).
  if (payload) state.SetBytesProcessed(state.iterations() * payload);
}

void BM_FromJson(benchmark::State& state, int which) {
  if (!have_corpus()) return state.SkipWithError("ros2-interfaces corpus not found");
  auto s = make(which);
  // The JSON is made once from the source message. Each iteration parses it into the same into
  // message.
  std::string json = *vlm::message_to_json(s->t, s->p);
  Sample into(s->t);
  for (auto _ : state) {
    if (!vlm::message_from_json(into.t, into.p, json)) return state.SkipWithError("from_json failed");
    benchmark::DoNotOptimize(into.p);
  }
  // The rate counts JSON text bytes, not message bytes.
  state.SetBytesProcessed(state.iterations() * json.size());
}

BENCHMARK_CAPTURE(BM_ToJson, Imu, 0)->Apply(fixed_iterations);
BENCHMARK_CAPTURE(BM_FromJson, Imu, 0)->Apply(fixed_iterations);
BENCHMARK_CAPTURE(BM_ToJson, TFMessage50, 1)->Unit(benchmark::kMicrosecond)->Apply(fixed_iterations);
BENCHMARK_CAPTURE(BM_FromJson, TFMessage50, 1)->Unit(benchmark::kMicrosecond)->Apply(fixed_iterations);
BENCHMARK_CAPTURE(BM_ToJson, PointCloud2_1MiB, 2)->Unit(benchmark::kMicrosecond)->Apply(fixed_iterations);
BENCHMARK_CAPTURE(BM_FromJson, PointCloud2_1MiB, 2)->Unit(benchmark::kMicrosecond)->Apply(fixed_iterations);

void BM_Memcpy1MiB(benchmark::State& state) {
  std::vector<uint8_t> a(1 << 20, 7), b(1 << 20);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    // Makes the copy's effect observable so the compiler cannot drop it.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * a.size());
}
BENCHMARK(BM_Memcpy1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace
