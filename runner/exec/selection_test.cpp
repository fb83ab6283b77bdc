/*
 * Checks which tests are selected, how a shuffle seed is chosen and what order a given seed
 * produces. A table of filter, skip and policy settings runs against one fixed list of nine cases,
 * and results are turned into strings so that a mismatch prints readable names. The shuffle tests
 * use the same list for known orders and generated names for the permutation property. Seed choice
 * is checked against clock readings taken on both sides of the call. Shuffling reorders its
 * argument in place, so each known order starts from a newly built list.
 */
#include "runner/exec/selection.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace runner {
namespace {

// The suite's nine cases in registry order; the last four are ignored.
std::vector<TestCase> nine_cases() {
  const std::string_view active[] = {
      "psyche_download_appends_both_pending_when_both_exist",
      "psyche_download_appends_pending_commune",
      "scan_emits_file_drop_event",
      "signoff_listener_exits_zero",
      "stale_signoff_md_does_not_kill_fresh_live_start",
  };
  const std::string_view ignored[] = {
      "wrapper_consume_happy_path",
      "wrapper_kind_validation_rejects_rogue_kind",
      "wrapper_path_validation_rejects_non_claude_dir",
      "wrapper_retains_on_exit_nonzero",
  };
  std::vector<TestCase> cases;
  // Active cases go in before ignored ones, and both arrays keep their written order. The known
  // shuffle orders depend on this sequence, since the shuffle hashes the names in the order it
  // receives them.
  for (std::string_view name : active) {
    TestCase t;
    t.name = name;
    t.kind = TestKind::Integration;
    cases.push_back(t);
  }
  for (std::string_view name : ignored) {
    TestCase t;
    t.name = name;
    t.ignored = true;
    t.has_ignore_reason = true;
    t.ignore_reason = "reason";
    t.kind = TestKind::Integration;
    cases.push_back(t);
  }
  return cases;
}

// "name" for a runnable test, "name (ignored)" for one whose flag is set.
std::vector<std::string> describe(const std::vector<TestCase>& tests) {
  std::vector<std::string> out;
  for (const TestCase& t : tests)
    out.push_back(std::string(t.name) + (t.ignored ? " (ignored)" : ""));
  return out;
}

// Leaves the ignored flag out, for tests where only membership and order matter.
std::vector<std::string> names(const std::vector<TestCase>& tests) {
  std::vector<std::string> out;
  for (const TestCase& t : tests) out.emplace_back(t.name);
  return out;
}

// Each row states the settings and the exact list expected, so a missing test, an extra one, a
// wrong order or a wrong ignored flag all fail the same comparison.
TEST(SelectTests, FiltersSkipsAndIgnoredPolicy) {
  const std::string both = "psyche_download_appends_both_pending_when_both_exist";
  const std::string commune = "psyche_download_appends_pending_commune";
  const std::string scan = "scan_emits_file_drop_event";
  const std::string signoff = "signoff_listener_exits_zero";
  const std::string stale = "stale_signoff_md_does_not_kill_fresh_live_start";
  const std::string consume = "wrapper_consume_happy_path";
  const std::string kind = "wrapper_kind_validation_rejects_rogue_kind";
  const std::string path = "wrapper_path_validation_rejects_non_claude_dir";
  const std::string retains = "wrapper_retains_on_exit_nonzero";
  // Must add the same suffix that describe() writes, or every expectation with a set flag would
  // fail.
  const auto ign = [](const std::string& n) { return n + " (ignored)"; };
  const std::vector<std::string> all_default = {
      both, commune, scan, signoff, stale, ign(consume), ign(kind), ign(path), ign(retains)};
  // Same names and order as all_default, but with no suffix: this is the result once the ignored
  // flags have been cleared.
  const std::vector<std::string> all_cleared = {both,    commune, scan, signoff, stale,
                                                consume, kind,    path, retains};

  struct Case {
    std::string label;
    std::vector<std::string> filters;
    std::vector<std::string> skip;
    bool exact;
    IgnoredPolicy policy;
    std::vector<std::string> expected;
  };
  // Two rows worth tracing: "scan" and "emits" both occur in one name, yet it is listed once
  // because the loop visits tests, not patterns. Skipping "path" under Only drops
  // wrapper_consume_happy_path as well as the path validation case, which leaves kind and retains.
  const Case cases[] = {
      {"defaults keep everything", {}, {}, false, IgnoredPolicy::Skip, all_default},
      {"substring filters, registry order",
       {"signoff", "scan"},
       {},
       false,
       IgnoredPolicy::Skip,
       {scan, signoff, stale}},
      {"a test matching two filters appears once",
       {"scan", "emits"},
       {},
       false,
       IgnoredPolicy::Skip,
       {scan}},
      {"exact filter is not a substring match", {"scan"}, {}, true, IgnoredPolicy::Skip, {}},
      {"exact filter on a full name", {scan}, {}, true, IgnoredPolicy::Skip, {scan}},
      {"matching is case-sensitive", {"SCAN"}, {}, false, IgnoredPolicy::Skip, {}},
      {"empty filter matches all", {""}, {}, false, IgnoredPolicy::Skip, all_default},
      {"empty filter with exact matches none", {""}, {}, true, IgnoredPolicy::Skip, {}},
      {"skip by substring",
       {},
       {"wrapper"},
       false,
       IgnoredPolicy::Skip,
       {both, commune, scan, signoff, stale}},
      {"exact skip needs the full name", {}, {"wrapper"}, true, IgnoredPolicy::Skip, all_default},
      {"exact skip of one name",
       {},
       {consume, scan},
       true,
       IgnoredPolicy::Skip,
       {both, commune, signoff, stale, ign(kind), ign(path), ign(retains)}},
      {"skip applies after the filters",
       {"signoff"},
       {"stale"},
       false,
       IgnoredPolicy::Skip,
       {signoff}},
      {"only ignored, flags cleared",
       {},
       {},
       false,
       IgnoredPolicy::Only,
       {consume, kind, path, retains}},
      {"include ignored clears every flag", {}, {}, false, IgnoredPolicy::Include, all_cleared},
      {"ignored tests stay selected under Skip",
       {"wrapper_k"},
       {},
       false,
       IgnoredPolicy::Skip,
       {ign(kind)}},
      {"only ignored after a filter of active tests",
       {"psyche"},
       {},
       false,
       IgnoredPolicy::Only,
       {}},
      {"a skip pattern matches anywhere in the name",
       {},
       {"path"},
       false,
       IgnoredPolicy::Only,
       {kind, retains}},
  };
  for (const Case& c : cases) {
    // A new config for each row keeps one row's settings from reaching the next; fields not set
    // here keep their defaults.
    RunConfig config;
    config.filters = c.filters;
    config.skip = c.skip;
    config.exact = c.exact;
    config.ignored = c.policy;
    // The label identifies the failing row, and EXPECT lets the remaining rows still run.
    EXPECT_EQ(describe(select_tests(config, nine_cases())), c.expected) << c.label;
  }
}

// Does nothing when called; only its address matters, to show that the body pointer survives
// selection.
void body_a() {}

// The three records cover no expected failure, an expected failure without a message and one with
// a message. The exclusion tests only whether the kind is None, so it must drop the last two
// alike.
TEST(SelectTests, ExcludesExpectedFailuresAndKeepsTheRecord) {
  std::vector<TestCase> registered(3);
  registered[0].name = "plain";
  registered[0].body = body_a;
  registered[0].source_file = "file.cpp";
  registered[0].start_line = 12;
  registered[1].name = "must_fail";
  registered[1].expected_failure = ExpectedFailure::expected();
  registered[2].name = "must_fail_with";
  registered[2].expected_failure = ExpectedFailure::with_message("boom");

  RunConfig config;
  // With the exclusion left at its default, expected failures are selected like other tests.
  EXPECT_EQ(names(select_tests(config, registered)),
            (std::vector<std::string>{"plain", "must_fail", "must_fail_with"}));
  config.exclude_should_panic = true;
  const std::vector<TestCase> selected = select_tests(config, registered);
  // ASSERT rather than EXPECT, because the checks below index selected[0] and must not run on an
  // empty list.
  ASSERT_EQ(names(selected), std::vector<std::string>{"plain"});
  // Selection copies whole records, so fields it never looks at, such as the body and source
  // position, have to arrive unchanged.
  EXPECT_EQ(selected[0].body, &body_a);
  EXPECT_EQ(selected[0].source_file, "file.cpp");
  EXPECT_EQ(selected[0].start_line, 12u);
}

// Expected orders come from an independent implementation of the same shuffle.
TEST(ShuffleOrder, KnownOrdersOfTheNineCases) {
  struct Case {
    std::uint64_t seed;
    std::vector<std::string> expected;
  };
  // The seeds include both ends of the 64-bit range, 0 and the maximum, so a narrowed or
  // sign-extended seed would show up as a different order.
  const Case cases[] = {
      {0,
       {"signoff_listener_exits_zero", "wrapper_retains_on_exit_nonzero",
        "psyche_download_appends_pending_commune",
        "psyche_download_appends_both_pending_when_both_exist", "scan_emits_file_drop_event",
        "wrapper_path_validation_rejects_non_claude_dir", "wrapper_consume_happy_path",
        "stale_signoff_md_does_not_kill_fresh_live_start",
        "wrapper_kind_validation_rejects_rogue_kind"}},
      {7,
       {"psyche_download_appends_pending_commune", "scan_emits_file_drop_event",
        "psyche_download_appends_both_pending_when_both_exist", "wrapper_consume_happy_path",
        "signoff_listener_exits_zero", "wrapper_kind_validation_rejects_rogue_kind",
        "wrapper_path_validation_rejects_non_claude_dir",
        "stale_signoff_md_does_not_kill_fresh_live_start", "wrapper_retains_on_exit_nonzero"}},
      {std::numeric_limits<std::uint64_t>::max(),
       {"scan_emits_file_drop_event", "wrapper_consume_happy_path",
        "psyche_download_appends_pending_commune",
        "stale_signoff_md_does_not_kill_fresh_live_start",
        "wrapper_path_validation_rejects_non_claude_dir", "signoff_listener_exits_zero",
        "wrapper_kind_validation_rejects_rogue_kind",
        "psyche_download_appends_both_pending_when_both_exist", "wrapper_retains_on_exit_nonzero"}},
  };
  for (const Case& c : cases) {
    std::vector<TestCase> tests = nine_cases();
    shuffle_order(c.seed, tests);
    EXPECT_EQ(names(tests), c.expected) << "seed " << c.seed;
    // The same seed and names give the same order again.
    std::vector<TestCase> again = nine_cases();
    // Starts from registry order again; shuffling the already shuffled list would hash the names
    // in another sequence and give another result.
    shuffle_order(c.seed, again);
    EXPECT_EQ(names(again), names(tests)) << "seed " << c.seed;
  }
}

// The number of tests and their names feed the hash, and the count also sets the range of each
// draw, so a subset is not simply the full order with entries removed. Under seed 7 the nine cases
// begin commune, scan, both, while these three alone come out scan, commune, both.
TEST(ShuffleOrder, DependsOnTheSelectedNames) {
  std::vector<TestCase> all = nine_cases();
  std::vector<TestCase> three(all.begin(), all.begin() + 3);
  shuffle_order(7, three);
  EXPECT_EQ(names(three),
            (std::vector<std::string>{"scan_emits_file_drop_event",
                                      "psyche_download_appends_pending_commune",
                                      "psyche_download_appends_both_pending_when_both_exist"}));
}

// Covers 21 sizes, from 0 to 20, with 25 seeds each. Size 0 never enters the shuffle loop and size
// 1 can only swap an element with itself, so both must return unharmed.
TEST(ShuffleOrder, IsAPermutationForEverySize) {
  std::vector<std::string> pool;
  for (int i = 0; i < 20; ++i) pool.push_back("test_" + std::to_string(i));
  for (std::size_t n = 0; n <= pool.size(); ++n) {
    for (std::uint64_t seed = 0; seed < 25; ++seed) {
      std::vector<TestCase> tests(n);
      // The names must be distinct, so that a lost or doubled entry is visible after sorting.
      for (std::size_t i = 0; i < n; ++i) tests[i].name = pool[i];
      shuffle_order(seed, tests);
      std::vector<std::string> got = names(tests);
      std::sort(got.begin(), got.end());
      std::vector<std::string> want(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n));
      // The expected names need sorting too: as text, test_10 comes before test_2, so the pool is
      // not in sorted order once n exceeds 10.
      std::sort(want.begin(), want.end());
      ASSERT_EQ(got, want) << "n " << n << " seed " << seed;
    }
  }
}

