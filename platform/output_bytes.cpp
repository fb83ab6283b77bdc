// A child's output bytes and the buffer they are read into: the growth policy,
// the same for every system. The memory itself comes from output_os.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <utility>

#include "platform/output_bytes.h"
#include "platform/output_os.h"

namespace platform {
namespace {

constexpr std::size_t kPage = std::size_t{4} << 10;

// For 5000 and a unit of 4096 the rest is 904, so 3192 is added to give 8192. Throws rather than
// wrapping past SIZE_MAX.
std::size_t round_up(std::size_t value, std::size_t unit) {
  const std::size_t rest = value % unit;
  if (rest == 0) return value;
  if (value > SIZE_MAX - (unit - rest)) throw std::bad_alloc();
  return value + (unit - rest);
}

}  // namespace

OutputBytes::OutputBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  data_ = static_cast<char*>(std::malloc(bytes.size()));
  if (data_ == nullptr) throw std::bad_alloc();
  std::memcpy(data_, bytes.data(), bytes.size());
  size_ = bytes.size();
  count_holders();
}

OutputBytes::OutputBytes(const OutputBytes& other) {
  if (other.holders_ == nullptr) {
    *this = OutputBytes(other.view());
    return;
  }
  // Relaxed is enough: `other` is itself a holder, so the count cannot fall to zero during the
  // copy.
  other.holders_->fetch_add(1, std::memory_order_relaxed);
  data_ = other.data_;
  size_ = other.size_;
  mapping_ = other.mapping_;
  holders_ = other.holders_;
}

OutputBytes& OutputBytes::operator=(const OutputBytes& other) {
  // The copy is complete before the old bytes are released, so a failed allocation leaves this
  // value as it was.
  if (this != &other) *this = OutputBytes(other);
  return *this;
}

OutputBytes& OutputBytes::operator=(std::string_view bytes) { return *this = OutputBytes(bytes); }

OutputBytes::OutputBytes(OutputBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      holders_(std::exchange(other.holders_, nullptr)),
      mapping_(std::exchange(other.mapping_, {})) {}

OutputBytes& OutputBytes::operator=(OutputBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    holders_ = std::exchange(other.holders_, nullptr);
    mapping_ = std::exchange(other.mapping_, {});
  }
  return *this;
}

OutputBytes::~OutputBytes() { release(); }

void OutputBytes::count_holders() noexcept {
  if (data_ != nullptr && holders_ == nullptr) {
    holders_ = new (std::nothrow) std::atomic<std::size_t>(1);
  }
}

void OutputBytes::release() noexcept {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
  // acquire-release order makes the other holders' reads finish before the memory is given back.
  const bool last = holders_ == nullptr || holders_->fetch_sub(1, std::memory_order_acq_rel) == 1;
  if (last) {
    delete holders_;
    if (mapping_.base != nullptr) {
      output_os::unmap(mapping_);
    } else {
      std::free(data_);
    }
  }
  data_ = nullptr;
  size_ = 0;
  holders_ = nullptr;
  mapping_ = {};
}

std::ostream& operator<<(std::ostream& stream, const OutputBytes& bytes) {
  return stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `needed` counts from the capacity, not from the bytes held. From 64 KiB, one more byte gives 128
// KiB; from 8 MiB, an eighth more is 9 MiB, which rounds up to 10 MiB.
std::size_t OutputGrowth::next_capacity(std::size_t capacity, std::size_t needed) {
  if (needed > SIZE_MAX - capacity) throw std::bad_alloc();
  const std::size_t want = capacity + needed;
  if (want <= kHeapBytes) {
    std::size_t next = capacity < kHeapStart ? kHeapStart : capacity * 2;
    while (next < want) next *= 2;
    // Doubling a capacity that a limit had cut to an odd size can overshoot the heap's bound;
    // `want` still fits under it.
    return next < kHeapBytes ? next : kHeapBytes;
  }
  std::size_t next = capacity;
  if (capacity < kDoublingLimit) {
    next = capacity * 2;
  } else if (capacity <= SIZE_MAX - capacity / 8) {
    next = capacity + capacity / 8;
  }
  if (next < want) next = want;
  return round_up(next, next >= kAlign ? kAlign : kPage);
}

void OutputBuffer::reserve_more(std::size_t more) {
  const std::size_t size = bytes_.size_;
  // The one byte past the limit lets commit() tell a stream that goes over from one that ends
  // exactly there.
  if (limit_ && more > *limit_ - size + 1) more = *limit_ - size + 1;
  if (capacity_ - size >= more) return;
  std::size_t next = OutputGrowth::next_capacity(capacity_, size + more - capacity_);
  if (limit_ && *limit_ < SIZE_MAX - kPage) {
    // Never more than the limit and the byte that tells it was passed.
    const std::size_t most = round_up(*limit_ + 1, kPage);
    // A limit of 5000 makes this 8192, in place of the policy's first step of 65536.
    if (next > most) next = most;
  }
  // Capacity only grows until take(), so a buffer that has moved to a mapping does not come back
  // here, and realloc sees a heap block or null.
  if (next <= OutputGrowth::kHeapBytes) {
    void* grown = std::realloc(bytes_.data_, next);
    if (grown == nullptr) throw std::bad_alloc();
    bytes_.data_ = static_cast<char*>(grown);
    capacity_ = next;
    return;
  }
  output_os::Mapping& mapping = bytes_.mapping_;
  if (mapping.base == nullptr) {
    // Leaving the heap: the few bytes held there move once.
    output_os::Mapping fresh;
    // Mapped into a local first: if this fails, the buffer still holds its heap block and bytes.
    if (!output_os::map(fresh, next, OutputGrowth::kReserve)) throw std::bad_alloc();
    if (size != 0) std::memcpy(fresh.base, bytes_.data_, size);
    std::free(bytes_.data_);
    mapping = fresh;
  } else if (!output_os::grow(mapping, next)) {
    throw std::bad_alloc();
  }
  // Read again after each growth, since the base may have moved and more may be committed than was
  // asked for.
  bytes_.data_ = mapping.base;
  capacity_ = mapping.committed;
}

void OutputBuffer::append(std::span<const char> bytes) {
  if (limit_ && bytes.size() > *limit_ - bytes_.size_) {
    bytes = bytes.first(*limit_ - bytes_.size_);
    // Marked before the test for empty: a buffer already at its limit cuts the new bytes to none,
    // yet has still been brought too many.
    over_limit_ = true;
  }
  if (bytes.empty()) return;
  reserve_more(bytes.size());
  std::memcpy(bytes_.data_ + bytes_.size_, bytes.data(), bytes.size());
  bytes_.size_ += bytes.size();
}

OutputBytes OutputBuffer::take() noexcept {
  if (bytes_.mapping_.base == nullptr && bytes_.data_ != nullptr) {
    // A heap block gives back what it did not use (shrinking in place).
    if (bytes_.size_ == 0) {
      // Freed here because realloc to a size of zero has no dependable result.
      bytes_.release();
    } else if (void* shrunk = std::realloc(bytes_.data_, bytes_.size_); shrunk != nullptr) {
      // If shrinking fails, the old block is still valid and is handed over at its full size.
      bytes_.data_ = static_cast<char*>(shrunk);
    }
  }
  capacity_ = 0;
  // The count is made only now: while the buffer fills, it is the sole holder and may move the
  // bytes freely.
  bytes_.count_holders();
  return std::move(bytes_);
}

}  // namespace platform
