// MCAP bag writing and reading: 100,000 Twist-sized messages and 1,000 messages of 1 MiB, with LZ4
// and without, and plain buffered writes of the same message bytes to the same disk for comparison;
// the full layout (Zstandard, LZ4 or none) with and without its indexes and CRCs; bag info and
// reading the last 1% by time of a 1 GiB file. Files go to the system temp directory (TMPDIR);
// page-cache speed, no fsync.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <lz4frame.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bag/buffered_file.hpp"
#include "bag/mcap_reader.hpp"
#include "bag/mcap_writer.hpp"
#include "fixed_iterations.hpp"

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

void write_bag(const std::string& path, const Load& l, Compression c, const RawMsg& m,
               std::optional<FullLayout> full = std::nullopt) {
  auto w = McapWriter::build(BufferedFile::create(path).value(), ChunkState(c), full).value();
  for (size_t i = 0; i < l.count; ++i)
    if (!w.write("/topic", static_cast<int64_t>(i) * 1000, m)) std::abort();
  if (!w.finish()) std::abort();
}

// Times writing the load's bag; the file is removed outside the timing.
void time_writes(benchmark::State& state, const Load& l, Compression c, std::optional<FullLayout> full,
                 const char* name) {
  RawMsg m = message_of(l);
  std::string path = bench_path(name);
  for (auto _ : state) {
    write_bag(path, l, c, m, full);  // the file is closed when the writer goes out of scope
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(l.count));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(l.count * l.size));
}

// args: load (0 small, 1 large), compression (0 lz4, 1 none)
void BM_BagWrite(benchmark::State& state) {
  time_writes(state, load_of(state.range(0)), state.range(1) == 0 ? Compression::lz4 : Compression::none,
              std::nullopt, "write.mcap");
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

// The reader as it was before reading chunk by chunk, kept as an anchor: the whole file in one
// zero-filled vector, each chunk decompressed into a new buffer, each message copied out of it.
class OldReader {
 public:
  explicit OldReader(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    ::fstat(fd, &st);
    file_.resize(static_cast<size_t>(st.st_size));
    size_t used = 0;
    while (used < file_.size()) {
      ssize_t n = ::read(fd, file_.data() + used, file_.size() - used);
      if (n <= 0) std::abort();
      used += static_cast<size_t>(n);
    }
    ::close(fd);
    frames_.push_back({file_.data() + 8, file_.size() - 16, 0, {}});
  }

  // The next message with its topic and type, or false at the end.
  bool next(RawSample& out) {
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.pos >= f.size) {
        frames_.pop_back();
        continue;
      }
      uint8_t op = f.data[f.pos];
      uint64_t len;
      std::memcpy(&len, f.data + f.pos + 1, 8);
      const uint8_t* body = f.data + f.pos + 9;
      f.pos += 9 + len;
      if (op == 0x05) {
        uint16_t channel;
        std::memcpy(&channel, body, 2);
        const auto& [topic, schema] = channels_.at(channel);
        RawSample sample;
        sample.topic = topic;
        sample.message.type_name = schemas_.at(schema);
        sample.message.bytes.assign(body + 22, body + len);
        out = std::move(sample);
        return true;
      }
      if (op == 0x03 || op == 0x04) {
        uint16_t id, schema = 0;
        uint32_t n;
        std::memcpy(&id, body, 2);
        size_t at = op == 0x03 ? 2 : 4;
        if (op == 0x04) std::memcpy(&schema, body + 2, 2);
        std::memcpy(&n, body + at, 4);
        std::string text(reinterpret_cast<const char*>(body + at + 4), n);
        if (op == 0x03) schemas_[id] = text;
        else channels_[id] = {text, schema};
      }
      if (op == 0x06) push_chunk(body);
    }
    return false;
  }

 private:
  struct Frame {
    const uint8_t* data;
    size_t size;
    size_t pos;
    std::vector<uint8_t> owned;
  };

  void push_chunk(const uint8_t* body) {
    uint64_t usize;
    uint32_t clen;
    std::memcpy(&usize, body + 16, 8);
    std::memcpy(&clen, body + 28, 4);
    std::string comp(reinterpret_cast<const char*>(body + 32), clen);
    uint64_t rlen;
    std::memcpy(&rlen, body + 32 + clen, 8);
    const uint8_t* rec = body + 40 + clen;
    Frame f{rec, rlen, 0, {}};
    if (!comp.empty()) {
      f.owned.resize(usize);
      if (comp == "lz4") {
        LZ4F_dctx* ctx;
        LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION);
        size_t dst = usize, src = rlen;
        LZ4F_decompress(ctx, f.owned.data(), &dst, rec, &src, nullptr);
        LZ4F_freeDecompressionContext(ctx);
      } else {
        ZSTD_decompress(f.owned.data(), usize, rec, rlen);
      }
      f.data = f.owned.data();
      f.size = usize;
    }
    frames_.push_back(std::move(f));
  }

  std::vector<uint8_t> file_;
  std::vector<Frame> frames_;
  std::unordered_map<uint16_t, std::string> schemas_;
  std::unordered_map<uint16_t, std::pair<std::string, uint16_t>> channels_;
};