// Walks one config through the precedence in steps, each building on the fields set before it, so
// the order of the steps matters.
TEST(ChooseSeed, ConfiguredSeedThenClockThenNone) {
  RunConfig config;
  using Seed = std::optional<std::uint64_t>;
  auto seed_of = [](const RunConfig& c) {
    const auto chosen = choose_seed(c);
    // A lambda that returns a value cannot use ASSERT, which returns void, so a failure is
    // recorded here and an empty seed is returned instead.
    EXPECT_TRUE(chosen.ok());
    return chosen.ok() ? chosen.value() : Seed();
  };
  // Neither a seed nor shuffling is configured, so no seed is the successful answer and not an
  // error.
  EXPECT_EQ(seed_of(config), Seed());

  // A configured seed turns shuffling on by itself.
  config.shuffle_seed = 0;
  // Zero counts as a seed: the choice tests whether the optional holds a value, not whether that
  // value is nonzero.
  EXPECT_EQ(seed_of(config), Seed(0));
  config.shuffle = true;
  config.shuffle_seed = 42;
  // An explicit seed wins over the clock even when shuffling is switched on as well.
  EXPECT_EQ(seed_of(config), Seed(42));

  // Otherwise the wall clock in nanoseconds.
  config.shuffle_seed.reset();
  // The seed is drawn between two readings and must lie within them, ends included, since a coarse
  // clock may return the same value twice. This relies on the clock not being set back in between.
  const auto before = platform::wall_clock_nanos();
  const Seed drawn = seed_of(config);
  const auto after = platform::wall_clock_nanos();
  // All three must hold a value before the lines below dereference them.
  ASSERT_TRUE(before && after && drawn);
  EXPECT_GE(*drawn, before.value().low());
  EXPECT_LE(*drawn, after.value().low());
}

}  // namespace
}  // namespace runner
