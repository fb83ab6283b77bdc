/*
 * Checks the name format against fixed inputs, then checks a live name by taking it apart again.
 * The live test cannot know the exact time, so it reads the clock before and after the call and
 * expects the embedded number to lie between the two.
 */
#include "tests/support/agent_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/process.h"

namespace fdi {
namespace {

TEST(AgentName, Formatting) {
  const base::UInt128 max64 = UINT64_MAX;
  struct Case {
    std::string_view prefix;
    std::uint32_t pid;
    std::optional<base::UInt128> nanos;
    std::string_view expected;
  };
  const Case cases[] = {
      {"psdl", 812, base::UInt128{500}, "psdl-812-500"},
      {"scan1", 0, base::UInt128{0}, "scan1-0-0"},
      {"sgnf", 4294967295u, base::UInt128{1765923406123456789ULL},
       "sgnf-4294967295-1765923406123456789"},
      // Past 64 bits: 2^64 and the largest 128-bit value.
      {"p", 1, max64 + 1, "p-1-18446744073709551616"},
      {"p", 1, base::UInt128::max(), "p-1-340282366920938463463374607431768211455"},
      // A clock before the epoch.
      {"stalesig", 7, std::nullopt, "stalesig-7-0"},
      // The prefix is used as given.
      {"", 3, base::UInt128{4}, "-3-4"},
  };
  for (const Case& c : cases) {
    // Names the failing row by its expected text.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_agent_name(c.prefix, c.pid, c.nanos), c.expected);
  }
}

TEST(AgentName, UniqueAgentUsesThisProcessAndTheWallClock) {
  const auto before = platform::wall_clock_nanos();
  const std::string name = unique_agent("psdl2");
  const auto after = platform::wall_clock_nanos();
  ASSERT_TRUE(before && after);

  const std::string pid_part = "psdl2-" + std::to_string(platform::current_process_id()) + "-";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(name.rfind(pid_part, 0), 0u) << name;
  const std::string digits = name.substr(pid_part.size());
  ASSERT_FALSE(digits.empty());
  // Rules out the 0 that stands for a missing clock reading, as well as padding.
  ASSERT_NE(digits[0], '0');
  base::UInt128 nanos = 0;
  for (char c : digits) {
    ASSERT_TRUE(c >= '0' && c <= '9') << name;
    // Rebuilds the number digit by digit in 128 bits: 4 followed by 2 gives 4 * 10 + 2 = 42.
    nanos = nanos.mul_add(10, static_cast<unsigned>(c - '0'));
  }
  EXPECT_GE(nanos, before.value());
  EXPECT_LE(nanos, after.value());
}

}  // namespace
}  // namespace fdi
