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

std::expected<void, BagError> decompress_lz4(std::span<const uint8_t> bytes, uint64_t declared, ChunkBuffer& out) {
  out.clear();
  if (bytes.empty()) {
    if (declared != 0) return std::unexpected(too_short(declared, 0));
    return {};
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
  return {};
}

std::expected<void, BagError> decompress_zstd(std::span<const uint8_t> bytes, uint64_t declared, ChunkBuffer& out) {
  out.clear();
  if (bytes.empty()) {
    if (declared != 0) return std::unexpected(too_short(declared, 0));
    return {};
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
  return {};
}

std::expected<ChunkBuffer, BagError> decompress_lz4(std::span<const uint8_t> bytes, uint64_t declared) {
  ChunkBuffer out;
  if (auto r = decompress_lz4(bytes, declared, out); !r) return std::unexpected(r.error());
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

ByteSource::ByteSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}

ByteSource::ByteSource(int fd, uint64_t size) : fd_(fd), size_(size) {}

ByteSource::ByteSource(ByteSource&& other) noexcept
    : bytes_(std::move(other.bytes_)), fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ByteSource& ByteSource::operator=(ByteSource&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    bytes_ = std::move(other.bytes_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ByteSource::~ByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::span<const uint8_t>, BagError> ByteSource::view(uint64_t offset, size_t n,
                                                                   ChunkBuffer& scratch) const {
  if (offset > size_ || n > size_ - offset) return std::unexpected(err("truncated MCAP record"));
  if (fd_ < 0) return std::span<const uint8_t>(bytes_.data() + offset, n);
  if (scratch.capacity() < n) {
    scratch.clear();
    scratch.shrink_to_fit();
  }
  scratch.resize(n);
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, scratch.data() + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(err(std::strerror(errno)));
    }
    if (got == 0) return std::unexpected(err("file shrank while reading"));
    done += static_cast<size_t>(got);
  }
  return std::span<const uint8_t>(scratch.data(), n);
}

std::expected<RawSampleReader, BagError> RawSampleReader::open(const std::string& path) {
  try {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(err(std::strerror(errno)));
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
    return over(ByteSource(fd, static_cast<uint64_t>(st.st_size)));
  } catch (const std::bad_alloc&) {
    return std::unexpected(err("out of memory"));
  }
}

std::expected<RawSampleReader, BagError> RawSampleReader::from_bytes(std::vector<uint8_t> bytes) {
  try {
    return over(ByteSource(std::move(bytes)));
  } catch (const std::bad_alloc&) {
    return std::unexpected(err("out of memory"));
  }
}

std::expected<RawSampleReader, BagError> RawSampleReader::over(ByteSource source) {
  RawSampleReader r;
  uint64_t n = source.size();
  ChunkBuffer scratch;
  auto is_magic = [&](uint64_t at) -> std::expected<bool, BagError> {
    auto bytes = source.view(at, kMcapMagic.size(), scratch);
    if (!bytes) return std::unexpected(bytes.error());
    return std::equal(kMcapMagic.begin(), kMcapMagic.end(), bytes->begin());
  };
  if (n < 8) return std::unexpected(err("missing MCAP magic"));
  auto head = is_magic(0);
  if (!head) return std::unexpected(head.error());
  if (!*head) return std::unexpected(err("missing MCAP magic"));
  r.pos_ = 8;
  r.end_ = n;
  if (n >= 16) {
    auto tail = is_magic(n - 8);
    if (!tail) return std::unexpected(tail.error());
    if (*tail) r.end_ = n - 8;
  }
  r.source_ = std::move(source);
  return r;
}

std::expected<std::optional<RawSample>, BagError> RawSampleReader::next() {
  RawSample sample;
  auto got = next_into(sample);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::optional<RawSample>{};
  return std::optional<RawSample>(std::move(sample));
}

std::expected<bool, BagError> RawSampleReader::next_into(RawSample& out) {
  if (done_) return false;
  std::expected<bool, BagError> r;
  try {
    r = step(out);
  } catch (const std::bad_alloc&) {
    r = std::unexpected(err("out of memory"));
  }
  if (!r || !*r) {
    done_ = true;
    chunk_ = {};
  }
  return r;
}

namespace {

constexpr size_t kWindow = 64 * 1024;

}  // namespace

std::expected<std::optional<std::pair<uint8_t, std::span<const uint8_t>>>, BagError> RawSampleReader::top_record() {
  using Result = std::optional<std::pair<uint8_t, std::span<const uint8_t>>>;
  if (pos_ >= end_) return Result{};
  uint64_t remaining = end_ - pos_;
  if (remaining < kRecordHeader) return std::unexpected(err(kShort));
  if (source_.in_memory()) {
    auto h = source_.view(pos_, kRecordHeader, raw_);
    if (!h) return std::unexpected(h.error());
    uint8_t op = (*h)[0];
    uint64_t len = get_le<uint64_t>(h->data() + 1);
    if (len > UINT64_MAX - kRecordHeader - pos_) return std::unexpected(err("MCAP record overflow"));
    if (pos_ + kRecordHeader + len > end_) return std::unexpected(err("truncated MCAP record"));
    auto body = source_.view(pos_ + kRecordHeader, static_cast<size_t>(len), raw_);
    if (!body) return std::unexpected(body.error());
    pos_ += kRecordHeader + len;
    return Result{{op, *body}};
  }
  // Small records come from a read-ahead window; a record longer than it is read on its own.
  auto in_window = [&](uint64_t at, uint64_t n) {
    return at >= window_at_ && at - window_at_ <= window_.size() && n <= window_.size() - (at - window_at_);
  };
  auto fill_window = [&](uint64_t at) -> std::expected<void, BagError> {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kWindow, end_ - at));
    auto v = source_.view(at, n, window_);
    if (!v) return std::unexpected(v.error());
    window_at_ = at;
    return {};
  };
  if (!in_window(pos_, kRecordHeader))
    if (auto f = fill_window(pos_); !f) return std::unexpected(f.error());
  const uint8_t* h = window_.data() + (pos_ - window_at_);
  uint8_t op = h[0];
  uint64_t len = get_le<uint64_t>(h + 1);
  if (len > UINT64_MAX - kRecordHeader - pos_) return std::unexpected(err("MCAP record overflow"));
  if (pos_ + kRecordHeader + len > end_) return std::unexpected(err("truncated MCAP record"));
  uint64_t body_at = pos_ + kRecordHeader;
  pos_ = body_at + len;
  auto wanted = static_cast<Op>(op);
  if (wanted != Op::schema && wanted != Op::channel && wanted != Op::message && wanted != Op::chunk)
    return Result{{op, {}}};  // skipped unread
  std::span<const uint8_t> body;
  if (in_window(body_at, len)) {
    body = {window_.data() + (body_at - window_at_), static_cast<size_t>(len)};
  } else if (len <= kWindow / 2) {
    if (auto f = fill_window(body_at); !f) return std::unexpected(f.error());
    body = {window_.data(), static_cast<size_t>(len)};
  } else {
    auto v = source_.view(body_at, static_cast<size_t>(len), raw_);
    if (!v) return std::unexpected(v.error());
    body = *v;
  }
  return Result{{op, body}};
}

