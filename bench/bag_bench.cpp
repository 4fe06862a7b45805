// MCAP bag writing and reading: 100,000 Twist-sized messages and 1,000 messages of 1 MiB, with LZ4
// and without, and plain buffered writes of the same message bytes to the same disk for comparison.
// Files go to the system temp directory (TMPDIR); page-cache speed, no fsync.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bag/buffered_file.hpp"
#include "bag/mcap_reader.hpp"
#include "bag/mcap_writer.hpp"

namespace {

using namespace vlm::bag;
namespace fs = std::filesystem;

std::string bench_path(const char* name) {
  return (fs::temp_directory_path() / (std::string("vlm_bag_bench_") + std::to_string(::getpid()) + "_" + name))
      .string();
}

struct Load {
  size_t count;
  size_t size;  // CDR bytes per message, header included
};

constexpr Load kSmall{100'000, 52};  // geometry_msgs/msg/Twist: 4-byte header + six float64
constexpr Load kLarge{1'000, 1 << 20};

Load load_of(int64_t arg) { return arg == 0 ? kSmall : kLarge; }

RawMsg message_of(const Load& l) {
  RawMsg m{l.size == kSmall.size ? "geometry_msgs/msg/Twist" : "sensor_msgs/msg/PointCloud2", {}};
  m.bytes.resize(l.size);
  m.bytes[1] = 1;
  // Compressible but not trivial content.
  for (size_t i = 4; i < l.size; ++i) m.bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13 & 0x3F);
  return m;
}

void write_bag(const std::string& path, const Load& l, Compression c, const RawMsg& m) {
  auto w = McapWriter::build(BufferedFile::create(path).value(), ChunkState(c)).value();
  for (size_t i = 0; i < l.count; ++i)
    if (!w.write("/topic", static_cast<int64_t>(i) * 1000, m)) std::abort();
  if (!w.finish()) std::abort();
}

// args: load (0 small, 1 large), compression (0 lz4, 1 none)
void BM_BagWrite(benchmark::State& state) {
  Load l = load_of(state.range(0));
  Compression c = state.range(1) == 0 ? Compression::lz4 : Compression::none;
  RawMsg m = message_of(l);
  std::string path = bench_path("write.mcap");
  for (auto _ : state) {
    write_bag(path, l, c, m);  // the file is closed when the writer goes out of scope
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(l.count));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(l.count * l.size));
}

// The same message bytes through the same 8,192-byte buffered file, no records around them.
void BM_PlainWrite(benchmark::State& state) {
  Load l = load_of(state.range(0));
  RawMsg m = message_of(l);
  std::string path = bench_path("plain.bin");
  for (auto _ : state) {
    {
      auto f = BufferedFile::create(path).value();
      for (size_t i = 0; i < l.count; ++i)
        if (!f.write(m.bytes)) std::abort();
      if (!f.flush()) std::abort();
    }
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(l.count));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(l.count * l.size));
}

void BM_BagRead(benchmark::State& state) {
  Load l = load_of(state.range(0));
  Compression c = state.range(1) == 0 ? Compression::lz4 : Compression::none;
  std::string path = bench_path("read.mcap");
  write_bag(path, l, c, message_of(l));
  size_t n = 0;
  for (auto _ : state) {
    auto r = RawSampleReader::open(path).value();
    n = 0;
    while (true) {
      auto s = r.next();
      if (!s) std::abort();
      if (!*s) break;
      benchmark::DoNotOptimize(s);
      ++n;
    }
  }
  if (n != l.count) state.SkipWithError("wrong sample count");
  fs::remove(path);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(l.count));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(l.count * l.size));
}

// 1,000 messages of 1 MiB to /dev/null: the CPU cost of records around the bytes.
void BM_BagWriteNull(benchmark::State& state) {
  Compression c = state.range(0) == 0 ? Compression::lz4 : Compression::none;
  RawMsg m = message_of(kLarge);
  for (auto _ : state) write_bag("/dev/null", kLarge, c, m);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge.count * kLarge.size));
}

void BM_PlainWriteNull(benchmark::State& state) {
  RawMsg m = message_of(kLarge);
  for (auto _ : state) {
    auto f = BufferedFile::create("/dev/null").value();
    for (size_t i = 0; i < kLarge.count; ++i)
      if (!f.write(m.bytes)) std::abort();
    if (!f.flush()) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge.count * kLarge.size));
}

void Loads(benchmark::internal::Benchmark* b) {
  b->ArgNames({"large", "none"});
  for (int64_t load : {0, 1})
    for (int64_t comp : {0, 1}) b->Args({load, comp});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BagWrite)->Apply(Loads);
BENCHMARK(BM_PlainWrite)->ArgNames({"large"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BagRead)->Apply(Loads);
BENCHMARK(BM_BagWriteNull)->ArgNames({"none"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteNull)->Unit(benchmark::kMillisecond);

}  // namespace
