/*
 * Reads MCAP recordings from a file descriptor or an in-memory buffer and yields raw CDR message
 * samples with their topic, type name and timestamps. ByteSource hands out bounds-checked byte
 * views, and RawSampleReader::over checks the leading magic, trims a trailing magic and, when
 * options are given, loads the footer summary and plans which indexed chunks to read. next and
 * next_into drive either step, which yields samples in file order, or step_sorted, which sorts
 * each group of time-overlapping chunks by log time. step takes records from the remainder of a
 * decompressed chunk, from a planned chunk, or from the top level, and updates the schema and
 * channel maps as it goes. info reuses the same machinery on a fresh reader, either trusting
 * summary statistics or running a counting pass.
 */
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

// Shared message for every "too few bytes left" failure, so short reads report the same text
// wherever they occur.
const char* const kShort = "failed to fill whole buffer";

// Reads fields of one record body.
class Cursor {
 public:
  // pos lets a caller skip a fixed-size prefix that it has already decoded by hand, as enter_chunk
  // does with 28.
  explicit Cursor(std::span<const uint8_t> bytes, size_t pos = 0) : b_(bytes), pos_(pos) {}

  template <class T>
  std::expected<T, BagError> num() {
    // On a short read the cursor jumps to the end, so every later read also fails and at_end
    // becomes true; parse_statistics relies on this to read several fields and check them
    // together.
    if (b_.size() - pos_ < sizeof(T)) {
      pos_ = b_.size();
      return std::unexpected(err(kShort));
    }
    // Fields are little-endian regardless of host byte order.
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
    // Checked before the bounds test so that pos_ + n cannot wrap; with pos_ 5 and n UINT64_MAX -
    // 2, the sum would wrap to a small value and pass the size test.
    if (n > UINT64_MAX - pos_) return std::unexpected(err("MCAP byte field overflow"));
    if (pos_ + n > b_.size()) return std::unexpected(err("truncated MCAP byte field"));
    // The returned span aliases the cursor's bytes and is valid only as long as those bytes are.
    auto out = b_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return out;
  }

  // A u32-length byte field that must also be valid UTF-8.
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

// Caps the first allocation so that a large declared size does not reserve memory before any
// decompressed output backs it up; ensure_room grows the buffer from there.
size_t initial_capacity(uint64_t declared) {
  return static_cast<size_t>(std::min<uint64_t>(declared, kMaxInitialChunkCapacity));
}

constexpr size_t kGrowStep = 64 * 1024;

// Room for more output, never beyond the declared size; false when the buffer already has it all.
bool ensure_room(ChunkBuffer& out, size_t used, uint64_t declared) {
  // No growth while at least 16 KiB is free or the buffer already equals the declared size. It
  // returns false only once used has reached the size, which at that point equals declared, so the
  // callers switch to their one-byte spare window.
  if (out.size() - used >= kGrowStep / 4 || out.size() == declared) return out.size() > used;
  // Doubles, but by at least 64 KiB: a 64 KiB buffer with 60 KiB used grows to 128 KiB, or to 100
  // KiB if declared is 100 KiB.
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

// Decompresses one or more concatenated LZ4 frames into out, which is reused across calls, and
// requires the output to be exactly declared bytes long.
std::expected<void, BagError> decompress_lz4(std::span<const uint8_t> bytes, uint64_t declared, ChunkBuffer& out) {
  out.clear();
  // Empty input is only accepted when nothing was declared.
  if (bytes.empty()) {
    if (declared != 0) return std::unexpected(too_short(declared, 0));
    return {};
  }
  LZ4F_dctx* raw = nullptr;
  size_t rc = LZ4F_createDecompressionContext(&raw, LZ4F_VERSION);
  if (LZ4F_isError(rc)) return std::unexpected(err(LZ4F_getErrorName(rc)));
  // The unique_ptr frees the context on every return path.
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
    // LZ4F_decompress rewrites dst and src to the bytes actually produced and consumed in this
    // call.
    size_t hint = LZ4F_decompress(ctx.get(), dst_ptr, &dst, bytes.data() + pos, &src, nullptr);
    if (LZ4F_isError(hint)) return std::unexpected(err(LZ4F_getErrorName(hint)));
    // Any byte written to the spare window means the output runs past the declared size.
    if (!room && dst > 0) return std::unexpected(too_long(declared));
    pos += src;
    if (room) used += dst;
    // A zero hint means a frame has ended; the context is then ready for a following frame, so
    // leftover input is decoded as the next one.
    if (hint == 0) {
      if (pos == bytes.size()) break;  // every frame complete
      continue;                         // another frame follows
    }
    // All input is consumed, the frame is unfinished and this call produced nothing, so no more
    // output can come.
    if (pos == bytes.size() && dst == 0) return std::unexpected(err("ERROR_frame_incomplete"));
  }
  // Output shorter than declared is rejected as well, so a successful return holds exactly
  // declared bytes.
  if (used != declared) return std::unexpected(too_short(declared, used));
  out.resize(used);
  return {};
}

// Same contract as decompress_lz4: concatenated zstd frames, output exactly declared bytes, out
// reused.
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
    // The out buffer's pos starts at used, so after each call o.pos is the total decoded so far,
    // not the amount added in this call.
    ZSTD_outBuffer o = room ? ZSTD_outBuffer{out.data(), out.size(), used} : ZSTD_outBuffer{&spare, 1, 0};
    size_t before = o.pos;
    size_t rc = ZSTD_decompressStream(ctx.get(), &o, &in);
    if (ZSTD_isError(rc)) return std::unexpected(err(std::string("zstd chunk: ") + ZSTD_getErrorName(rc)));
    if (!room && o.pos > 0) return std::unexpected(too_long(declared));
    bool progressed = o.pos != before;
    if (room) used = o.pos;
    // rc 0 means the current frame is fully decoded and flushed; any remaining input is treated as
    // another frame.
    if (rc == 0) {
      if (in.pos == in.size) break;  // last frame complete
      continue;
    }
    // Stop only when input is used up, nothing new came out and there was still space; if the
    // output was full, zstd may hold pending data and the loop grows the buffer instead.
    if (in.pos == in.size && !progressed && o.pos < o.size)
      return std::unexpected(err("zstd chunk: incomplete frame"));
  }
  if (used != declared) return std::unexpected(too_short(declared, used));
  out.resize(used);
  return {};
}

