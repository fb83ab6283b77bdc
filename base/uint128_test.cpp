/*
 * Checks the 128-bit integer mostly through its decimal text, so a wrong carry or a wrong digit
 * shows up as a string mismatch. Ordering, remainders and the short-buffer result are compared
 * directly.
 */
#include "base/uint128.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using base::UInt128;

std::string digits(UInt128 v) {
  std::array<char, base::kUInt128MaxDigits> buf{};
  // The buffer holds exactly the 39 digits of the largest value. No terminator is written, so the
  // string ends at the returned pointer.
  const auto r = base::to_chars(buf.data(), buf.data() + buf.size(), v);
  EXPECT_EQ(r.ec, std::errc{});
  return std::string(buf.data(), r.ptr);
}

TEST(UInt128, ArithmeticCarriesAcrossWords) {
  constexpr std::uint64_t kMax64 = ~std::uint64_t{0};
  struct Case {
    UInt128 value;
    std::string_view expected;
  };
  // The fourth row is (2^64 - 1) * 10^9 + (10^9 - 1) = 2^64 * 10^9 - 1, which needs both words.
  const Case cases[] = {
      {UInt128{0}, "0"},
      {UInt128{kMax64} + 1, "18446744073709551616"},
      {UInt128::max() + 1, "0"},
      {UInt128{kMax64}.mul_add(1'000'000'000u, 999'999'999), "18446744073709551615999999999"},
      {UInt128{kMax64, kMax64 - 9}.mul_add(1, 9), "340282366920938463463374607431768211455"},
      {base::nanoseconds_from(1'765'923'406, 123'456'789), "1765923406123456789"},
      {UInt128::max().divmod(10).first, "34028236692093846346337460743176821145"},
      {UInt128{1, 0}.divmod(1'000'000).first, "18446744073709"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(digits(c.value), c.expected);
  }
  EXPECT_EQ(UInt128::max().divmod(10).second, 5u);
  EXPECT_EQ(UInt128(1, 0).divmod(1'000'000).second, 551'616u);
}

TEST(UInt128, OrdersByHighWordFirst) {
  EXPECT_LT(UInt128(0, ~std::uint64_t{0}), UInt128(1, 0));
  // The low words order the other way here, so comparing them first would fail.
  EXPECT_GT(UInt128(2, 0), UInt128(1, 5));
  EXPECT_EQ(UInt128(7), UInt128(0, 7));
}

TEST(UInt128, ToCharsReportsAShortBuffer) {
  std::array<char, 3> buf{};
  const auto r = base::to_chars(buf.data(), buf.data() + buf.size(), UInt128{1234});
  EXPECT_EQ(r.ec, std::errc::value_too_large);
  EXPECT_EQ(r.ptr, buf.data() + buf.size());
}

}  // namespace
