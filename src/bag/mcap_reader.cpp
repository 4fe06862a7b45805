#include "bag/mcap_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <lz4frame.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include "bag/crc32.hpp"
#include "bag/mcap_format.hpp"
#include "capi/error.hpp"

namespace vlm::bag {
namespace {

BagError err(std::string text) { return BagError{std::move(text)}; }

const char* const kShort = "failed to fill whole buffer";

// Reads fields of one record body.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes, size_t pos = 0) : b_(bytes), pos_(pos) {}

  template <class T>
  std::expected<T, BagError> num() {
    if (b_.size() - pos_ < sizeof(T)) {
      pos_ = b_.size();
      return std::unexpected(err(kShort));
    }
    T v = get_le<T>(b_.data() + pos_);
    pos_ += sizeof(T);
    return v;
  }

  // A byte field with a length of type L.
  template <class L>
  std::expected<std::span<const uint8_t>, BagError> field() {
    auto len = num<L>();
    if (!len) return std::unexpected(len.error());
    uint64_t n = *len;
    if (n > UINT64_MAX - pos_) return std::unexpected(err("MCAP byte field overflow"));
    if (pos_ + n > b_.size()) return std::unexpected(err("truncated MCAP byte field"));
    auto out = b_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return out;
  }

  std::expected<std::string, BagError> string() {
    auto bytes = field<uint32_t>();
    if (!bytes) return std::unexpected(bytes.error());
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!capi::valid_utf8(text)) return std::unexpected(err("invalid MCAP utf8 string"));
    return std::string(text);
  }

  std::span<const uint8_t> rest() const { return b_.subspan(pos_); }
  bool at_end() const { return pos_ >= b_.size(); }

 private:
  std::span<const uint8_t> b_;
  size_t pos_;
};

size_t initial_capacity(uint64_t declared) {
  return static_cast<size_t>(std::min<uint64_t>(declared, kMaxInitialChunkCapacity));
}

constexpr size_t kGrowStep = 64 * 1024;

// Room for more output, never beyond the declared size; false when the buffer already has it all.
bool ensure_room(ChunkBuffer& out, size_t used, uint64_t declared) {
  if (out.size() - used >= kGrowStep / 4 || out.size() == declared) return out.size() > used;
  uint64_t grown = std::max<uint64_t>(uint64_t{out.size()} * 2, uint64_t{out.size()} + kGrowStep);
  out.resize(static_cast<size_t>(std::min(grown, declared)));
  return out.size() > used;
}

BagError too_long(uint64_t declared) {
  return err("MCAP chunk expands beyond its declared size of " + std::to_string(declared) + " bytes");
}

BagError too_short(uint64_t declared, size_t got) {
  return err("MCAP chunk expands to " + std::to_string(got) + " bytes, declares " + std::to_string(declared));
}

}  // namespace

std::expected<std::pair<size_t, size_t>, BagError> mcap_body_range(std::span<const uint8_t> bytes) {
  size_t n = bytes.size();
  if (n < 8 || !std::equal(kMcapMagic.begin(), kMcapMagic.end(), bytes.begin()))
    return std::unexpected(err("missing MCAP magic"));
  size_t end = n;
  if (n >= 16 && std::equal(kMcapMagic.begin(), kMcapMagic.end(), bytes.end() - 8)) end = n - 8;
  return std::pair<size_t, size_t>{8, end};
}

std::expected<ChunkBuffer, BagError> decompress_lz4(std::span<const uint8_t> bytes, uint64_t declared) {
  ChunkBuffer out;
  if (bytes.empty()) {
    if (declared != 0) return std::unexpected(too_short(declared, 0));
    return out;
  }
  LZ4F_dctx* raw = nullptr;
  size_t rc = LZ4F_createDecompressionContext(&raw, LZ4F_VERSION);
  if (LZ4F_isError(rc)) return std::unexpected(err(LZ4F_getErrorName(rc)));
  std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> ctx(raw, &LZ4F_freeDecompressionContext);
  out.resize(initial_capacity(declared));
  size_t used = 0;
  size_t pos = 0;
  uint8_t spare = 0;  // a one-byte window past the declared size, to tell "more output" from "done"
  while (true) {
    bool room = ensure_room(out, used, declared);
    uint8_t* dst_ptr = room ? out.data() + used : &spare;
    size_t dst = room ? out.size() - used : 1;
    size_t src = bytes.size() - pos;
    size_t hint = LZ4F_decompress(ctx.get(), dst_ptr, &dst, bytes.data() + pos, &src, nullptr);
    if (LZ4F_isError(hint)) return std::unexpected(err(LZ4F_getErrorName(hint)));
    if (!room && dst > 0) return std::unexpected(too_long(declared));
    pos += src;
    if (room) used += dst;
    if (hint == 0) {
      if (pos == bytes.size()) break;  // every frame complete
      continue;                         // another frame follows
    }
    if (pos == bytes.size() && dst == 0) return std::unexpected(err("ERROR_frame_incomplete"));
  }
  if (used != declared) return std::unexpected(too_short(declared, used));
  out.resize(used);
  return out;
}