// Convenience form that returns a fresh buffer instead of filling a reused one.
std::expected<ChunkBuffer, BagError> decompress_lz4(std::span<const uint8_t> bytes, uint64_t declared) {
  ChunkBuffer out;
  if (auto r = decompress_lz4(bytes, declared, out); !r) return std::unexpected(r.error());
  return out;
}

// Layout is u16 id, name string, encoding string, then a u32-length data field, which is copied
// into the schema.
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
  // Checking the four bytes up front is what lets the two u16 reads below be dereferenced without
  // testing them.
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
  // Metadata is a u32-length run of key and value string pairs; when a key repeats, the later
  // value wins.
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

// The source is left with fd -1 and size 0 so that its destructor does not close the descriptor
// now owned here.
ByteSource::ByteSource(ByteSource&& other) noexcept
    : bytes_(std::move(other.bytes_)), fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ByteSource& ByteSource::operator=(ByteSource&& other) noexcept {
  if (this != &other) {
    // The current descriptor is closed before the other one is taken over, so it is not leaked.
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

// Returns n bytes at offset: a span into the owned vector when in memory, otherwise bytes read
// into scratch, which stay valid only until scratch is next reused.
std::expected<std::span<const uint8_t>, BagError> ByteSource::view(uint64_t offset, size_t n,
                                                                   ChunkBuffer& scratch) const {
  // Written as n > size_ - offset so the check cannot overflow: size 100, offset 90, n 20 gives 20
  // > 10 and fails.
  if (offset > size_ || n > size_ - offset) return std::unexpected(err("truncated MCAP record"));
  bytes_read_ += n;
  if (fd_ < 0) return std::span<const uint8_t>(bytes_.data() + offset, n);
  // When scratch must grow, its old storage is released first, so the old and new blocks are not
  // held at the same time.
  if (scratch.capacity() < n) {
    scratch.clear();
    scratch.shrink_to_fit();
  }
  scratch.resize(n);
  size_t done = 0;
  while (done < n) {
    // pread may return fewer bytes than asked for or be interrupted, so the loop continues until
    // all n bytes are in.
    ssize_t got = ::pread(fd_, scratch.data() + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(err(std::strerror(errno)));
    }
    // Zero bytes before n means end of file was reached short of the size recorded at open.
    if (got == 0) return std::unexpected(err("file shrank while reading"));
    done += static_cast<size_t>(got);
  }
  return std::span<const uint8_t>(scratch.data(), n);
}

// Without options no summary is loaded, nothing is planned and every CDR message is returned in
// file order.
std::expected<RawSampleReader, BagError> RawSampleReader::open(const std::string& path) {
  return open_with(path, std::nullopt);
}

std::expected<RawSampleReader, BagError> RawSampleReader::open(const std::string& path, ReadOptions options) {
  return open_with(path, std::move(options));
}

std::expected<RawSampleReader, BagError> RawSampleReader::from_bytes(std::vector<uint8_t> bytes, ReadOptions options) {
  try {
    return over(std::make_shared<const ByteSource>(std::move(bytes)), std::move(options));
  } catch (const std::bad_alloc&) {
    return std::unexpected(err("out of memory"));
  }
}

std::expected<RawSampleReader, BagError> RawSampleReader::open_with(const std::string& path,
                                                                    std::optional<ReadOptions> options) {
  try {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Each error path after a successful open closes fd before returning; once the ByteSource
    // exists, it owns fd.
    if (fd < 0) return std::unexpected(err(std::strerror(errno)));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(err(std::strerror(e)));
    }
    // Rejects FIFOs, directories and devices, whose size from fstat cannot bound the reads.
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::unexpected(err("not a regular file"));
    }
    return over(std::make_shared<const ByteSource>(fd, static_cast<uint64_t>(st.st_size)), options);
  } catch (const std::bad_alloc&) {
    return std::unexpected(err("out of memory"));
  }
}

