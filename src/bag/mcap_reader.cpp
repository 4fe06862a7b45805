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

#include "bag/mcap_format.hpp"
#include "util/utf8.hpp"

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
    if (!util::valid_utf8(text)) return std::unexpected(err("invalid MCAP utf8 string"));
    return std::string(text);
  }

  std::span<const uint8_t> rest() const { return b_.subspan(pos_); }
  bool at_end() const { return pos_ >= b_.size(); }

 private:
  std::span<const uint8_t> b_;
  size_t pos_;
};

size_t initial_capacity(size_t declared) {
  return static_cast<size_t>(std::min<uint64_t>(declared, kMaxInitialChunkCapacity));
}

constexpr size_t kGrowStep = 64 * 1024;

void ensure_room(ChunkBuffer& out, size_t used) {
  if (out.size() - used >= kGrowStep / 4) return;
  size_t grown = std::max(out.size() * 2, out.size() + kGrowStep);
  out.resize(grown);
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

std::expected<ChunkBuffer, BagError> decompress_lz4(std::span<const uint8_t> bytes, size_t capacity) {
  ChunkBuffer out;
  if (bytes.empty()) return out;
  LZ4F_dctx* raw = nullptr;
  size_t rc = LZ4F_createDecompressionContext(&raw, LZ4F_VERSION);
  if (LZ4F_isError(rc)) return std::unexpected(err(LZ4F_getErrorName(rc)));
  std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> ctx(raw, &LZ4F_freeDecompressionContext);
  out.resize(std::max<size_t>(initial_capacity(capacity), kGrowStep));
  size_t used = 0;
  size_t pos = 0;
  while (true) {
    ensure_room(out, used);
    size_t dst = out.size() - used;
    size_t src = bytes.size() - pos;
    size_t hint = LZ4F_decompress(ctx.get(), out.data() + used, &dst, bytes.data() + pos, &src, nullptr);
    if (LZ4F_isError(hint)) return std::unexpected(err(LZ4F_getErrorName(hint)));
    pos += src;
    used += dst;
    if (hint == 0) {
      if (pos == bytes.size()) break;  // every frame complete
      continue;                         // another frame follows
    }
    if (pos == bytes.size() && dst == 0) return std::unexpected(err("ERROR_frame_incomplete"));
  }
  out.resize(used);
  return out;
}

std::expected<ChunkBuffer, BagError> decompress_zstd(std::span<const uint8_t> bytes, size_t capacity) {
  ChunkBuffer out;
  if (bytes.empty()) return out;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) return std::unexpected(err("zstd chunk: Allocation error : not enough memory"));
  out.resize(std::max<size_t>(initial_capacity(capacity), kGrowStep));
  size_t used = 0;
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  while (true) {
    ensure_room(out, used);
    ZSTD_outBuffer o{out.data(), out.size(), used};
    size_t rc = ZSTD_decompressStream(ctx.get(), &o, &in);
    if (ZSTD_isError(rc)) return std::unexpected(err(std::string("zstd chunk: ") + ZSTD_getErrorName(rc)));
    bool progressed = o.pos != used;
    used = o.pos;
    if (rc == 0) {
      if (in.pos == in.size) break;  // last frame complete
      continue;
    }
    if (in.pos == in.size && !progressed && o.pos < o.size)
      return std::unexpected(err("zstd chunk: incomplete frame"));
  }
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(err(std::strerror(errno)));
  std::vector<uint8_t> bytes;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes.resize(static_cast<size_t>(st.st_size));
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
  auto r = step();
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
    size_t cap = initial_capacity(declared);
    if (*compression == "lz4") {
      out = decompress_lz4(*records, cap);
    } else if (*compression == "zstd") {
      out = decompress_zstd(*records, cap);
    } else {
      return std::unexpected(err("unsupported MCAP chunk compression: " + *compression));
    }
    if (!out) return std::unexpected(out.error());
    frame.owned = std::move(*out);
    frame.data = frame.owned.data();
    frame.size = frame.owned.size();
  }
  frames_.push_back(std::move(frame));
  return {};
}

std::optional<std::string> RawSampleReader::schema_text(std::string_view type_name) const {
  const McapSchema* best = nullptr;
  for (const auto& [id, s] : schemas_)
    if (s.name == type_name && (best == nullptr || id < best->id)) best = &s;
  if (best == nullptr) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(best->data.data()), best->data.size());
  if (!util::valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace vlm::bag
