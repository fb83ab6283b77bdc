// The console reports (Pretty and Terse), their shared results section and
// summary, and the listings.
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/report/report_formats.h"
#include "runner/report/console_report_parts.h"
#include "runner/report/reporter.h"
#include "runner/report/reporters_test_support.h"

namespace runner {
namespace {

using namespace std::chrono_literals;
using report_testing::ignored_test;
using report_testing::make_test;
using report_testing::RecordingColourWriter;
using report_testing::TrackingStream;

// Drives a reporter the way the run loop does: every result is reported with
// the tally as it stood before, then counted.
class ConsoleReportTest : public ::testing::Test {
 protected:
  // Passes one result to the reporter and files it in the fixture's tally, so a later
  // run_finish(tally) sees the counts and lists that the delivered results add up to. Tests that
  // call test_result directly leave the tally untouched.
  void deliver(Reporter& r, const TestCase& test, const TestOutcome& outcome,
               std::string captured = {}, std::optional<std::chrono::nanoseconds> time = {}) {
    r.test_result(test, outcome, time, captured, tally);
    // Checked after every result, because progress has to be visible while the next test is still
    // running, even when the reporter has left its line open.
    EXPECT_EQ(out.unflushed(), 0u) << "result of " << test.name << " left unflushed";
    switch (outcome.kind) {
      case TestOutcome::Kind::Passed:
        ++tally.passed;
        tally.not_failures.push_back({test, captured});
        break;
      case TestOutcome::Kind::Ignored:
        ++tally.ignored;
        tally.ignores.push_back({test, captured});
        break;
      case TestOutcome::Kind::Failed:
        ++tally.failed;
        tally.failures.push_back({test, captured});
        break;
      case TestOutcome::Kind::FailedWithMessage:
        ++tally.failed;
        // The message is joined to the captured text with no line feed of its own: "out\n" becomes
        // "out\nnote: ..." and the results section has to supply the final line end.
        tally.failures.push_back({test, captured + "note: " + outcome.message});
        break;
      case TestOutcome::Kind::OverTimeLimit:
        ++tally.failed;
        // A time-limit failure raises the same failed count as the others but goes to a list of
        // its own, so failures.size() can be smaller than failed.
        tally.time_failures.push_back({test, captured});
        break;
    }
  }