std::expected<RawSampleReader, BagError> RawSampleReader::from_bytes(std::vector<uint8_t> bytes) {
  try {
    return over(std::make_shared<const ByteSource>(std::move(bytes)), std::nullopt);
  } catch (const std::bad_alloc&) {
    return std::unexpected(err("out of memory"));
  }
}

// Builds a reader over a shared source; info also uses it to get an independent reader over the
// same bytes.
std::expected<RawSampleReader, BagError> RawSampleReader::over(std::shared_ptr<const ByteSource> source,
                                                               std::optional<ReadOptions> options) {
  RawSampleReader r;
  uint64_t n = source->size();
  ChunkBuffer scratch;
  auto is_magic = [&](uint64_t at) -> std::expected<bool, BagError> {
    auto bytes = source->view(at, kMcapMagic.size(), scratch);
    if (!bytes) return std::unexpected(bytes.error());
    return std::equal(kMcapMagic.begin(), kMcapMagic.end(), bytes->begin());
  };
  // Records start after the leading magic at offset 8, so anything shorter cannot be an MCAP file.
  if (n < 8) return std::unexpected(err("missing MCAP magic"));
  auto head = is_magic(0);
  if (!head) return std::unexpected(head.error());
  if (!*head) return std::unexpected(err("missing MCAP magic"));
  r.pos_ = 8;
  r.end_ = n;
  // The tail magic is only looked for when the file is at least 16 bytes, so it cannot overlap the
  // head magic. A file without it is read up to its last byte, as an unfinished recording.
  if (n >= 16) {
    auto tail = is_magic(n - 8);
    if (!tail) return std::unexpected(tail.error());
    if (*tail) r.end_ = n - 8;
  }
  r.source_ = std::move(source);
  if (options) {
    // A summary that cannot be read (a damaged or hostile footer) leaves the scan.
    if (auto loaded = r.load_summary(); !loaded) r.summary_.reset();
    // Planning errors, unlike summary errors, fail the open.
    if (auto planned = r.plan(std::move(*options)); !planned) return std::unexpected(planned.error());
  }
  return r;
}

std::expected<std::optional<RawSample>, BagError> RawSampleReader::next() {
  RawSample sample;
  auto got = next_into(sample);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::optional<RawSample>{};
  return std::optional<RawSample>(std::move(sample));
}

