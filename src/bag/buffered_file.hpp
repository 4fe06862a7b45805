// An output file behind a fixed write buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "bag/raw_msg.hpp"

namespace vlm::bag {

class BufferedFile {
 public:
  static constexpr size_t kDefaultCapacity = 8192;

  // Creates or truncates the file (mode 0666 before the umask); the error is the system's text.
  static std::expected<BufferedFile, BagError> create(const std::string& path,
                                                      size_t capacity = kDefaultCapacity);

  // Takes over an open descriptor.
  explicit BufferedFile(int fd, size_t capacity = kDefaultCapacity);
  BufferedFile(BufferedFile&& other) noexcept;
  BufferedFile& operator=(BufferedFile&& other) noexcept;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  // Writes out what is buffered (a failure is not reported; call close for that) and closes the file.
  ~BufferedFile();

  // Buffers the bytes; writes the buffer out when they do not fit, and large writes go straight through.
  // After a failed write every later write, flush and close fails with the same text: the file
  // lacks bytes from then on.
  std::expected<void, BagError> write(std::span<const uint8_t> bytes);
  // Hands the buffered bytes to the operating system.
  std::expected<void, BagError> flush();
  // The first write failure, if any.
  std::expected<void, BagError> status() const {
    if (failed_) return std::unexpected(*failed_);
    return {};
  }
  // Flushes and closes the file, reporting a failure of either; later calls change nothing.
  std::expected<void, BagError> close();

 private:
  void close_now();
  std::expected<void, BagError> write_all(const uint8_t* data, size_t size);
  std::expected<void, BagError> fail(BagError e);

  int fd_ = -1;
  size_t capacity_ = 0;
  size_t used_ = 0;
  std::unique_ptr<uint8_t[]> buf_;
  std::optional<BagError> failed_;  // the first write failure
};

}  // namespace vlm::bag
