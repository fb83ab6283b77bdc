// Where a child's output is read into: the growth policy (shared,
// output_bytes.cpp) and the memory each system provides for it (posix/ and
// win32/output_os.cpp). Private to platform.
//
// A stream's bytes land once, where the caller will read them: outputs up to
// a MiB on the heap, whose memory the process reuses from run to run (fresh
// pages cost a fault and zeroing each: about 1.2 ms a MiB on a virtual
// machine), larger ones in a single mapping that grows in steps without
// copying what it holds and is committed (populated where the system can) a
// step at a time rather than page by page on first write.
#ifndef PLATFORM_OUTPUT_OS_H
#define PLATFORM_OUTPUT_OS_H

#include <cstddef>
#include <optional>
#include <span>

#include "platform/output_bytes.h"

namespace platform {

namespace output_os {

// A fresh mapping with at least `bytes` committed, read-write and populated
// where the system can; `reserve` (>= bytes) is a hint of how far it may grow
// in place. False when the system has no memory for it.
bool map(Mapping& mapping, std::size_t bytes, std::size_t reserve) noexcept;
// Grows `mapping` to at least `bytes` committed, keeping its content; the base
// may move. False (mapping unchanged) when the system has no memory for it.
bool grow(Mapping& mapping, std::size_t bytes) noexcept;
// Gives the mapping back; it is empty afterwards.
void unmap(Mapping& mapping) noexcept;

}  // namespace output_os

// The growth policy: the capacity after `capacity` when `needed` more bytes
// than `capacity` must fit. On the heap from kHeapStart, doubling up to
// kHeapBytes; then a mapping that doubles up to kDoublingLimit and then grows
// by an eighth, so that what is committed stays within 9/8 of what was read
// plus at most kDoublingLimit (the doubling range), and at most twice what was
// read below that.
struct OutputGrowth {
  static constexpr std::size_t kHeapStart = std::size_t{64} << 10;
  static constexpr std::size_t kHeapBytes = std::size_t{1} << 20;
  static constexpr std::size_t kDoublingLimit = std::size_t{8} << 20;
  static constexpr std::size_t kAlign = std::size_t{2} << 20;  // a huge page
  // The address space a mapping asks for up front, to grow in place (where
  // the system grows by committing within a reservation).
  static constexpr std::size_t kReserve = std::size_t{1} << 32;
  static std::size_t next_capacity(std::size_t capacity, std::size_t needed);
};

// One output stream's bytes as they are read, up to an optional limit: the
// buffer never offers room beyond one byte past the limit, and a stream that
// brings more than the limit keeps exactly the limit's bytes and is marked as
// over it (the one rule for the limit; the systems only stop reading then).
class OutputBuffer {
 public:
  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Keeps at most `limit` bytes (none: no limit); set before the first read.
  void set_limit(std::optional<std::size_t> limit) noexcept { limit_ = limit; }
  // The free room after the bytes held (empty when full or not yet made),
  // never more than one byte past the limit.
  std::span<char> free_space() noexcept {
    std::size_t room = capacity_ - bytes_.size_;
    if (limit_ && room > *limit_ - bytes_.size_ + 1) room = *limit_ - bytes_.size_ + 1;
    return {bytes_.data_ + bytes_.size_, room};
  }
  // Room for at least `more` bytes, by the growth policy (never more than
  // one byte past the limit is asked for). Throws std::bad_alloc when the
  // system has no memory left.
  void reserve_more(std::size_t more);
  // `count` bytes of free_space() now hold output; what passes the limit is
  // dropped and marks the buffer as over it.
  void commit(std::size_t count) noexcept {
    bytes_.size_ += count;
    if (limit_ && bytes_.size_ > *limit_) {
      bytes_.size_ = *limit_;
      over_limit_ = true;
    }
  }
  // Appends a copy of `bytes`, growing as needed, up to the limit (as commit).
  void append(std::span<const char> bytes);
  // Whether the stream brought more bytes than the limit: it is done with.
  bool over_limit() const noexcept { return over_limit_; }
  std::size_t size() const noexcept { return bytes_.size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  // The bytes read; the buffer is empty afterwards.
  OutputBytes take() noexcept;

 private:
  OutputBytes bytes_;
  std::size_t capacity_ = 0;
  std::optional<std::size_t> limit_;
  bool over_limit_ = false;
};

}  // namespace platform

#endif  // PLATFORM_OUTPUT_OS_H