// done_ is sticky: after the end or any error, later calls return false without reading. Clearing
// chunk_ drops a view into buffers that may be reused.
std::expected<bool, BagError> RawSampleReader::next_into(RawSample& out) {
  if (done_) return false;
  std::expected<bool, BagError> r;
  try {
    // The sorted path is taken only when options were given and ask for log-time order.
    r = options_ && options_->log_time_order ? step_sorted(out) : step(out);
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

// Read-ahead size used by top_record for file-backed sources.
constexpr size_t kWindow = 64 * 1024;

}  // namespace

// Returns the next top-level record's opcode and body and advances pos_ past it, or an empty
// optional once pos_ reaches end_. The body is valid until the next read into window_ or raw_.
std::expected<std::optional<std::pair<uint8_t, std::span<const uint8_t>>>, BagError> RawSampleReader::top_record() {
  using Result = std::optional<std::pair<uint8_t, std::span<const uint8_t>>>;
  if (pos_ >= end_) return Result{};
  uint64_t remaining = end_ - pos_;
  if (remaining < kRecordHeader) return std::unexpected(err(kShort));
  // In memory the views point straight into the owned bytes, so no window is needed.
  if (source_->in_memory()) {
    auto h = source_->view(pos_, kRecordHeader, raw_);
    if (!h) return std::unexpected(h.error());
    uint8_t op = (*h)[0];
    uint64_t len = get_le<uint64_t>(h->data() + 1);
    // Guards pos_ + header + len against wrapping before it is compared with end_.
    if (len > UINT64_MAX - kRecordHeader - pos_) return std::unexpected(err("MCAP record overflow"));
    if (pos_ + kRecordHeader + len > end_) return std::unexpected(err("truncated MCAP record"));
    auto body = source_->view(pos_ + kRecordHeader, static_cast<size_t>(len), raw_);
    if (!body) return std::unexpected(body.error());
    pos_ += kRecordHeader + len;
    return Result{{op, *body}};
  }
  // Small records come from a read-ahead window; a record longer than it is read on its own.
  auto in_window = [&](uint64_t at, uint64_t n) {
    // True when [at, at + n) lies wholly inside the cached window, tested by subtraction so that
    // nothing can overflow.
    return at >= window_at_ && at - window_at_ <= window_.size() && n <= window_.size() - (at - window_at_);
  };
  auto fill_window = [&](uint64_t at) -> std::expected<void, BagError> {
    // The window never reads past end_, so near the end it is shorter than 64 KiB.
    size_t n = static_cast<size_t>(std::min<uint64_t>(kWindow, end_ - at));
    auto v = source_->view(at, n, window_);
    if (!v) return std::unexpected(v.error());
    window_at_ = at;
    return {};
  };
  // The header is read through the window: a window starting at 0 and holding 65536 bytes cannot
  // serve a header at 65530 that runs past its end, so the window is refilled from 65530.
  if (!in_window(pos_, kRecordHeader))
    if (auto f = fill_window(pos_); !f) return std::unexpected(f.error());
  const uint8_t* h = window_.data() + (pos_ - window_at_);
  uint8_t op = h[0];
  uint64_t len = get_le<uint64_t>(h + 1);
  if (len > UINT64_MAX - kRecordHeader - pos_) return std::unexpected(err("MCAP record overflow"));
  if (pos_ + kRecordHeader + len > end_) return std::unexpected(err("truncated MCAP record"));
  uint64_t body_at = pos_ + kRecordHeader;
  // pos_ moves past the record before its body is read, so records with other opcodes cost no read
  // at all.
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
    // A large body gets its own read into raw_ rather than displacing the window.
    auto v = source_->view(body_at, static_cast<size_t>(len), raw_);
    if (!v) return std::unexpected(v.error());
    body = *v;
  }
  return Result{{op, body}};
}

// Loops over records until a message is emitted (true), the input ends (false) or an error occurs.
// Records come first from the current chunk's remainder, then from the plan if the reader is
// indexed, else from the top level.
std::expected<bool, BagError> RawSampleReader::step(RawSample& out) {
  while (true) {
    std::span<const uint8_t> body;
    uint8_t op;
    // chunk_ may alias window_ or raw_ for an uncompressed chunk; that stays valid because no new
    // top-level record is read until the chunk has been consumed.
    bool in_chunk = chunk_pos_ < chunk_.size();
    if (in_chunk) {
      size_t remaining = chunk_.size() - chunk_pos_;
      if (remaining < kRecordHeader) return std::unexpected(err(kShort));
      op = chunk_[chunk_pos_];
      uint64_t len = get_le<uint64_t>(chunk_.data() + chunk_pos_ + 1);
      // Compared against the remaining bytes so the test cannot overflow; the inner check only
      // chooses which error message to report.
      if (len > remaining - kRecordHeader) {
        if (len > UINT64_MAX - kRecordHeader - chunk_pos_) return std::unexpected(err("MCAP record overflow"));
        return std::unexpected(err("truncated MCAP record"));
      }
      body = chunk_.subspan(chunk_pos_ + kRecordHeader, static_cast<size_t>(len));
      chunk_pos_ += kRecordHeader + static_cast<size_t>(len);
    } else if (indexed_) {
      auto c = planned_chunk();
      if (!c) return std::unexpected(c.error());
      // Planned chunks run out at the end of the current group; step_sorted then moves to the next
      // group.
      if (!*c) return false;
      op = static_cast<uint8_t>(Op::chunk);
      body = **c;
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
        // A later schema or channel with the same id replaces the earlier one.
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
        // parse_message returns false for skipped or counted messages, and the loop then continues
        // with the next record.
        if (!m || *m) return m;
        break;
      }
      case Op::chunk: {
        if (in_chunk) return std::unexpected(err("MCAP chunk inside a chunk"));
        // On success chunk_ holds the chunk's records, and the next iterations read from them.
        if (auto c = enter_chunk(body); !c) return std::unexpected(c.error());
        break;
      }
      default:
        break;
    }
  }
}

