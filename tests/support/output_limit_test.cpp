/*
 * Checks how a limit value is parsed, how a refused value is reported and how a byte count is
 * worded. The parsing cases run through one table, where a missing choice means refusal and a
 * present choice without a number means unlimited. The other two tests compare exact text, so a
 * change of wording must be made here as well.
 */
#include "tests/support/output_limit.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace fdi {
namespace {

// Shifted as std::size_t, so that products such as 3 * kGiB (3221225472) are computed in that type
// and not in int.
constexpr std::size_t kKiB = std::size_t{1} << 10;
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kGiB = std::size_t{1} << 30;

TEST(OutputLimit, ParsesSizesWithTheirUnitsNoneAndTheDefault) {
  struct Case {
    platform::EnvValue value;
    std::optional<OutputLimitChoice> choice;  // none: refused
  };
  // Refusal and no limit are both an empty optional, at different depths: here the choice is
  // present and the limit inside it is empty.
  const OutputLimitChoice no_limit{std::nullopt};
  const Case cases[] = {
      {platform::EnvValue::absent(), OutputLimitChoice{16 * kMiB}},
      {platform::EnvValue::of(""), OutputLimitChoice{16 * kMiB}},
      {platform::EnvValue::of("none"), no_limit},
      {platform::EnvValue::of("1"), OutputLimitChoice{1}},
      {platform::EnvValue::of("65536"), OutputLimitChoice{65536}},
      {platform::EnvValue::of("100B"), std::nullopt},
      {platform::EnvValue::of("512KiB"), OutputLimitChoice{512 * kKiB}},
      {platform::EnvValue::of("16MiB"), OutputLimitChoice{16 * kMiB}},
      {platform::EnvValue::of("3GiB"), OutputLimitChoice{3 * kGiB}},
      {platform::EnvValue::of("0"), std::nullopt},
      {platform::EnvValue::of("0MiB"), std::nullopt},
      {platform::EnvValue::of("None"), std::nullopt},
      {platform::EnvValue::of("16 MiB"), std::nullopt},
      {platform::EnvValue::of(" 16MiB"), std::nullopt},
      {platform::EnvValue::of("16MB"), std::nullopt},
      {platform::EnvValue::of("16mib"), std::nullopt},
      {platform::EnvValue::of("16M"), std::nullopt},
      {platform::EnvValue::of("MiB"), std::nullopt},
      {platform::EnvValue::of("-1"), std::nullopt},
      {platform::EnvValue::of("+1"), std::nullopt},
      {platform::EnvValue::of("1.5MiB"), std::nullopt},
      {platform::EnvValue::of("99999999999999999999"), std::nullopt},
      {platform::EnvValue::of("9999999999GiB"), std::nullopt},
      {platform::EnvValue::not_unicode(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value: \"" + c.value.value + "\"");
    const std::optional<OutputLimitChoice> parsed = parse_output_limit(c.value);
    // Fatal, because the comparison below reads c.choice, which is empty for a refused value. The
    // first mismatch therefore ends the test and leaves the later cases unrun.
    ASSERT_EQ(parsed.has_value(), c.choice.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->limit, c.choice->limit);
    }
  }
}

TEST(OutputLimit, TheMessageForARefusedValueNamesItAndTheAcceptedForms) {
  const std::string should =
      ", should be empty, `none` or a size of at least one byte: a whole number with an optional "
      "unit `KiB`, `MiB` or `GiB`, such as `16MiB`.";
  EXPECT_EQ(invalid_output_limit_message(platform::EnvValue::of("16 MB")),
            "SUITE_OUTPUT_LIMIT is `16 MB`" + should);
  EXPECT_EQ(invalid_output_limit_message(platform::EnvValue::not_unicode()),
            "SUITE_OUTPUT_LIMIT is not valid Unicode" + should);
}

TEST(OutputLimit, ASizeReadsInTheLargestUnitThatHoldsItWhole) {
  EXPECT_EQ(size_text(16 * kMiB), "16 MiB");
  EXPECT_EQ(size_text(3 * kGiB), "3 GiB");
  // 1536 KiB is 1.5 MiB, no whole number of MiB, so the smaller unit is expected.
  EXPECT_EQ(size_text(1536 * kKiB), "1536 KiB");
  EXPECT_EQ(size_text(kKiB), "1 KiB");
  EXPECT_EQ(size_text(1000), "1000 bytes");
  EXPECT_EQ(size_text(1), "1 byte");
  // Zero is a multiple of every unit, yet it reads in bytes, and in the plural.
  EXPECT_EQ(size_text(0), "0 bytes");
}

}  // namespace
}  // namespace fdi
