#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

TEST(WallClockTest, AgreesWithTheSystemClock) {
  const auto before = std::chrono::system_clock::now();
  const auto nanos = platform::wall_clock_nanos();
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(nanos) << nanos.error().describe();
  auto as_nanos = [](std::chrono::system_clock::time_point t) {
    return base::UInt128(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()));
  };
  // Allow for the two clocks' different resolutions.
  const base::UInt128 slack = 1'000'000;  // 1 ms
  EXPECT_GE(nanos.value() + slack, as_nanos(before));
  EXPECT_LE(nanos.value(), as_nanos(after) + slack);
  // 2020-01-01 in nanoseconds: a reading below that would be in the wrong unit.
  EXPECT_GT(nanos.value(), base::nanoseconds_from(1'577'836'800, 0));
}

}  // namespace
