// An unsigned 128-bit integer in standard C++, with just the operations the
// clock and its readers use: build from seconds and nanoseconds, add, compare,
// divide by a small number, and decimal digits.
#ifndef BASE_UINT128_H
#define BASE_UINT128_H

#include <array>
#include <charconv>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <utility>

namespace base {

class UInt128 {
 public:
  constexpr UInt128() = default;
  constexpr UInt128(std::uint64_t low) : low_(low) {}  // NOLINT: widening, as for built-in types
  constexpr UInt128(std::uint64_t high, std::uint64_t low) : high_(high), low_(low) {}

  static constexpr UInt128 max() { return UInt128(~std::uint64_t{0}, ~std::uint64_t{0}); }

  constexpr std::uint64_t high() const { return high_; }
  constexpr std::uint64_t low() const { return low_; }

  // this * factor + addend, modulo 2^128.
  constexpr UInt128 mul_add(std::uint32_t factor, std::uint64_t addend) const {
    // Multiply 32-bit limbs so that no partial product overflows 64 bits.
    const std::array<std::uint64_t, 4> limbs{low_ & kMask32, low_ >> 32, high_ & kMask32,
                                             high_ >> 32};
    std::array<std::uint64_t, 4> out{};
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs.size(); ++i) {
      const std::uint64_t product = limbs[i] * factor + carry;
      out[i] = product & kMask32;
      carry = product >> 32;
    }
    const UInt128 scaled((out[3] << 32) | out[2], (out[1] << 32) | out[0]);
    return scaled + UInt128(addend);
  }

  // Quotient and remainder of a division by a non-zero 32-bit divisor.
  constexpr std::pair<UInt128, std::uint32_t> divmod(std::uint32_t divisor) const {
    const std::array<std::uint64_t, 4> limbs{high_ >> 32, high_ & kMask32, low_ >> 32,
                                             low_ & kMask32};
    std::array<std::uint64_t, 4> q{};
    std::uint64_t rem = 0;
    for (std::size_t i = 0; i < limbs.size(); ++i) {
      const std::uint64_t part = (rem << 32) | limbs[i];
      q[i] = part / divisor;
      rem = part % divisor;
    }
    return {UInt128((q[0] << 32) | q[1], (q[2] << 32) | q[3]), static_cast<std::uint32_t>(rem)};
  }

  // Sum modulo 2^128.
  friend constexpr UInt128 operator+(UInt128 a, UInt128 b) {
    const std::uint64_t low = a.low_ + b.low_;
    return UInt128(a.high_ + b.high_ + (low < a.low_ ? 1 : 0), low);
  }

  // Members compare high word first, which is the numeric order.
  friend constexpr bool operator==(const UInt128&, const UInt128&) = default;
  friend constexpr std::strong_ordering operator<=>(const UInt128&, const UInt128&) = default;

 private:
  static constexpr std::uint64_t kMask32 = 0xFFFF'FFFFu;

  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

// seconds * 10^9 + nanos: a clock reading in nanoseconds.
constexpr UInt128 nanoseconds_from(std::uint64_t seconds, std::uint64_t nanos) {
  return UInt128(seconds).mul_add(1'000'000'000u, nanos);
}

// At most 39 digits.
inline constexpr std::size_t kUInt128MaxDigits = 39;

// Writes the decimal digits of `value` into [first, last) as std::to_chars
// does for built-in integers: no sign, no leading zeros, "0" for zero;
// errc::value_too_large and `last` when the digits do not fit.
constexpr std::to_chars_result to_chars(char* first, char* last, UInt128 value) {
  std::array<char, kUInt128MaxDigits> reversed{};
  std::size_t n = 0;
  do {
    const auto [quotient, digit] = value.divmod(10);
    reversed[n++] = static_cast<char>('0' + digit);
    value = quotient;
  } while (value != UInt128(0));
  if (last - first < static_cast<std::ptrdiff_t>(n)) return {last, std::errc::value_too_large};
  while (n > 0) *first++ = reversed[--n];
  return {first, std::errc{}};
}

}  // namespace base

#endif  // BASE_UINT128_H