std::expected<ChunkBuffer, BagError> decompress_zstd(std::span<const uint8_t> bytes, uint64_t declared) {
  ChunkBuffer out;
  if (bytes.empty()) {
    if (declared != 0) return std::unexpected(too_short(declared, 0));
    return out;
  }
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) return std::unexpected(err("zstd chunk: Allocation error : not enough memory"));
  out.resize(initial_capacity(declared));
  size_t used = 0;
  uint8_t spare = 0;
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  while (true) {
    bool room = ensure_room(out, used, declared);
    ZSTD_outBuffer o = room ? ZSTD_outBuffer{out.data(), out.size(), used} : ZSTD_outBuffer{&spare, 1, 0};
    size_t before = o.pos;
    size_t rc = ZSTD_decompressStream(ctx.get(), &o, &in);
    if (ZSTD_isError(rc)) return std::unexpected(err(std::string("zstd chunk: ") + ZSTD_getErrorName(rc)));
    if (!room && o.pos > 0) return std::unexpected(too_long(declared));
    bool progressed = o.pos != before;
    if (room) used = o.pos;
    if (rc == 0) {
      if (in.pos == in.size) break;  // last frame complete
      continue;
    }
    if (in.pos == in.size && !progressed && o.pos < o.size)
      return std::unexpected(err("zstd chunk: incomplete frame"));
  }
  if (used != declared) return std::unexpected(too_short(declared, used));
  out.resize(used);
  return out;
}

std::expected<McapSchema, BagError> parse_schema(std::span<const uint8_t> body) {
  Cursor c(body);
  McapSchema s;
  auto id = c.num<uint16_t>();
  if (!id) return std::unexpected(id.error());
  s.id = *id;
  auto name = c.string();
  if (!name) return std::unexpected(name.error());
  s.name = std::move(*name);
  auto enc = c.string();
  if (!enc) return std::unexpected(enc.error());
  s.encoding = std::move(*enc);
  auto data = c.field<uint32_t>();
  if (!data) return std::unexpected(data.error());
  s.data.assign(data->begin(), data->end());
  return s;
}

std::expected<McapChannel, BagError> parse_channel(std::span<const uint8_t> body) {
  if (body.size() < 4) return std::unexpected(err(kShort));
  Cursor c(body);
  McapChannel ch;
  ch.id = *c.num<uint16_t>();
  ch.schema_id = *c.num<uint16_t>();
  auto topic = c.string();
  if (!topic) return std::unexpected(topic.error());
  ch.topic = std::move(*topic);
  auto enc = c.string();
  if (!enc) return std::unexpected(enc.error());
  ch.message_encoding = std::move(*enc);
  auto map = c.field<uint32_t>();
  if (!map) return std::unexpected(map.error());
  Cursor m(*map);
  while (!m.at_end()) {
    auto key = m.string();
    if (!key) return std::unexpected(key.error());
    auto value = m.string();
    if (!value) return std::unexpected(value.error());
    ch.metadata.insert_or_assign(std::move(*key), std::move(*value));
  }
  return ch;
}

std::expected<RawSampleReader, BagError> RawSampleReader::open(const std::string& path) {
  try {
    return read_file(path);
  } catch (const std::bad_alloc&) {
    return std::unexpected(err("out of memory"));
  }
}

