#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

TEST(WallClockTest, AgreesWithTheSystemClock) {
  const auto before = std::chrono::system_clock::now();
  const auto nanos = platform::wall_clock_nanos();
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(nanos.has_value());
  auto as_nanos = [](std::chrono::system_clock::time_point t) {
    return base::UInt128(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()));
  };
  // Allow for the two clocks' different resolutions.
  const base::UInt128 slack = 1'000'000;  // 1 ms
  EXPECT_GE(*nanos + slack, as_nanos(before));
  EXPECT_LE(*nanos, as_nanos(after) + slack);
  // 2020-01-01 in nanoseconds: a reading below that would be in the wrong unit.
  EXPECT_GT(*nanos, base::nanoseconds_from(1'577'836'800, 0));
}

TEST(ProcessIdTest, IsStableAndNonZero) {
  EXPECT_NE(platform::current_process_id(), 0u);
  EXPECT_EQ(platform::current_process_id(), platform::current_process_id());
}

}  // namespace