// args: load (0 small, 1 large), compression (0 lz4, 1 none)
void BM_BagRead(benchmark::State& state) {
  Load l = load_of(state.range(0));
  Compression c = state.range(1) == 0 ? Compression::lz4 : Compression::none;
  std::string path = bench_path("read.mcap");
  write_bag(path, l, c, message_of(l));
  size_t n = 0;
  for (auto _ : state) {
    auto r = RawSampleReader::open(path).value();
    RawSample s;
    n = 0;
    while (true) {
      auto got = r.next_into(s);
      if (!got) std::abort();
      if (!*got) break;
      benchmark::DoNotOptimize(s.message.bytes.data());
      ++n;
    }
  }
  if (n != l.count) state.SkipWithError("wrong sample count");
  fs::remove(path);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(l.count));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(l.count * l.size));
}

void BM_OldBagRead(benchmark::State& state) {
  Load l = load_of(state.range(0));
  Compression c = state.range(1) == 0 ? Compression::lz4 : Compression::none;
  std::string path = bench_path("oldread.mcap");
  write_bag(path, l, c, message_of(l));
  size_t n = 0;
  for (auto _ : state) {
    OldReader r(path);
    RawSample sample;
    n = 0;
    while (r.next(sample)) {
      benchmark::DoNotOptimize(sample.message.bytes.data());
      ++n;
    }
  }
  if (n != l.count) state.SkipWithError("wrong sample count");
  fs::remove(path);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(l.count));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(l.count * l.size));
}

// The same file read through a 1 MiB buffer and nothing else: the floor of any reader.
void BM_PlainRead(benchmark::State& state) {
  Load l = load_of(state.range(0));
  Compression c = state.range(1) == 0 ? Compression::lz4 : Compression::none;
  std::string path = bench_path("plainread.mcap");
  write_bag(path, l, c, message_of(l));
  std::vector<uint8_t> buf(1 << 20);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) benchmark::DoNotOptimize(buf.data());
    ::close(fd);
  }
  fs::remove(path);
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

// args: load, compression (0 zstd, 1 lz4, 2 none), extras (0 without indexes and CRCs, 1 with)
void BM_FullWrite(benchmark::State& state) {
  Compression c = state.range(1) == 0 ? Compression::zstd : state.range(1) == 1 ? Compression::lz4 : Compression::none;
  bool extras = state.range(2) == 1;
  time_writes(state, load_of(state.range(0)), c, FullLayout{extras, extras}, "full.mcap");
}

// The goal pairs: the old writer (vlm_bag_open_write's minimal layout; zstd chunks through the same
// code) against the new one (vlm_bag_open_write_with's defaults: indexes, CRCs, summary).
// args: load, compression (0 zstd, 1 lz4), writer (0 old, 1 new)
void BM_WriterPair(benchmark::State& state) {
  std::optional<FullLayout> full;
  if (state.range(2) == 1) full = FullLayout{};
  time_writes(state, load_of(state.range(0)), state.range(1) == 0 ? Compression::zstd : Compression::lz4, full,
              "pair.mcap");
}

// A 1 GiB file of 1,024 uncompressed 1 MiB messages, with a summary or in the minimal layout.
const std::string& gib_file(bool summary) {
  static std::string paths[2];
  std::string& path = paths[summary];
  if (path.empty()) {
    path = bench_path(summary ? "gib_summary.mcap" : "gib_minimal.mcap");
    RawMsg m = message_of(kLarge);
    std::optional<FullLayout> full;
    if (summary) full = FullLayout{};
    auto w = McapWriter::build(BufferedFile::create(path).value(), ChunkState(Compression::none), full).value();
    for (int64_t i = 0; i < 1024; ++i)
      if (!w.write("/cloud", i * 1'000'000, m)) std::abort();
    if (!w.finish()) std::abort();
    std::atexit([] {
      for (const auto& p : paths)
        if (!p.empty()) fs::remove(p);
    });
  }
  return path;
}

// args: summary (0 scan, 1 summary)
void BM_BagInfo1GiB(benchmark::State& state) {
  const std::string& path = gib_file(state.range(0) == 1);
  uint64_t read = 0;
  for (auto _ : state) {
    auto r = RawSampleReader::open(path).value();
    auto info = r.info();
    if (!info || info->message_count != 1024) std::abort();
    read = r.bytes_read();
  }
  state.counters["bytes_read"] = static_cast<double>(read);
}

// The last 1% of the time range of the 1 GiB file with a summary.
void BM_ReadLastPercent1GiB(benchmark::State& state) {
  const std::string& path = gib_file(true);
  ReadOptions last;
  last.start = 1013 * 1'000'000;  // 11 of 1,024 messages
  uint64_t read = 0;
  size_t n = 0;
  for (auto _ : state) {
    auto r = RawSampleReader::open(path, last).value();
    RawSample s;
    n = 0;
    while (r.next_into(s).value()) ++n;
    read = r.bytes_read();
  }
  if (n != 11) state.SkipWithError("wrong sample count");
  state.counters["read_fraction"] = static_cast<double>(read) / static_cast<double>(fs::file_size(path));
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
BENCHMARK(BM_OldBagRead)->Apply(Loads);
BENCHMARK(BM_PlainRead)->Apply(Loads);
BENCHMARK(BM_FullWrite)
    ->ArgNames({"large", "comp", "extras"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterPair)
    ->ArgNames({"large", "comp", "new"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Apply(fixed_iterations);
BENCHMARK(BM_BagInfo1GiB)->ArgNames({"summary"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLastPercent1GiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BagWriteNull)->ArgNames({"none"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteNull)->Unit(benchmark::kMillisecond);

}  // namespace