std::expected<RawSampleReader, BagError> RawSampleReader::read_file(const std::string& path) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(err(std::strerror(errno)));
  std::vector<uint8_t> bytes;
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(err(std::strerror(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(err("not a regular file"));
  }
  if (st.st_size > 0) bytes.resize(static_cast<size_t>(st.st_size));
  // Read straight into the buffer; once it is full, a small probe finds the end (or more bytes).
  size_t used = 0;
  uint8_t probe[4096];
  while (true) {
    bool full = used == bytes.size();
    uint8_t* dst = full ? probe : bytes.data() + used;
    size_t room = full ? sizeof probe : bytes.size() - used;
    ssize_t n = ::read(fd, dst, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(err(std::strerror(e)));
    }
    if (n == 0) break;
    if (full) {
      bytes.insert(bytes.end(), probe, probe + n);
      used += static_cast<size_t>(n);
      bytes.resize(used + std::clamp(used, size_t{65536}, size_t{1} << 24));
      continue;
    }
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);
  ::close(fd);
  return from_bytes(std::move(bytes));
}

std::expected<RawSampleReader, BagError> RawSampleReader::from_bytes(std::vector<uint8_t> bytes) {
  auto range = mcap_body_range(bytes);
  if (!range) return std::unexpected(range.error());
  RawSampleReader r;
  r.file_ = std::move(bytes);
  Frame body;
  body.data = r.file_.data() + range->first;
  body.size = range->second - range->first;
  r.frames_.push_back(std::move(body));
  return r;
}

std::expected<std::optional<RawSample>, BagError> RawSampleReader::next() {
  std::expected<std::optional<RawSample>, BagError> r;
  try {
    r = step();
  } catch (const std::bad_alloc&) {
    r = std::unexpected(err("out of memory"));
  }
  if (!r) frames_.clear();
  return r;
}

std::expected<std::optional<RawSample>, BagError> RawSampleReader::step() {
  while (true) {
    if (frames_.empty()) return std::nullopt;
    Frame& f = frames_.back();
    if (f.pos >= f.size) {
      frames_.pop_back();
      continue;
    }
    size_t remaining = f.size - f.pos;
    if (remaining < kRecordHeader) return std::unexpected(err(kShort));
    uint8_t op = f.data[f.pos];
    uint64_t len = get_le<uint64_t>(f.data + f.pos + 1);
    // position + 9 + len, computed without wrapping
    if (len > UINT64_MAX - kRecordHeader - f.pos) return std::unexpected(err("MCAP record overflow"));
    if (f.pos + kRecordHeader + len > f.size) return std::unexpected(err("truncated MCAP record"));
    std::span<const uint8_t> body(f.data + f.pos + kRecordHeader, static_cast<size_t>(len));
    f.pos += kRecordHeader + static_cast<size_t>(len);
    switch (static_cast<Op>(op)) {
      case Op::schema: {
        auto s = parse_schema(body);
        if (!s) return std::unexpected(s.error());
        uint16_t id = s->id;
        schemas_.insert_or_assign(id, std::move(*s));
        break;
      }
      case Op::channel: {
        auto ch = parse_channel(body);
        if (!ch) return std::unexpected(ch.error());
        uint16_t id = ch->id;
        channels_.insert_or_assign(id, std::move(*ch));
        break;
      }
      case Op::message: {
        auto m = parse_message(body);
        if (!m) return m;
        if (*m) return m;
        break;
      }
      case Op::chunk: {
        if (frames_.size() > 1) return std::unexpected(err("MCAP chunk inside a chunk"));
        // f may dangle once a frame is pushed
        if (auto c = parse_chunk_records(body); !c) return std::unexpected(c.error());
        break;
      }
      default:
        break;
    }
  }
}

std::expected<std::optional<RawSample>, BagError> RawSampleReader::parse_message(std::span<const uint8_t> body) {
  if (body.size() < kMessagePrefix) return std::unexpected(err(kShort));
  const uint8_t* p = body.data();
  uint16_t channel_id = get_le<uint16_t>(p);
  auto it = channels_.find(channel_id);
  if (it == channels_.end()) return std::unexpected(err("message before channel"));
  const McapChannel& ch = it->second;
  if (ch.message_encoding != "cdr" && ch.message_encoding != "cdr_le") return std::optional<RawSample>{};
  std::string type_name;
  if (auto s = schemas_.find(ch.schema_id); s != schemas_.end()) {
    type_name = s->second.name;
  } else if (auto t = ch.metadata.find("ros_type"); t != ch.metadata.end()) {
    type_name = t->second;
  } else {
    return std::unexpected(err("channel without schema"));
  }
  RawSample sample;
  sample.topic = ch.topic;
  sample.message.type_name = std::move(type_name);
  sample.sequence = get_le<uint32_t>(p + 2);
  sample.log_time = get_le<uint64_t>(p + 6);
  sample.publish_time = get_le<uint64_t>(p + 14);
  sample.message.bytes.assign(body.begin() + kMessagePrefix, body.end());
  return std::optional<RawSample>(std::move(sample));
}

std::expected<void, BagError> RawSampleReader::parse_chunk_records(std::span<const uint8_t> body) {
  if (body.size() < 28) return std::unexpected(err(kShort));
  uint64_t declared = get_le<uint64_t>(body.data() + 16);
  uint32_t declared_crc = get_le<uint32_t>(body.data() + 24);
  Cursor c(body, 28);
  auto compression = c.string();
  if (!compression) return std::unexpected(compression.error());
  auto records = c.field<uint64_t>();
  if (!records) return std::unexpected(records.error());
  Frame frame;
  if (compression->empty()) {
    // The records stay where they are: in the file or in the enclosing chunk, both held below.
    frame.data = records->data();
    frame.size = records->size();
  } else {
    std::expected<ChunkBuffer, BagError> out;
    if (*compression != "lz4" && *compression != "zstd")
      return std::unexpected(err("unsupported MCAP chunk compression: " + *compression));
    if (declared > kMaxChunkSize)
      return std::unexpected(err("MCAP chunk declares " + std::to_string(declared) + " bytes (limit " +
                                 std::to_string(kMaxChunkSize) + ")"));
    out = *compression == "lz4" ? decompress_lz4(*records, declared) : decompress_zstd(*records, declared);
    if (!out) return std::unexpected(out.error());
    frame.owned = std::move(*out);
    frame.data = frame.owned.data();
    frame.size = frame.owned.size();
  }
  if (declared_crc != 0 && crc32({frame.data, frame.size}) != declared_crc)
    return std::unexpected(err("MCAP chunk CRC mismatch"));
  frames_.push_back(std::move(frame));
  return {};
}

std::optional<std::string> RawSampleReader::schema_text(std::string_view type_name) const {
  const McapSchema* best = nullptr;
  for (const auto& [id, s] : schemas_)
    if (s.name == type_name && (best == nullptr || id < best->id)) best = &s;
  if (best == nullptr) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(best->data.data()), best->data.size());
  if (!capi::valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace vlm::bag