std::expected<bool, BagError> RawSampleReader::step(RawSample& out) {
  while (true) {
    std::span<const uint8_t> body;
    uint8_t op;
    bool in_chunk = chunk_pos_ < chunk_.size();
    if (in_chunk) {
      size_t remaining = chunk_.size() - chunk_pos_;
      if (remaining < kRecordHeader) return std::unexpected(err(kShort));
      op = chunk_[chunk_pos_];
      uint64_t len = get_le<uint64_t>(chunk_.data() + chunk_pos_ + 1);
      if (len > remaining - kRecordHeader) {
        if (len > UINT64_MAX - kRecordHeader - chunk_pos_) return std::unexpected(err("MCAP record overflow"));
        return std::unexpected(err("truncated MCAP record"));
      }
      body = chunk_.subspan(chunk_pos_ + kRecordHeader, static_cast<size_t>(len));
      chunk_pos_ += kRecordHeader + static_cast<size_t>(len);
    } else {
      auto rec = top_record();
      if (!rec) return std::unexpected(rec.error());
      if (!*rec) return false;
      op = (*rec)->first;
      body = (*rec)->second;
    }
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
        auto m = parse_message(body, out);
        if (!m || *m) return m;
        break;
      }
      case Op::chunk: {
        if (in_chunk) return std::unexpected(err("MCAP chunk inside a chunk"));
        if (auto c = enter_chunk(body); !c) return std::unexpected(c.error());
        break;
      }
      default:
        break;
    }
  }
}

std::expected<bool, BagError> RawSampleReader::parse_message(std::span<const uint8_t> body, RawSample& out) {
  if (body.size() < kMessagePrefix) return std::unexpected(err(kShort));
  const uint8_t* p = body.data();
  uint16_t channel_id = get_le<uint16_t>(p);
  auto it = channels_.find(channel_id);
  if (it == channels_.end()) return std::unexpected(err("message before channel"));
  const McapChannel& ch = it->second;
  if (ch.message_encoding != "cdr" && ch.message_encoding != "cdr_le") return false;
  const std::string* type_name;
  if (auto s = schemas_.find(ch.schema_id); s != schemas_.end()) {
    type_name = &s->second.name;
  } else if (auto t = ch.metadata.find("ros_type"); t != ch.metadata.end()) {
    type_name = &t->second;
  } else {
    return std::unexpected(err("channel without schema"));
  }
  out.topic = ch.topic;
  out.message.type_name = *type_name;
  out.sequence = get_le<uint32_t>(p + 2);
  out.log_time = get_le<uint64_t>(p + 6);
  out.publish_time = get_le<uint64_t>(p + 14);
  out.message.bytes.assign(body.begin() + kMessagePrefix, body.end());
  return true;
}

std::expected<void, BagError> RawSampleReader::enter_chunk(std::span<const uint8_t> body) {
  if (body.size() < 28) return std::unexpected(err(kShort));
  uint64_t declared = get_le<uint64_t>(body.data() + 16);
  uint32_t declared_crc = get_le<uint32_t>(body.data() + 24);
  Cursor c(body, 28);
  auto compression = c.string();
  if (!compression) return std::unexpected(compression.error());
  auto records = c.field<uint64_t>();
  if (!records) return std::unexpected(records.error());
  std::span<const uint8_t> plain;
  if (compression->empty()) {
    plain = *records;  // the records stay where the chunk's body is held
  } else {
    if (*compression != "lz4" && *compression != "zstd")
      return std::unexpected(err("unsupported MCAP chunk compression: " + *compression));
    if (declared > kMaxChunkSize)
      return std::unexpected(err("MCAP chunk declares " + std::to_string(declared) + " bytes (limit " +
                                 std::to_string(kMaxChunkSize) + ")"));
    auto out = *compression == "lz4" ? decompress_lz4(*records, declared, plain_)
                                     : decompress_zstd(*records, declared, plain_);
    if (!out) return std::unexpected(out.error());
    plain = {plain_.data(), plain_.size()};
  }
  if (declared_crc != 0 && crc32(plain) != declared_crc) return std::unexpected(err("MCAP chunk CRC mismatch"));
  chunk_ = plain;
  chunk_pos_ = 0;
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