// The message body is a u16 channel id at 0, a u32 sequence at 2, a u64 log time at 6 and a u64
// publish time at 14, followed by the payload after kMessagePrefix.
std::expected<bool, BagError> RawSampleReader::parse_message(std::span<const uint8_t> body, RawSample& out) {
  if (body.size() < kMessagePrefix) return std::unexpected(err(kShort));
  const uint8_t* p = body.data();
  uint16_t channel_id = get_le<uint16_t>(p);
  auto it = channels_.find(channel_id);
  // A message needs its channel already known, either from an earlier record or seeded from the
  // summary by plan.
  if (it == channels_.end()) return std::unexpected(err("message before channel"));
  const McapChannel& ch = it->second;
  // In counting mode every message only updates the tallies and is never emitted; the first
  // message seeds both start and end.
  if (counting_) {
    uint64_t t = get_le<uint64_t>(p + 6);
    counted_->start = counted_->message_count == 0 ? t : std::min(counted_->start, t);
    counted_->end = counted_->message_count == 0 ? t : std::max(counted_->end, t);
    ++counted_->message_count;
    ++(*counts_)[channel_id];
    return false;
  }
  // Messages in any other encoding are dropped silently rather than reported as errors.
  if (ch.message_encoding != "cdr" && ch.message_encoding != "cdr_le") return false;
  if (options_ && !selected(ch, get_le<uint64_t>(p + 6))) return false;
  const std::string* type_name;
  // Type name comes from the channel's schema, else from the channel's "ros_type" metadata, else
  // the message is an error.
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

// Body layout as read here: 16 bytes that are not read, the u64 uncompressed size at 16, the u32
// CRC at 24, then the compression string and a u64-length records field.
std::expected<void, BagError> RawSampleReader::enter_chunk(std::span<const uint8_t> body) {
  if (body.size() < 28) return std::unexpected(err(kShort));
  uint64_t declared = get_le<uint64_t>(body.data() + 16);
  uint32_t declared_crc = get_le<uint32_t>(body.data() + 24);
  Cursor c(body, 28);
  auto compression = c.string();
  if (!compression) return std::unexpected(compression.error());
  auto records = c.field<uint64_t>();
  if (!records) return std::unexpected(records.error());
  if (counting_) {
    ++counted_->chunk_count;
    // An empty compression name is reported as "none", and each name is listed once.
    std::string name = compression->empty() ? "none" : *compression;
    auto& names = counted_->compressions;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  std::span<const uint8_t> plain;
  if (compression->empty()) {
    plain = *records;  // the records stay where the chunk's body is held
  } else {
    if (*compression != "lz4" && *compression != "zstd")
      return std::unexpected(err("unsupported MCAP chunk compression: " + *compression));
    // The declared size is bounded before any buffer is sized from it.
    if (declared > kMaxChunkSize)
      return std::unexpected(err("MCAP chunk declares " + std::to_string(declared) + " bytes (limit " +
                                 std::to_string(kMaxChunkSize) + ")"));
    // Decompressed output goes into plain_, which is reused from chunk to chunk.
    auto out = *compression == "lz4" ? decompress_lz4(*records, declared, plain_)
                                     : decompress_zstd(*records, declared, plain_);
    if (!out) return std::unexpected(out.error());
    plain = {plain_.data(), plain_.size()};
  }
  // A stored CRC of 0 means no check; otherwise it is computed over the uncompressed records.
  if (declared_crc != 0 && crc32(plain) != declared_crc) return std::unexpected(err("MCAP chunk CRC mismatch"));
  chunk_ = plain;
  chunk_pos_ = 0;
  return {};
}

// The time range is inclusive at both ends; without a topic list, every topic passes.
bool RawSampleReader::selected(const McapChannel& channel, uint64_t log_time) const {
  if (log_time < options_->start || log_time > options_->end) return false;
  if (!options_->topics) return true;
  const auto& topics = *options_->topics;
  return std::find(topics.begin(), topics.end(), channel.topic) != topics.end();
}

namespace {

// Fields in order: u64 message count, a u16 and three u32 values that are skipped, u32 chunk
// count, u64 start, u64 end, then a u32-length map.
std::expected<McapStatistics, BagError> parse_statistics(std::span<const uint8_t> body) {
  Cursor c(body);
  McapStatistics st;
  auto count = c.num<uint64_t>();
  if (!count) return std::unexpected(count.error());
  st.message_count = *count;
  if (auto skip = c.num<uint16_t>(); !skip) return std::unexpected(skip.error());
  for (int i = 0; i < 3; ++i)
    if (auto skip = c.num<uint32_t>(); !skip) return std::unexpected(skip.error());
  auto chunks = c.num<uint32_t>();
  auto start = c.num<uint64_t>();
  auto end = c.num<uint64_t>();
  auto map = c.field<uint32_t>();
  // Because a failed read moves the cursor to the end, one combined check here covers all four
  // reads.
  if (!chunks || !start || !end || !map) return std::unexpected(err(kShort));
  st.chunk_count = *chunks;
  st.start = *start;
  st.end = *end;
  // Each map entry is 10 bytes, a u16 channel id and a u64 count, so a 20-byte map yields two
  // entries.
  if (map->size() % 10 != 0) return std::unexpected(err("bad MCAP statistics"));
  for (size_t i = 0; i < map->size(); i += 10)
    st.channel_counts.emplace_back(get_le<uint16_t>(map->data() + i), get_le<uint64_t>(map->data() + i + 2));
  return st;
}

// Reads the chunk's time range, record offset and length, its channel map and the compression
// name; only the channel ids are kept from the 10-byte map entries.
std::expected<McapChunkIndex, BagError> parse_chunk_index(std::span<const uint8_t> body) {
  Cursor c(body);
  McapChunkIndex ci;
  auto start = c.num<uint64_t>();
  auto end = c.num<uint64_t>();
  auto offset = c.num<uint64_t>();
  auto length = c.num<uint64_t>();
  auto map = c.field<uint32_t>();
  auto index_length = c.num<uint64_t>();
  if (!start || !end || !offset || !length || !map || !index_length) return std::unexpected(err(kShort));
  auto compression = c.string();
  if (!compression) return std::unexpected(compression.error());
  ci.start = *start;
  ci.end = *end;
  ci.offset = *offset;
  ci.length = *length;
  ci.compression = std::move(*compression);
  if (map->size() % 10 != 0) return std::unexpected(err("bad MCAP chunk index"));
  for (size_t i = 0; i < map->size(); i += 10) ci.channels.push_back(get_le<uint16_t>(map->data() + i));
  return ci;
}

// Record header plus the 20-byte footer body.
constexpr size_t kFooterRecord = kRecordHeader + 20;

}  // namespace

// Fills summary_ from the summary section that the footer points to. Returns success with no
// summary when the file is not closed or has no summary; fails on any damaged bytes.
std::expected<void, BagError> RawSampleReader::load_summary() {
  uint64_t size = source_->size();
  // A summary is only looked for when the trailing magic was found, which is what makes end_ + 8
  // equal the file size.
  if (end_ + 8 != size || end_ < 8 + kFooterRecord) return {};  // not closed
  uint64_t footer_at = end_ - kFooterRecord;
  ChunkBuffer scratch;
  auto footer = source_->view(footer_at, kFooterRecord, scratch);
  if (!footer) return std::unexpected(footer.error());
  const uint8_t* f = footer->data();
  if (f[0] != static_cast<uint8_t>(Op::footer) || get_le<uint64_t>(f + 1) != 20) return {};
  uint64_t summary_start = get_le<uint64_t>(f + 9);
  uint32_t summary_crc = get_le<uint32_t>(f + 25);
  // A summary start of 0 means the file records no summary.
  if (summary_start == 0) return {};
  if (summary_start < 8 || summary_start > footer_at) return std::unexpected(err("bad MCAP summary offset"));
  size_t length = static_cast<size_t>(footer_at - summary_start);
  // The read runs from the summary's start through the footer's fields that come before its CRC,
  // so the CRC below covers that whole span; only the first length bytes are parsed as records.
  auto bytes = source_->view(summary_start, length + kRecordHeader + 16, scratch);
  if (!bytes) return std::unexpected(bytes.error());
  if (summary_crc != 0 && crc32(*bytes) != summary_crc) return std::unexpected(err("MCAP summary CRC mismatch"));
  McapSummary sum;
  std::span<const uint8_t> recs = bytes->first(length);
  size_t pos = 0;
  while (pos < recs.size()) {
    if (recs.size() - pos < kRecordHeader) return std::unexpected(err(kShort));
    uint8_t op = recs[pos];
    uint64_t len = get_le<uint64_t>(recs.data() + pos + 1);
    if (len > recs.size() - pos - kRecordHeader) return std::unexpected(err("truncated MCAP record"));
    auto body = recs.subspan(pos + kRecordHeader, static_cast<size_t>(len));
    pos += kRecordHeader + static_cast<size_t>(len);
    switch (static_cast<Op>(op)) {
      case Op::schema: {
        auto sc = parse_schema(body);
        if (!sc) return std::unexpected(sc.error());
        uint16_t id = sc->id;
        sum.schemas.insert_or_assign(id, std::move(*sc));
        break;
      }
      case Op::channel: {
        auto ch = parse_channel(body);
        if (!ch) return std::unexpected(ch.error());
        uint16_t id = ch->id;
        sum.channels.insert_or_assign(id, std::move(*ch));
        break;
      }
      case Op::statistics: {
        auto st = parse_statistics(body);
        if (!st) return std::unexpected(st.error());
        sum.statistics = std::move(*st);
        break;
      }
      case Op::chunk_index: {
        auto ci = parse_chunk_index(body);
        if (!ci) return std::unexpected(ci.error());
        // Each indexed chunk must lie between the leading magic and end_, which lets planned_chunk
        // read it without further range checks.
        if (ci->offset < 8 || ci->length < kRecordHeader || ci->offset > end_ || ci->length > end_ - ci->offset)
          return std::unexpected(err("MCAP chunk index points outside the file"));
        sum.chunks.push_back(std::move(*ci));
        break;
      }
      default:
        break;
    }
  }
  // summary_ is only set once every record has parsed.
  summary_ = std::move(sum);
  return {};
}

// Stores the options and, when the summary has chunk indexes, switches to indexed reading of only
// the matching chunks, grouped for sorting if log-time order is asked for.
std::expected<void, BagError> RawSampleReader::plan(ReadOptions options) {
  options_ = std::move(options);
  if (options_->start > options_->end) {
    // With no groups, planned_chunk reports nothing and every read ends at once.
    indexed_ = true;  // nothing to read
    return {};
  }
  // Without chunk indexes the file is scanned, and parse_message applies the filter to each
  // message.
  if (!summary_ || summary_->chunks.empty()) return {};
  indexed_ = true;
  // Indexed reading jumps straight to chunks and skips top-level schema and channel records, so
  // the maps are seeded from the summary.
  schemas_ = summary_->schemas;
  channels_ = summary_->channels;
  std::vector<uint16_t> wanted;
  if (options_->topics)
    for (const auto& [id, ch] : channels_)
      if (std::find(options_->topics->begin(), options_->topics->end(), ch.topic) != options_->topics->end())
        wanted.push_back(id);
  std::vector<McapChunkIndex> chosen;
  for (const auto& c : summary_->chunks) {
    if (c.end < options_->start || c.start > options_->end) continue;
    // A chunk with an empty channel list cannot be ruled out by topic, so it is kept.
    if (options_->topics && !c.channels.empty() &&
        std::none_of(c.channels.begin(), c.channels.end(),
                     [&](uint16_t id) { return std::find(wanted.begin(), wanted.end(), id) != wanted.end(); }))
      continue;
    chosen.push_back(c);
  }
  auto by_offset = [](const McapChunkIndex& a, const McapChunkIndex& b) { return a.offset < b.offset; };
  if (!options_->log_time_order) {
    std::sort(chosen.begin(), chosen.end(), by_offset);
    // File order needs a single group, read in offset order.
    groups_.push_back(std::move(chosen));
    return {};
  }
  // Chunks whose times overlap are read together and their samples sorted.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const McapChunkIndex& a, const McapChunkIndex& b) { return a.start < b.start; });
  uint64_t group_end = 0;
  for (auto& c : chosen) {
    // Merges chunks with overlapping time ranges: [0,10], [5,20] and [25,30] give the groups
    // {[0,10],[5,20]} and {[25,30]}. A chunk starting exactly at the group's end joins that group.
    if (groups_.empty() || c.start > group_end) {
      groups_.emplace_back();
      group_end = c.end;
    }
    group_end = std::max(group_end, c.end);
    groups_.back().push_back(std::move(c));
  }
  // Within a group, chunks are read in offset order; the samples are sorted by time later.
  for (auto& g : groups_) std::sort(g.begin(), g.end(), by_offset);
  return {};
}

// Hands out the next chunk body of the current group, or nothing when that group is exhausted;
// only step_sorted moves group_ forward.
std::expected<std::optional<std::span<const uint8_t>>, BagError> RawSampleReader::planned_chunk() {
  using Result = std::optional<std::span<const uint8_t>>;
  if (group_ >= groups_.size() || group_chunk_ >= groups_[group_].size()) return Result{};
  const McapChunkIndex& c = groups_[group_][group_chunk_++];
  auto rec = source_->view(c.offset, static_cast<size_t>(c.length), raw_);
  if (!rec) return std::unexpected(rec.error());
  // The record at the indexed offset must be a chunk whose own length matches the index.
  if ((*rec)[0] != static_cast<uint8_t>(Op::chunk) || get_le<uint64_t>(rec->data() + 1) != c.length - kRecordHeader)
    return std::unexpected(err("MCAP chunk index points at no chunk"));
  return Result{rec->subspan(kRecordHeader)};
}

// Collects all samples of one group, stably sorts them by log time so equal times keep file order,
// then hands them out one by one. Each group is held in memory whole.
std::expected<bool, BagError> RawSampleReader::step_sorted(RawSample& out) {
  while (sorted_pos_ >= sorted_.size()) {
    sorted_.clear();
    sorted_pos_ = 0;
    // Without an index the whole file is one group.
    if (indexed_ ? group_ >= groups_.size() : group_ > 0) return false;
    while (true) {
      RawSample s;
      auto got = step(s);
      if (!got) return got;
      if (!*got) break;
      sorted_.push_back(std::move(s));
    }
    // An empty group leaves sorted_ empty, so the outer loop goes on to the next group.
    ++group_;
    group_chunk_ = 0;
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const RawSample& a, const RawSample& b) { return a.log_time < b.log_time; });
  }
  out = std::move(sorted_[sorted_pos_++]);
  return true;
}