  // Declared before the two writers because members are initialised in declaration order and both
  // are built on this stream. Whichever writer a test uses, the text is read back from here.
  TrackingStream out;
  PlainWriter plain{out};
  // Shows colour changes as text: [1] is red, [2] green, [3] yellow and [/] the end of the
  // coloured piece, as the expected strings below spell them.
  RecordingColourWriter coloured{out};
  RunTally tally;
};

using PrettyReportTest = ConsoleReportTest;
using TerseReportTest = ConsoleReportTest;

TEST_F(PrettyReportTest, SerialRunWritesNameBeforeTheTestFinishes) {
  auto r = make_pretty_reporter({.writer = plain});
  const TestCase alpha = make_test("alpha");
  const TestCase beta = make_test("beta");
  const TestCase gamma = ignored_test("gamma", "needs network");
  const TestCase delta = ignored_test("delta", std::nullopt);
  // deliver changes neither this count nor the run time, so both reach the summary as set here;
  // 1234567890 ns is printed as 1.23s.
  tally.filtered_out = 3;
  tally.run_time = 1234567890ns;

  r->run_start(4, std::nullopt);
  r->test_start(alpha);
  // The name has no line feed after it yet, so it would stay in a buffer unless the reporter
  // flushed it; the next check pins that down.
  EXPECT_EQ(out.text(), "\nrunning 4 tests\ntest alpha ... ");
  EXPECT_EQ(out.unflushed(), 0u);
  deliver(*r, alpha, TestOutcome::passed(), "hello\n");
  r->test_start(beta);
  deliver(*r, beta, TestOutcome::failed(), "boom\n");
  r->test_start(gamma);
  deliver(*r, gamma, TestOutcome::ignored());
  r->test_start(delta);
  deliver(*r, delta, TestOutcome::ignored());
  EXPECT_FALSE(r->run_finish(tally));

  // The "hello" of alpha is absent because show_output is off by default. The text of beta already
  // ends in a line feed and the section adds another, hence the blank line after "boom".
  EXPECT_EQ(out.text(),
            "\nrunning 4 tests\n"
            "test alpha ... ok\n"
            "test beta ... FAILED\n"
            "test gamma ... ignored, needs network\n"
            "test delta ... ignored\n"
            "\nfailures:\n"
            "\n---- beta stdout ----\nboom\n\n"
            "\nfailures:\n    beta\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 2 ignored; 0 measured; 3 filtered out; "
            "finished in 1.23s\n\n");
  EXPECT_EQ(out.unflushed(), 0u);
}

TEST_F(PrettyReportTest, ParallelRunWritesWholeLinesInArrivalOrder) {
  auto r = make_pretty_reporter({.writer = plain, .parallel = true, .show_output = true});
  const TestCase a = make_test("a_first");
  const TestCase b = make_test("b_second");
  const TestCase c = make_test("c_third");

  r->run_start(3, 42);
  r->test_start(a);
  r->test_start(b);
  r->test_start(c);
  // Three tests have started and nothing but the header is out: in a parallel run a name written
  // at the start could be followed by another test's result.
  EXPECT_EQ(out.text(), "\nrunning 3 tests (shuffle seed: 42)\n");
  r->timeout_warning(c);
  deliver(*r, b, TestOutcome::passed());
  deliver(*r, c, TestOutcome::failed_with("test did not panic as expected at x.cpp:1:4"), "out\n");
  deliver(*r, a, TestOutcome::passed(), "a says hi");
  EXPECT_FALSE(r->run_finish(tally));

  // Result lines keep the order of arrival, b, c, a, while the closing name lists are sorted, so
  // a_first precedes b_second. b_second captured nothing and is named without an output block; "a
  // says hi" had no line feed and gets one.
  EXPECT_EQ(out.text(),
            "\nrunning 3 tests (shuffle seed: 42)\n"
            "test c_third has been running for over 60 seconds\n"
            "test b_second ... ok\n"
            "test c_third ... FAILED\n"
            "test a_first ... ok\n"
            "\nsuccesses:\n"
            "\n---- a_first stdout ----\na says hi\n"
            "\nsuccesses:\n    a_first\n    b_second\n"
            "\nfailures:\n"
            "\n---- c_third stdout ----\nout\nnote: test did not panic as expected at x.cpp:1:4\n"
            "\nfailures:\n    c_third\n"
            "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 0.00s\n\n");
}

TEST_F(ConsoleReportTest, RunHeaderCountsTestsAndNamesTheSeed) {
  struct Case {
    std::size_t count;
    std::optional<std::uint64_t> seed;
    const char* expected;
  };
  // The singular is used for a count of exactly 1, so 0 takes the plural. A seed of 0 is still a
  // seed and must be named, which a test for non-zero instead of for presence would miss; the
  // largest value shows that the seed is neither narrowed nor printed as signed.
  const Case cases[] = {
      {0, std::nullopt, "\nrunning 0 tests\n"},
      {1, std::nullopt, "\nrunning 1 test\n"},
      {2, std::nullopt, "\nrunning 2 tests\n"},
      {1, 7, "\nrunning 1 test (shuffle seed: 7)\n"},
      {9, 0, "\nrunning 9 tests (shuffle seed: 0)\n"},
      {9, std::numeric_limits<std::uint64_t>::max(),
       "\nrunning 9 tests (shuffle seed: 18446744073709551615)\n"},
  };
  for (const Case& c : cases) {
    // Each format gets a stream of its own, because the two headers have to be the same text and
    // could not be told apart in a shared one.
    TrackingStream pretty_out;
    TrackingStream terse_out;
    PlainWriter pretty_writer(pretty_out);
    PlainWriter terse_writer(terse_out);
    make_pretty_reporter({.writer = pretty_writer})->run_start(c.count, c.seed);
    make_terse_reporter({.writer = terse_writer})->run_start(c.count, c.seed);
    EXPECT_EQ(pretty_out.text(), c.expected);
    EXPECT_EQ(terse_out.text(), c.expected);
  }
}

TEST_F(PrettyReportTest, ResultWordsAndTheirColours) {
  struct Case {
    TestCase test;
    TestOutcome outcome;
    const char* coloured_line;
    const char* plain_line;
  };
  // The message of failed_with ("why") must not show on the result line; it belongs in the
  // failures section. An ignore reason does show, inside the coloured piece.
  const Case cases[] = {
      {make_test("t"), TestOutcome::passed(), "test t ... [2]ok[/]\n", "test t ... ok\n"},
      {make_test("t"), TestOutcome::failed(), "test t ... [1]FAILED[/]\n", "test t ... FAILED\n"},
      {make_test("t"), TestOutcome::failed_with("why"), "test t ... [1]FAILED[/]\n",
       "test t ... FAILED\n"},
      {make_test("t"), TestOutcome::over_time_limit(),
       "test t ... [1]FAILED (time limit exceeded)[/]\n",
       "test t ... FAILED (time limit exceeded)\n"},
      {ignored_test("t", std::nullopt), TestOutcome::ignored(), "test t ... [3]ignored[/]\n",
       "test t ... ignored\n"},
      {ignored_test("t", "HARNESS GAP: later"), TestOutcome::ignored(),
       "test t ... [3]ignored, HARNESS GAP: later[/]\n",
       "test t ... ignored, HARNESS GAP: later\n"},
  };
  for (const Case& c : cases) {
    for (bool colour : {true, false}) {
      // The recording writer marks every colour change it is asked for, so
      // colour off must leave no marks.
      TrackingStream s;
      RecordingColourWriter w(s);
      // With parallel set, test_result writes the "test t ... " prefix itself, so one call gives
      // the complete line without a test_start.
      auto r = make_pretty_reporter({.writer = w, .colour = colour, .parallel = true});
      r->test_result(c.test, c.outcome, std::nullopt, "", tally);
      EXPECT_EQ(s.text(), colour ? c.coloured_line : c.plain_line);
    }
  }
}

TEST_F(PrettyReportTest, TimeAnnotationColouredByTheKindsLimits) {
  TimingOptions defaults;
  TimingOptions custom;
  // Replaces the limits of one kind and leaves the others at their defaults. 250 ms is below the
  // default integration warn time of 500 ms but turns yellow here.
  custom.integration = {200ms, 300ms};
  struct Case {
    const char* what;
    TestKind kind;
    TimingOptions timing;
    std::chrono::nanoseconds time;
    bool colour;
    const char* expected;
  };
  // The cases sit on and just under each limit, because a limit counts as reached when the time
  // equals it. Two of them print a rounded value that looks like the next limit: 499999999 ns
  // shows 0.500s uncoloured, and 999999999 ns shows 1.000s in yellow, not red.
  const Case cases[] = {
      {"integration, rounds up to warn but below it", TestKind::Integration, defaults, 499999999ns,
       true, "test t ... [2]ok[/] <0.500s>\n"},
      {"integration, at warn", TestKind::Integration, defaults, 500ms, true,
       "test t ... [2]ok[/][3] <0.500s>[/]\n"},
      {"integration, just below critical", TestKind::Integration, defaults, 999999999ns, true,
       "test t ... [2]ok[/][3] <1.000s>[/]\n"},
      {"integration, at critical", TestKind::Integration, defaults, 1000ms, true,
       "test t ... [2]ok[/][1] <1.000s>[/]\n"},
      {"integration, colour off", TestKind::Integration, defaults, 5s, false,
       "test t ... ok <5.000s>\n"},
      {"three decimals", TestKind::Integration, defaults, 512300000ns, false,
       "test t ... ok <0.512s>\n"},
      {"unit, warn", TestKind::Unit, defaults, 75ms, true, "test t ... [2]ok[/][3] <0.075s>[/]\n"},
      {"unit, critical", TestKind::Unit, defaults, 100ms, true,
       "test t ... [2]ok[/][1] <0.100s>[/]\n"},
      {"doc, below warn", TestKind::Doc, defaults, 499ms, true, "test t ... [2]ok[/] <0.499s>\n"},
      {"unspecified, below warn", TestKind::Unspecified, defaults, 59999ms, true,
       "test t ... [2]ok[/] <59.999s>\n"},
      {"unspecified, warn", TestKind::Unspecified, defaults, 60s, true,
       "test t ... [2]ok[/][3] <60.000s>[/]\n"},
      {"unspecified, critical", TestKind::Unspecified, defaults, 120s, true,
       "test t ... [2]ok[/][1] <120.000s>[/]\n"},
      {"configured limits, warn", TestKind::Integration, custom, 250ms, true,
       "test t ... [2]ok[/][3] <0.250s>[/]\n"},
      {"configured limits, critical", TestKind::Integration, custom, 300ms, true,
       "test t ... [2]ok[/][1] <0.300s>[/]\n"},
  };
  for (const Case& c : cases) {
    TrackingStream s;
    RecordingColourWriter w(s);
    auto r = make_pretty_reporter(
        {.writer = w, .colour = c.colour, .parallel = true, .timing = c.timing});
    // The kind given to make_test picks the limits. The outcome is passed throughout, so a red or
    // yellow time comes from the time alone, next to a green "ok".
    r->test_result(make_test("t", c.kind), TestOutcome::passed(), c.time, "", tally);
    EXPECT_EQ(s.text(), c.expected) << c.what;
  }
}

TEST_F(PrettyReportTest, TimeAnnotationNeedsBothTimingAndATime) {
  auto untimed = make_pretty_reporter({.writer = plain, .parallel = true});
  // A measured time is passed, but the reporter was made without timing options, so the 2 s are
  // dropped.
  untimed->test_result(make_test("a"), TestOutcome::passed(), 2s, "", tally);
  auto timed = make_pretty_reporter({.writer = plain, .parallel = true, .timing = TimingOptions{}});
  timed->test_result(ignored_test("b", std::nullopt), TestOutcome::ignored(), std::nullopt, "",
                     tally);
  // A time of zero is still a time: the optional is engaged, so <0.000s> is written, unlike for
  // the ignored test above, which has none.
  timed->test_result(make_test("c"), TestOutcome::failed(), 0ns, "", tally);
  EXPECT_EQ(out.text(),
            "test a ... ok\n"
            "test b ... ignored\n"
            "test c ... FAILED <0.000s>\n");
}

TEST_F(PrettyReportTest, RunFinishSectionsInOrder) {
  const TestCase p = make_test("passer");
  const TestCase f = make_test("failer");
  const TestCase s = make_test("sleeper");
  struct Case {
    const char* what;
    bool show_output;
    // Holds pointers to the three tests declared above, which therefore have to outlive the table.
    std::vector<std::pair<const TestCase*, TestOutcome>> results;
    bool success;
    const char* expected;
  };
  // In the fourth case the sleeper arrives before the failer, yet the ordinary failures come
  // first, as the order of the sections is fixed. The failer captured nothing, so its section goes
  // from the heading straight to the names. The last case has no ordinary failure and no such
  // section at all.
  const Case cases[] = {
      {"show output with nothing passed",
       true,
       {},
       true,
       "\nsuccesses:\n"
       "\nsuccesses:\n"
       "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
       "finished in 0.00s\n\n"},
      {"passed test with empty output is still named",
       true,
       {{&p, TestOutcome::passed()}},
       true,
       "\nsuccesses:\n"
       "\nsuccesses:\n    passer\n"
       "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
       "finished in 0.00s\n\n"},
      {"no successes section without show output",
       false,
       {{&p, TestOutcome::passed()}},
       true,
       "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
       "finished in 0.00s\n\n"},
      {"failures, then time-limit failures",
       false,
       {{&s, TestOutcome::over_time_limit()}, {&f, TestOutcome::failed()}},
       false,
       "\nfailures:\n"
       "\nfailures:\n    failer\n"
       "\nfailures (time limit exceeded):\n"
       "\n---- sleeper stdout ----\nslow\n\n"
       "\nfailures (time limit exceeded):\n    sleeper\n"
       "\ntest result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; "
       "finished in 0.00s\n\n"},
      {"only time-limit failures",
       false,
       {{&s, TestOutcome::over_time_limit()}},
       false,
       "\nfailures (time limit exceeded):\n"
       "\n---- sleeper stdout ----\nslow\n\n"
       "\nfailures (time limit exceeded):\n    sleeper\n"
       "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
       "finished in 0.00s\n\n"},
  };
  for (const Case& c : cases) {
    TrackingStream s_out;
    PlainWriter w(s_out);
    RunTally t;
    // The tally is filled by hand, not through deliver, so that every case starts from zero and
    // run_finish is the one reporter call under test. Just the time-limit failures carry output,
    // "slow\n".
    for (const auto& [test, outcome] : c.results) {
      if (outcome.kind == TestOutcome::Kind::Passed) {
        ++t.passed;
        t.not_failures.push_back({*test, ""});
      } else if (outcome.kind == TestOutcome::Kind::OverTimeLimit) {
        ++t.failed;
        t.time_failures.push_back({*test, "slow\n"});
      } else {
        ++t.failed;
        t.failures.push_back({*test, ""});
      }
    }
    auto r = make_pretty_reporter({.writer = w, .parallel = true, .show_output = c.show_output});
    EXPECT_EQ(r->run_finish(t), c.success) << c.what;
    EXPECT_EQ(s_out.text(), c.expected) << c.what;
  }
}

TEST_F(ConsoleReportTest, ResultsSectionSortsNamesByBytesAndKeepsBlocksInArrivalOrder) {
  // Out of order on purpose, with two empty outputs, a byte that is not valid UTF-8 and a name
  // beginning with a two-byte character. That name is split into two literals because the "c" of
  // "clair" is a hex digit and would otherwise be read as part of the \xa9 escape.
  const std::vector<TestWithOutput> list = {
      {make_test("zeta"), "z line\n"},
      {make_test("\xc3\xa9"
                 "clair"),
       "bad \xff byte"},
      {make_test("beta"), ""},
      {make_test("Beta"), ""},
      {make_test("alpha"), "\nstarts and ends with a line feed\n"},
  };
  write_results_section(plain, "failures", list);
  // Blocks follow the list: zeta, the accented name, alpha. Beta and beta have no output and so no
  // block, but are still named. Byte order puts "B" (0x42) before "a" (0x61), and 0xc3 after all
  // the ASCII letters, which holds only if bytes compare as unsigned. The stray 0xff comes out as
  // the replacement character, ef bf bd.
  EXPECT_EQ(out.text(),
            "\nfailures:\n"
            "\n"
            "---- zeta stdout ----\nz line\n\n"
            "---- \xc3\xa9"
            "clair stdout ----\nbad \xef\xbf\xbd byte\n"
            "---- alpha stdout ----\n\nstarts and ends with a line feed\n\n"
            "\nfailures:\n"
            "    Beta\n"
            "    alpha\n"
            "    beta\n"
            "    zeta\n"
            "    \xc3\xa9"
            "clair\n");
  EXPECT_EQ(out.unflushed(), 0u);
}

TEST_F(ConsoleReportTest, ResultsSectionOverAnEmptyList) {
  // The section does not skip itself when there is nothing to list: both headings appear. A caller
  // that wants no empty section has to check the list first, as the Pretty reporter does for its
  // failures.
  write_results_section(plain, "failures", {});
  EXPECT_EQ(out.text(), "\nfailures:\n\nfailures:\n");
}

TEST_F(ConsoleReportTest, SummaryCountsInOrderAndRunTimeWithTwoDecimals) {
  struct Case {
    std::chrono::nanoseconds run_time;
    std::size_t failed;
    bool colour;
    const char* expected;
  };
  // The time is rounded, not cut off: 12345678901 ns gives 12.35, where truncation would give
  // 12.34. 4999999 ns is just under half a hundredth of a second and gives 0.00.
  const Case cases[] = {
      {0ns, 0, false,
       "\ntest result: ok. 1 passed; 0 failed; 3 ignored; 4 measured; 5 filtered out; "
       "finished in 0.00s\n\n"},
      {1500ms, 2, false,
       "\ntest result: FAILED. 1 passed; 2 failed; 3 ignored; 4 measured; 5 filtered out; "
       "finished in 1.50s\n\n"},
      {12345678901ns, 0, true,
       "\ntest result: [2]ok[/]. 1 passed; 0 failed; 3 ignored; 4 measured; 5 filtered out; "
       "finished in 12.35s\n\n"},
      {4999999ns, 7, true,
       "\ntest result: [1]FAILED[/]. 1 passed; 7 failed; 3 ignored; 4 measured; 5 filtered out; "
       "finished in 0.00s\n\n"},
  };
  for (const Case& c : cases) {
    TrackingStream s;
    RecordingColourWriter w(s);
    // The five counts differ from one another in every case, so two swapped fields would show. The
    // lists stay empty: the word and its colour follow from the failed count alone.
    RunTally t;
    t.passed = 1;
    t.failed = c.failed;
    t.ignored = 3;
    t.measured = 4;
    t.filtered_out = 5;
    t.run_time = c.run_time;
    write_summary(w, t, c.colour);
    EXPECT_EQ(s.text(), c.expected);
  }
}

TEST_F(ConsoleReportTest, Listings) {
  struct Case {
    const char* what;
    std::vector<TestCase> tests;
    std::size_t benchmarks;
    const char* pretty;
    const char* terse;
  };
  // An ignored test is listed like any other, without its reason. The blank line before the Pretty
  // totals depends on the counts, not on written lines: one benchmark with no line of its own
  // still gets it, and a wholly empty listing does not. Terse has no totals, so there it writes
  // nothing.
  const Case cases[] = {
      {"several tests",
       {make_test("a_one"), ignored_test("b_two", "why")},
       0,
       "a_one: test\nb_two: test\n\n2 tests, 0 benchmarks\n",
       "a_one: test\nb_two: test\n"},
      {"one test", {make_test("solo")}, 0, "solo: test\n\n1 test, 0 benchmarks\n", "solo: test\n"},
      {"one benchmark counted", {}, 1, "\n0 tests, 1 benchmark\n", ""},
      {"nothing listed", {}, 0, "0 tests, 0 benchmarks\n", ""},
  };
  for (const Case& c : cases) {
    TrackingStream pretty_out;
    TrackingStream terse_out;
    TrackingStream junit_out;
    PlainWriter pw(pretty_out);
    PlainWriter tw(terse_out);
    PlainWriter jw(junit_out);
    auto pretty = make_pretty_listing(pw);
    auto terse = make_terse_listing(tw);
    // Fetched through the format table, since that is where JUnit is tied to the Pretty listing;
    // there is no JUnit listing factory to call directly.
    auto junit = find_report_format("junit")->list(jw);
    RunTally t;
    for (ListingReporter* r : {pretty.get(), terse.get(), junit.get()}) r->discovery_start();
    for (const TestCase& test : c.tests) {
      ++t.listed_tests;
      if (test.ignored) ++t.listed_ignored;
      for (ListingReporter* r : {pretty.get(), terse.get(), junit.get()}) {
        r->test_discovered(test, "test");
      }
    }
    // Benchmarks are given to the reporters only as a count in the tally, with no test_discovered
    // call, so no line for them is expected.
    t.listed_benchmarks = c.benchmarks;
    for (ListingReporter* r : {pretty.get(), terse.get(), junit.get()}) r->discovery_finish(t);
    EXPECT_EQ(pretty_out.text(), c.pretty) << c.what;
    EXPECT_EQ(terse_out.text(), c.terse) << c.what;
    // A JUnit run is listed in the Pretty form.
    EXPECT_EQ(junit_out.text(), c.pretty) << c.what;
  }
}

TEST_F(TerseReportTest, ShortRunWithFailuresAndAWarningMidLine) {
  auto r = make_terse_reporter({.writer = plain});
  const TestCase a = make_test("a_pass");
  const TestCase b = ignored_test("b_ignored", "not yet");
  const TestCase c = make_test("c_fail");
  const TestCase d = make_test("d_pass");
  const TestCase e = make_test("e_slow");
  tally.run_time = 250ms;

  r->run_start(5, std::nullopt);
  // Terse writes nothing when a test starts: the expected text goes from the header straight to
  // the first result character.
  for (const TestCase* t : {&a, &b, &c, &d, &e}) r->test_start(*t);
  deliver(*r, a, TestOutcome::passed(), "quiet\n");
  // One progress character is already on the line at this point. The warning follows it directly
  // and ends the line, so the next character starts a new one.
  r->timeout_warning(c);
  deliver(*r, b, TestOutcome::ignored());
  deliver(*r, c, TestOutcome::failed(), "boom\n");
  deliver(*r, d, TestOutcome::passed());
  deliver(*r, e, TestOutcome::over_time_limit(), "slow\n");
  EXPECT_FALSE(r->run_finish(tally));

  // A failure first closes an open progress line with the number of results so far, as in "i 2/5",
  // and then takes a line of its own. The warning does not disturb that count. The slow test reads
  // plain FAILED here and is counted in the summary, but is not in the failures section.
  EXPECT_EQ(out.text(),
            "\nrunning 5 tests\n"
            ".test c_fail has been running for over 60 seconds\n"
            "i 2/5\n"
            "c_fail --- FAILED\n"
            ". 4/5\n"
            "e_slow --- FAILED\n"
            "\nfailures:\n"
            "\n---- c_fail stdout ----\nboom\n\n"
            "\nfailures:\n    c_fail\n"
            "\ntest result: FAILED. 2 passed; 2 failed; 1 ignored; 0 measured; 0 filtered out; "
            "finished in 0.25s\n\n");
}

TEST_F(TerseReportTest, ProgressLinesBreakAfter87WithAFailureMidLine) {
  auto r = make_terse_reporter({.writer = plain});
  const TestCase pass = make_test("p");
  const TestCase skip = ignored_test("i", std::nullopt);
  const TestCase fail = make_test("f");
  r->run_start(200, std::nullopt);
  // Every tenth result is ignored, which makes 81 passes and 9 ignored tests. With the 109 passes
  // further down that gives the 190 passed in the summary.
  for (int i = 0; i < 90; ++i)
    deliver(*r, i % 10 == 9 ? skip : pass,
            i % 10 == 9 ? TestOutcome::ignored() : TestOutcome::passed());
  deliver(*r, fail, TestOutcome::failed());
  for (int i = 0; i < 109; ++i) deliver(*r, pass, TestOutcome::passed());

  std::string first_line;
  for (int i = 0; i < 87; ++i) first_line += i % 10 == 9 ? 'i' : '.';
  // The line breaks after 87 characters, then the failure cuts the next one short at 90. The width
  // starts again from zero after a failure while the count runs on: 90 + 1 + 87 = 178. The
  // remaining 22 results bring it to 200 without filling a line, so no count follows them.
  const std::string expected = "\nrunning 200 tests\n" + first_line + " 87/200\n" + "..i" +
                               " 90/200\n" + "f --- FAILED\n" + std::string(87, '.') +
                               " 178/200\n" + std::string(22, '.');
  EXPECT_EQ(out.text(), expected);

  // The last progress line stays open; the summary starts on a new line.
  tally.run_time = 0ns;
  r->run_finish(tally);
  // Cuts off the progress text checked above, leaving what run_finish added. Its first line feed
  // ends the open progress line, so no blank line separates the two.
  EXPECT_EQ(out.text().substr(expected.size()),
            "\nfailures:\n\nfailures:\n    f\n"
            "\ntest result: FAILED. 190 passed; 1 failed; 9 ignored; 0 measured; 0 filtered out; "
            "finished in 0.00s\n\n");
}

TEST_F(TerseReportTest, ProgressCharactersAndFailureWordAreColoured) {
  auto r = make_terse_reporter({.writer = coloured, .colour = true});
  r->run_start(3, std::nullopt);
  // These results bypass deliver, so the tally stays at zero throughout. The 2/3 expected below
  // can therefore not come from the tally: the reporter has to keep its own count.
  r->test_result(make_test("a"), TestOutcome::passed(), std::nullopt, "", tally);
  r->test_result(ignored_test("b", "why"), TestOutcome::ignored(), std::nullopt, "", tally);
  r->test_result(make_test("c"), TestOutcome::failed_with("m"), std::nullopt, "", tally);
  // Colour covers the progress characters and the word FAILED; the count and the name of the
  // failed test stay plain.
  EXPECT_EQ(out.text(), "\nrunning 3 tests\n[2].[/][3]i[/] 2/3\nc --- [1]FAILED[/]\n");
}

TEST_F(TerseReportTest, OnlyTimeLimitFailuresLeaveAnEmptyFailuresSection) {
  auto r = make_terse_reporter({.writer = plain, .show_output = true});
  r->run_start(2, std::nullopt);
  deliver(*r, make_test("quick"), TestOutcome::passed(), "said something");
  deliver(*r, make_test("slow"), TestOutcome::over_time_limit(), "slow output\n");
  EXPECT_FALSE(r->run_finish(tally));
  // Terse decides on the failures section by the failed count, so with just a time-limit failure
  // it writes both headings and no name, where Pretty would write a time-limit section. "slow
  // output" appears nowhere.
  EXPECT_EQ(out.text(),
            "\nrunning 2 tests\n"
            ". 1/2\n"
            "slow --- FAILED\n"
            "\nsuccesses:\n"
            "\n---- quick stdout ----\nsaid something\n"
            "\nsuccesses:\n    quick\n"
            "\nfailures:\n"
            "\nfailures:\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 0.00s\n\n");
}

TEST_F(ConsoleReportTest, SingleIgnoredTestLineOnlyInTerse) {
  const char* summary_ok_1 =
      "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 8 filtered out; "
      "finished in 0.00s\n\n";
  struct Case {
    const char* what;
    std::size_t total;
    TestCase ignored;
    bool with_pass;
    bool expect_line;
  };
  // The extra line needs both conditions: the run has exactly one test, and that test was ignored
  // with a reason. The second case lacks the reason and the third has a second test, so neither
  // gets it.
  const Case cases[] = {
      {"one test, ignored with a reason", 1,
       ignored_test("wrapper_consume_happy_path", "HARNESS GAP"), false, true},
      {"one test, ignored without a reason", 1, ignored_test("w", std::nullopt), false, false},
      {"two tests, one ignored", 2, ignored_test("w", "why"), true, false},
  };
  for (const Case& c : cases) {
    TrackingStream terse_out;
    TrackingStream pretty_out;
    PlainWriter tw(terse_out);
    PlainWriter pw(pretty_out);
    auto terse = make_terse_reporter({.writer = tw});
    auto pretty = make_pretty_reporter({.writer = pw, .parallel = true});
    RunTally t;
    // Nine tests exist in each case, so a run of one filters out 8, the number in summary_ok_1.
    t.filtered_out = 9 - c.total;
    t.ignored = 1;
    t.ignores.push_back({c.ignored, ""});
    if (c.with_pass) {
      t.passed = 1;
      t.not_failures.push_back({make_test("p"), ""});
    }
    terse->run_start(c.total, std::nullopt);
    pretty->run_start(c.total, std::nullopt);
    EXPECT_TRUE(terse->run_finish(t));
    EXPECT_TRUE(pretty->run_finish(t));
    // Built for every case, even when the test has no reason and the text after "ignore_message: "
    // is empty; the has_ignore_reason term below then keeps has_line false whatever was written.
    const std::string line = "test: " + std::string(c.ignored.name) +
                             ", ignore_message: " + std::string(c.ignored.ignore_reason) + "\n\n";
    const bool has_line = terse_out.text().ends_with(line) && c.ignored.has_ignore_reason;
    EXPECT_EQ(has_line, c.expect_line) << c.what << "\n" << terse_out.text();
    EXPECT_FALSE(pretty_out.text().find("ignore_message") != std::string::npos) << c.what;
    if (c.expect_line) {
      EXPECT_EQ(terse_out.text(), "\nrunning 1 test\n" + std::string(summary_ok_1) + line);
    } else {
      // The output must end with the summary's "0.00s" and its blank line. This also catches a
      // line written without a reason, which would end in a space before the line feeds and which
      // has_line cannot report.
      EXPECT_TRUE(terse_out.text().ends_with("s\n\n")) << c.what;
    }
  }
}

}  // namespace
}  // namespace runner
