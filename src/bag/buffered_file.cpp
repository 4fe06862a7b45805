/*
 * Puts a heap buffer of capacity_ bytes in front of a POSIX descriptor. write copies into the
 * buffer, flush hands it to write_all, and write_all loops over ::write until every byte is out.
 * fail records the failure in failed_, and each public call checks failed_ first, so the first
 * error sticks. The descriptor is owned: a move hands it over and sets the source to -1. The
 * destructor and move assignment go through close_now, which flushes and closes while ignoring
 * errors.
 */
#include "bag/buffered_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace vlm::bag {
namespace {

BagError system_error(int err) { return BagError{std::strerror(err)}; }

}  // namespace

std::expected<BufferedFile, BagError> BufferedFile::create(const std::string& path, size_t capacity) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(system_error(errno));
  return BufferedFile(fd, capacity);
}

BufferedFile::BufferedFile(int fd, size_t capacity)
    : fd_(fd), capacity_(capacity == 0 ? 1 : capacity), buf_(new uint8_t[capacity_]) {}

BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      capacity_(other.capacity_),
      used_(std::exchange(other.used_, 0)),
      buf_(std::move(other.buf_)),
      failed_(std::move(other.failed_)) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
  if (this != &other) {
    // The current file is flushed and closed before taking over the other descriptor.
    close_now();
    fd_ = std::exchange(other.fd_, -1);
    capacity_ = other.capacity_;
    used_ = std::exchange(other.used_, 0);
    buf_ = std::move(other.buf_);
    failed_ = std::move(other.failed_);
  }
  return *this;
}

BufferedFile::~BufferedFile() { close_now(); }

void BufferedFile::close_now() {
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
  fd_ = -1;
}

std::expected<void, BagError> BufferedFile::fail(BagError e) {
  failed_ = e;
  return std::unexpected(std::move(e));
}

std::expected<void, BagError> BufferedFile::close() {
  if (failed_) return std::unexpected(*failed_);
  if (fd_ < 0) return {};
  auto flushed = flush();
  // close runs even when the flush failed; errno is saved at once, EINTR counts as success and the
  // descriptor is marked closed either way.
  int rc = ::close(fd_);
  int e = errno;
  fd_ = -1;
  if (!flushed) return flushed;
  if (rc != 0 && e != EINTR) return fail(system_error(e));
  return {};
}

std::expected<void, BagError> BufferedFile::write_all(const uint8_t* data, size_t size) {
  if (failed_) return std::unexpected(*failed_);
  if (fd_ < 0) return fail(BagError{"file already closed"});
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(errno));
    }
    if (n == 0) return fail(BagError{"failed to write whole buffer"});
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, BagError> BufferedFile::flush() {
  if (failed_) return std::unexpected(*failed_);
  if (used_ == 0) return {};
  size_t n = used_;
  // used_ is cleared before writing, so a failed write does not resend those bytes; write_all
  // records the failure.
  used_ = 0;
  return write_all(buf_.get(), n);
}

std::expected<void, BagError> BufferedFile::write(std::span<const uint8_t> bytes) {
  if (failed_) return std::unexpected(*failed_);
  // With capacity 8192 and 8000 used, 500 bytes flush the 8000 and are then buffered; 9000 bytes
  // flush and then go straight out, keeping file order.
  if (bytes.size() > capacity_ - used_) {
    if (auto r = flush(); !r) return r;
  }
  if (bytes.size() >= capacity_) return write_all(bytes.data(), bytes.size());
  std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

}  // namespace vlm::bag