// Works on a fresh reader over the shared source, so this reader's position and state are
// untouched.
std::expected<BagInfo, BagError> RawSampleReader::info(bool use_summary) const {
  try {
    auto r = over(source_, std::nullopt);
    if (!r) return std::unexpected(r.error());
    BagInfo info;
    std::unordered_map<uint16_t, uint64_t> counts;
    // Statistics are trusted only when present and every channel they count has a channel record.
    auto complete = [](const McapSummary& sum) {
      if (!sum.statistics) return false;
      for (auto [id, n] : sum.statistics->channel_counts)
        if (!sum.channels.contains(id)) return false;
      return true;
    };
    // When the summary is not wanted, does not load or is incomplete, the code falls back to the
    // counting scan.
    if (auto loaded = use_summary ? r->load_summary() : std::expected<void, BagError>{};
        loaded && r->summary_ && complete(*r->summary_)) {
      const McapSummary& sum = *r->summary_;
      info.from_summary = true;
      info.message_count = sum.statistics->message_count;
      info.start = sum.statistics->start;
      info.end = sum.statistics->end;
      info.chunk_count = sum.statistics->chunk_count;
      for (const auto& c : sum.chunks) {
        std::string name = c.compression.empty() ? "none" : c.compression;
        if (std::find(info.compressions.begin(), info.compressions.end(), name) == info.compressions.end())
          info.compressions.push_back(std::move(name));
      }
      for (auto [id, n] : sum.statistics->channel_counts) counts[id] += n;
      r->channels_ = sum.channels;
      r->schemas_ = sum.schemas;
    } else {
      r->counting_ = true;
      r->counts_ = &counts;
      r->counted_ = &info;
      RawSample unused;
      // In counting mode parse_message never emits anything, so this single call scans the whole
      // file.
      auto got = r->step(unused);
      if (!got) return std::unexpected(got.error());
    }
    std::vector<uint16_t> ids;
    for (const auto& [id, ch] : r->channels_) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    // Topics are listed by ascending channel id; a channel without messages gets a count of 0.
    for (uint16_t id : ids) {
      const McapChannel& ch = r->channels_.at(id);
      BagInfo::Topic t{ch.topic, "", ch.message_encoding, counts[id]};
      if (auto s = r->schemas_.find(ch.schema_id); s != r->schemas_.end()) {
        t.type = s->second.name;
      } else if (auto m = ch.metadata.find("ros_type"); m != ch.metadata.end()) {
        t.type = m->second;
      }
      info.topics.push_back(std::move(t));
    }
    return info;
  } catch (const std::bad_alloc&) {
    return std::unexpected(err("out of memory"));
  }
}

// Returns the data of the lowest-id schema with this name, so the choice does not depend on map
// order; nothing is returned when there is no such schema or its data is not valid UTF-8.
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
