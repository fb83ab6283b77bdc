/*
 * Checks the parsing, the keeping rules and the refusal text of KeepPolicy, mostly through tables.
 * The values are made with EnvValue directly, so neither the environment nor the policy that
 * keep_policy fixes for the process plays a part.
 */
#include "tests/support/keep_policy.h"

#include <gtest/gtest.h>

namespace fdi {
namespace {

using Mode = KeepPolicy::Mode;

TEST(KeepPolicy, ParsesTheAcceptedFormsAndRefusesEverythingElse) {
  struct Case {
    platform::EnvValue value;
    std::optional<Mode> mode;
  };
  // An empty mode means that the value is refused. Matching is exact: other capitals, a leading
  // space and "00", which equals 0 as a number, are all turned down.
  const Case cases[] = {
      {platform::EnvValue::absent(), Mode::None},
      {platform::EnvValue::of(""), Mode::None},
      {platform::EnvValue::of("0"), Mode::None},
      {platform::EnvValue::of("failed"), Mode::Failed},
      {platform::EnvValue::of("1"), Mode::Failed},
      {platform::EnvValue::of("all"), Mode::All},
      {platform::EnvValue::of("ALL"), std::nullopt},
      {platform::EnvValue::of("Failed"), std::nullopt},
      {platform::EnvValue::of(" all"), std::nullopt},
      {platform::EnvValue::of("2"), std::nullopt},
      {platform::EnvValue::of("00"), std::nullopt},
      {platform::EnvValue::of("yes"), std::nullopt},
      {platform::EnvValue::not_unicode(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value: \"" + c.value.value + "\"");
    const std::optional<KeepPolicy> parsed = KeepPolicy::parse(c.value);
    // This has to stop the test on a mismatch, because `*c.mode` below is read whenever `parsed`
    // holds a value.
    ASSERT_EQ(parsed.has_value(), c.mode.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->mode(), *c.mode);
    }
  }
}

TEST(KeepPolicy, WhichHomesEachModeKeeps) {
  struct Case {
    Mode mode;
    bool passed, failed, unfinished, records;
  };
  // Failed and unfinished cases are treated alike in every row; only a passed case tells
  // Mode::Failed from Mode::All.
  const Case cases[] = {
      {Mode::None, false, false, false, false},
      {Mode::Failed, false, true, true, true},
      {Mode::All, true, true, true, true},
  };
  for (const Case& c : cases) {
    // An enum class does not convert to a number by itself, so the trace shows 0, 1 or 2.
    SCOPED_TRACE(static_cast<int>(c.mode));
    const KeepPolicy policy(c.mode);
    EXPECT_EQ(policy.keeps(CaseEnd::Passed), c.passed);
    EXPECT_EQ(policy.keeps(CaseEnd::Failed), c.failed);
    EXPECT_EQ(policy.keeps(CaseEnd::Unfinished), c.unfinished);
    EXPECT_EQ(policy.records_tool_runs(), c.records);
  }
  EXPECT_EQ(KeepPolicy().mode(), Mode::None);
}

TEST(KeepPolicy, TheRefusalNamesTheVariableAndTheValue) {
  EXPECT_EQ(invalid_keep_sandbox_message(platform::EnvValue::of("yes")),
            "SUITE_KEEP_SANDBOX is `yes`, should be empty, `0`, `failed`, `1` or `all`.");
  // With no readable text to quote, the message says so in place of the value.
  EXPECT_EQ(invalid_keep_sandbox_message(platform::EnvValue::not_unicode()),
            "SUITE_KEEP_SANDBOX is not valid Unicode, should be empty, `0`, `failed`, `1` or "
            "`all`.");
}

}  // namespace
}  // namespace fdi
