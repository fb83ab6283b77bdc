// The run loop, the workers and the entry flow, driven in-process with
// synthetic registries, in-memory outputs and a table for the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "runner/exec/capture.h"
#include "runner/check.h"
#include "runner/exec/completion_queue.h"
#include "runner/report/io_error.h"
#include "runner/print.h"
#include "runner/exec/run_context.h"
#include "runner/exec/run_loop.h"
#include "runner/runner.h"
#include "runner/exec/worker.h"

namespace runner {
namespace {

using namespace std::chrono_literals;

// Drives run_tests in-process: run() builds a RunContext from a registry, arguments and an
// environment table, and hands back the exit status with the text of both streams for the tests to
// compare. The bodies under test are small functions that report back through atomics shared by
// the whole file, such as body_runs and warning_written, so a test resets the ones it reads before
// it starts a run. The event, masking and temporary-directory helpers turn the varying parts of a
// report into values that can be compared exactly. The worker tests near the end bypass run() and
// call determine_outcome, call_body, start_test and join_worker directly, where a started worker's
// completion is received from the queue before the worker is joined.
class NoConsole : public platform::ConsoleApi {
 public:
  std::optional<std::uint16_t> screen_attributes() override { return std::nullopt; }
  void set_text_attribute(std::uint16_t) override {}
};

// Accepts `limit` bytes, then fails every write as a closed pipe would.
class FailingStream : public OutputStream {
 public:
  // The limit is a total over the life of the stream, not a size per write, so each run needs a
  // new instance.
  explicit FailingStream(std::size_t limit) : limit_(limit) {}
  void write(std::string_view bytes) override {
    // A write that would cross the limit is refused whole and not counted. With a limit of 20 and
    // 16 bytes written, 5 more bytes throw while 4 more still fit.
    if (written_ + bytes.size() > limit_) {
      throw IoError(platform::Error{platform::ErrorKind::BrokenPipe, "write to standard output", 32,
                                    "Broken pipe"});
    }
    written_ += bytes.size();
  }
  void flush() override {}

 private:
  std::size_t limit_;
  std::size_t written_ = 0;
};

struct Outputs {
  // Neither 0 nor 101, the two statuses the tests expect, so an unset status cannot pass for a
  // real one.
  int status = -1;
  std::string out;
  std::string err;
};

using Env = std::map<std::string, std::string, std::less<>>;

// Tests fill this by position, as in {kUnstable, 2s, &report}, so the order of the fields matters
// to them.
struct RunOptions {
  Env env;
  // Long enough that ordinary tests finish without a warning about slow tests; the tests about
  // warnings pass a shorter interval.
  std::chrono::nanoseconds warning_interval = 60s;
  // When this is set, Outputs::out stays empty and the caller reads its own stream instead.
  OutputStream* out = nullptr;  // replaces the in-memory standard output
};

// Runs the registry once under a fresh context and collects the results. The registry holds plain
// pointers, so the test cases must outlive the call, and also any body that a fail-fast run leaves
// running.
Outputs run(const std::vector<const TestCase*>& registry, std::vector<std::string> args,
            RunOptions options = {}, std::function<void()> configuration_check = {}) {
  NoConsole console;
  StringStream out;
  StringStream err;
  RunContext context;
  // The first argument is the program name, which the help text repeats in "Usage: synthetic"; the
  // arguments of the test follow it.
  context.args = {"synthetic"};
  context.args.insert(context.args.end(), args.begin(), args.end());
  Env env = options.env;
  // The look-up owns a copy of the table, so it does not depend on the options. A name mapped to
  // an empty string comes back as a set but empty value, not as absent, and the thread-count tests
  // rely on that difference.
  context.env = [env](std::string_view name) {
    // The table's std::less<> comparator is what lets find take a string_view without building a
    // string.
    auto it = env.find(name);
    return it == env.end() ? platform::EnvValue::absent() : platform::EnvValue::of(it->second);
  };
  context.out = options.out != nullptr ? options.out : &out;
  context.err = &err;
  context.console = &console;
  context.warning_interval = options.warning_interval;
  context.configuration_check = std::move(configuration_check);
  Outputs result;
  // Both texts are read only after this returns, so they hold all that the run wrote to the
  // in-memory streams.
  result.status = run_tests(context, registry);
  result.out = out.text();
  result.err = err.text();
  return result;
}

// Used by the tests that pass "-Z unstable-options". Written as {kUnstable} in a call to run(), it
// becomes the env field of RunOptions and leaves the other fields at their defaults.
const Env kUnstable = {{"SUITE_ALLOW_UNSTABLE", "1"}};

// The JSON event stream reduced to "{event} {name}" per test event and
// "suite {event}" per suite event.
std::vector<std::string> events(const std::string& json) {
  // The patterns expect exactly one space after the colon, as the event stream writes it. They are
  // static so that they are compiled once and not on each call.
  static const std::regex type_re(R"re("type": "(\w+)")re");
  static const std::regex event_re(R"re("event": "(\w+)")re");
  static const std::regex name_re(R"re("name": "([^"]*)")re");
  std::vector<std::string> list;
  std::size_t start = 0;
  while (start < json.size()) {
    std::size_t end = json.find('\n', start);
    // A last line without a line feed still counts: its end becomes the end of the text, and the
    // next start then lies past it, which ends the loop.
    if (end == std::string::npos) end = json.size();
    // The match results below hold iterators into this string, so it has to be a named variable
    // that lives as long as they do.
    const std::string line = json.substr(start, end - start);
    start = end + 1;
    std::smatch type, event, name;
    // Lines that lack a type or an event are skipped, so a test that counts events does not see
    // them.
    if (!std::regex_search(line, type, type_re) || !std::regex_search(line, event, event_re)) {
      continue;
    }
    if (type[1] == "suite") {
      // A suite event carries no name here. A line of type "suite" with event "ok" gives "suite
      // ok", while a test event "ok" named "a" gives "ok a"; the different first words keep the
      // two apart in prefix searches.
      list.push_back("suite " + event[1].str());
    } else if (std::regex_search(line, name, name_re)) {
      list.push_back(event[1].str() + " " + name[1].str());
    }
  }
  return list;
}

std::string mask_time(std::string text) {
  // Accepts only a time with two decimals, such as "finished in 0.03s". A time in another form
  // stays in the text, and the exact comparison then fails.
  return std::regex_replace(text, std::regex(R"(finished in \d+\.\d\ds)"), "finished in T");
}

// Every case gets the same made-up position, which the expected texts below spell as
// runner\run_loop_test.cpp:7:4. Changing it here means changing those texts too.
TestCase make(std::string_view name, TestBody body) {
  return make_case(name, body, {"runner\\run_loop_test.cpp", 7});
}

// An empty reason means that there is none: the flag stays false and the report says "ignored"
// alone instead of "ignored, needs a harness".
TestCase make_ignored(std::string_view name, std::string_view reason, TestBody body) {
  TestCase t = make(name, body);
  t.ignored = true;
  t.has_ignore_reason = !reason.empty();
  t.ignore_reason = reason;
  return t;
}

// The body of such a case has to raise for the test to pass; one that returns normally becomes a
// failure.
TestCase make_expecting(std::string_view name, TestBody body, ExpectedFailure expected) {
  TestCase t = make(name, body);
  t.expected_failure = expected;
  return t;
}

// A directory of its own for each test that needs files.
class TempDir {
 public:
  // The name joins the process id and a counter, so neither parallel processes nor later tests in
  // this process share a directory. In process 4321 the second one ends in "runner-core-4321-1".
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("runner-core-" + std::to_string(platform::current_process_id()) + "-" +
              std::to_string(counter++)))
                .string();
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The overload taking an error code does not throw when a removal fails, which matters inside
    // a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(std::string_view name) const { return platform::fs::join(path_, name); }

 private:
  std::string path_;
};

// A failed read is recorded as a test failure but does not end the test; the caller goes on with
// an empty string. The error is only asked for when the read failed, since the message is
// evaluated only then.
std::string read(const std::string& path) {
  auto r = platform::fs::read_file(path);
  EXPECT_TRUE(r.ok()) << r.error().describe();
  return r.ok() ? r.value() : std::string();
}

// ---- bodies -------------------------------------------------------------

std::atomic<int> body_runs{0};
// The counter is atomic because worker threads run this body in parallel.
void counts() { ++body_runs; }
void passes() {}
void prints_and_passes() { print_out("a passing test's output\n"); }
// Prints first and then fails on a check of 1 against 0, so the report must show the output ahead
// of the notice.
void fails_exit_code() {
  print_out("before the check\n");
  check_exit_code_eq(1, 0, "ruv exit code");
}
void fails_condition() { check_that(false, "spool.has_event()"); }
// Mixes both streams and leaves the last line without a line feed, so that a test can see both the
// order of writes and how the notice is joined to an unfinished line.
void interleaves_then_fails() {
  print_out("out one\n");
  print_err("err one\n");
  print_out("out two");
  fail("the body gave up");
}
// Set once a run's report holds a warning about a test still running.
std::atomic<bool> warning_written{false};

// A report stream that sets warning_written when a JSON warning event passes.
class WarningWatch : public StringStream {
 public:
  // The search covers the whole text so far and not just the new bytes, so an event split over
  // several writes is still found. The flag is never cleared here; a test clears it before the
  // run.
  void write(std::string_view bytes) override {
    StringStream::write(bytes);
    if (text().find(R"("event": "timeout")") != std::string::npos) warning_written = true;
  }
};

// Runs until the run has warned about it, however loaded the machine; gives
// up after a minute, when the warning has surely not come.
void runs_until_warned() {
  // The steady clock is unaffected by changes to the system time. If warning_written is already
  // true from an earlier run, the body returns at once, so it must be reset first.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!warning_written && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
}

// ---- the entry flow -----------------------------------------------------

TEST(RunEntry, ParseErrorGoesToStandardErrorOnly) {
  const TestCase a = make("a", counts);
  // The error names the option without its dashes, and the report stream must stay untouched.
  Outputs r = run({&a}, {"--bogus"});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.err, "error: Unrecognized option: 'bogus'\n");
  EXPECT_EQ(r.out, "");
}

TEST(RunEntry, HelpIsPrintedAndSucceeds) {
  body_runs = 0;
  const TestCase a = make("a", counts);
  // A thread count of 0 stands next to --help to show that help wins: the run still ends with 0
  // and no error.
  Outputs r = run({&a}, {"--help", "--test-threads", "0"});
  EXPECT_EQ(r.status, 0);
  // rfind with start position 0 can only match at the very beginning, so this is a prefix test.
  // The same form is used throughout.
  EXPECT_EQ(r.out.rfind("Usage: synthetic [OPTIONS] [FILTERS...]\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(body_runs, 0);
}

TEST(RunEntry, PassingAndIgnoredTestsMakeASuccessfulRun) {
  const TestCase a = make("alpha", prints_and_passes);
  const TestCase b = make_ignored("beta", "needs a harness", passes);
  const TestCase c = make_ignored("gamma", "", passes);
  // One thread makes the order of the result lines fixed, so the whole report can be compared as
  // one text.
  Outputs r = run({&a, &b, &c}, {"--test-threads", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mask_time(r.out),
            "\nrunning 3 tests\n"
            "test alpha ... ok\n"
            "test beta ... ignored, needs a harness\n"
            "test gamma ... ignored\n"
            "\ntest result: ok. 1 passed; 0 failed; 2 ignored; 0 measured; 0 filtered out; "
            "finished in T\n\n");
  EXPECT_EQ(r.err, "");
}

TEST(RunEntry, FilterMatchingNothingSucceedsWithEverythingFilteredOut) {
  const TestCase a = make("alpha", passes);
  const TestCase b = make("beta", passes);
  // Selecting nothing is not a failure: the status is 0 and both tests are counted as filtered
  // out, not as ignored.
  Outputs r = run({&a, &b}, {"zzz"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(mask_time(r.out),
            "\nrunning 0 tests\n"
            "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 2 filtered out; "
            "finished in T\n\n");
}

TEST(RunEntry, LogfileWarningPrecedesTheReportWithoutLineFeed) {
  TempDir dir;
  const TestCase a = make("alpha", passes);
  Outputs r = run({&a}, {"--logfile", dir.file("log.txt")});
  EXPECT_EQ(r.status, 0);
  // The report normally opens with a blank line. Here that first line feed only ends the warning,
  // so no empty line separates the two.
  EXPECT_EQ(r.out.rfind("warning: `--logfile` is deprecated\nrunning 1 test\n", 0), 0u) << r.out;
}

// ---- failures and capture -----------------------------------------------

TEST(RunLoop, FailingBodyIsReportedWithItsNotice) {
  const TestCase a = make("fails_exit_code", fails_exit_code);
  const TestCase b = make("passes", passes);
  Outputs r = run({&a, &b}, {"--test-threads", "1"});
  EXPECT_EQ(r.status, 101);
  const std::regex block(
      "\n---- fails_exit_code stdout ----\n"
      "before the check\n"
      "\nthread 'fails_exit_code' \\(\\d+\\) panicked at "
      "runner\\\\exec\\\\run_loop_test\\.cpp:\\d+:\\d+:\n"
      "assertion `left == right` failed: ruv exit code\n"
      "  left: Some\\(1\\)\n"
      " right: Some\\(0\\)\n");
  EXPECT_TRUE(std::regex_search(r.out, block)) << r.out;
  EXPECT_NE(r.out.find("test fails_exit_code ... FAILED\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nfailures:\n    fails_exit_code\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("test result: FAILED. 1 passed; 1 failed;"), std::string::npos) << r.out;
}

TEST(RunLoop, CaptureKeepsWriteOrderWithTheNoticeLast) {
  const TestCase a = make("interleaves", interleaves_then_fails);
  Outputs r =
      run({&a}, {"--test-threads", "2", "-Z", "unstable-options", "--format", "json"}, {kUnstable});
  EXPECT_EQ(r.status, 101);
  // The body's output without a final line feed, then the notice, then at
  // most the one-line hint.
  const std::regex stdout_member(
      "\"stdout\": \"out one\\\\nerr one\\\\nout two"
      "\\\\nthread 'interleaves' \\(\\d+\\) panicked at "
      "runner\\\\\\\\exec\\\\\\\\run_loop_test\\.cpp:\\d+:\\d+:"
      "\\\\nthe body gave up\\\\n(note: [^\"\\\\]*\\\\n)?\"");
  // Both streams end up in the one "stdout" member, in the order of the writes. Exactly one line
  // feed separates "out two" from the notice, although the body wrote none after it.
  EXPECT_TRUE(std::regex_search(r.out, stdout_member)) << r.out;
}

TEST(RunLoop, WithoutCaptureNothingIsCaptured) {
  const TestCase a = make("fails_condition", fails_condition);
  Outputs r = run({&a}, {"--no-capture", "--test-threads", "1"});
  EXPECT_EQ(r.status, 101);
  // Without captured text there is no output block for the test, but its name is still listed
  // among the failures.
  EXPECT_EQ(r.out.find("---- fails_condition stdout ----"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nfailures:\n    fails_condition\n"), std::string::npos) << r.out;
}

TEST(RunLoop, RunnerFailureAppendsItsNoteToTheCapturedOutput) {
  // The body passes although a failure is expected, so no notice is written and the reason for the
  // failure has to come from the runner.
  const TestCase a = make_expecting("never_fails", prints_and_passes, ExpectedFailure::expected());
  Outputs r = run({&a}, {"--test-threads", "1"});
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.out.find("\n---- never_fails stdout ----\n"
                       "a passing test's output\n"
                       "note: test did not panic as expected at runner\\run_loop_test.cpp:7:4\n"),
            std::string::npos)
      << r.out;
}

// ---- ignored tests and run-tests-off -------------------------------------

TEST(RunLoop, IgnoredTestsAndBenchModeNeverRunABody) {
  // With ignored_flag the cases are registered as ignored. Without it they are ordinary tests
  // which --bench skips, and the summary must count both kinds as ignored.
  struct Case {
    std::vector<std::string> args;
    bool ignored_flag;
  };
  const Case cases[] = {
      {{"--test-threads", "1"}, true},
      {{"--test-threads", "3"}, true},
      {{"--bench"}, false},
  };
  for (const Case& c : cases) {
    body_runs = 0;
    const TestCase a = c.ignored_flag ? make_ignored("a", "why", counts) : make("a", counts);
    const TestCase b = c.ignored_flag ? make_ignored("b", "", counts) : make("b", counts);
    // A status of 0 together with two ignored tests shows that skipping is a success in serial,
    // parallel and bench mode alike.
    Outputs r = run({&a, &b}, c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(body_runs, 0);
    EXPECT_NE(r.out.find("0 passed; 0 failed; 2 ignored;"), std::string::npos) << r.out;
  }
}

// ---- serial and parallel modes --------------------------------------------

TEST(RunLoop, SerialModeFinishesEachTestBeforeStartingTheNextAndNeverWarns) {
  // Sleeping 300 ms against a warning interval of 1 ms would bring a warning if serial mode gave
  // any; the exact event list below has no "timeout" entry.
  const TestCase a = make("a_sleeps", [] { std::this_thread::sleep_for(300ms); });
  const TestCase b = make("b_passes", passes);
  const TestCase c = make_ignored("c_ignored", "", passes);
  RunOptions options{kUnstable, 1ms};
  Outputs r = run({&a, &b, &c},
                  {"-Z", "unstable-options", "--format", "json", "--test-threads", "1"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(events(r.out),
            (std::vector<std::string>{"suite started", "started a_sleeps", "ok a_sleeps",
                                      "started b_passes", "ok b_passes", "started c_ignored",
                                      "ignored c_ignored", "suite ok"}));
}

TEST(RunLoop, ParallelModeWarnsOnceAboutATestStillRunningAtItsDeadline) {
  // Must be cleared before the run, or the slow body would return at once and no warning could be
  // seen.
  warning_written = false;
  const TestCase a = make("quick", passes);
  const TestCase b = make("slow", runs_until_warned);
  // A generous margin: the quick test must not still be waiting to be taken
  // at its deadline, however loaded the machine.
  WarningWatch report;
  // The report goes to the watching stream, so the events are read from report.text() and not from
  // the result of run().
  RunOptions options{kUnstable, 2s, &report};
  Outputs r =
      run({&a, &b}, {"-Z", "unstable-options", "--format", "json", "--test-threads", "2"}, options);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> list = events(report.text());
  std::vector<std::string> warnings;
  for (const std::string& e : list) {
    if (e.rfind("timeout ", 0) == 0) warnings.push_back(e);
  }
  // Comparing the whole list proves two things at once: the slow test is warned about exactly
  // once, and the quick one not at all.
  EXPECT_EQ(warnings, std::vector<std::string>{"timeout slow"}) << report.text();
  // The warning comes while the slow test runs, before its result.
  auto pos = [&](const std::string& e) {
    // An event that is missing gets the length of the list as its position, which sorts after all
    // real ones.
    return std::find(list.begin(), list.end(), e) - list.begin();
  };
  EXPECT_LT(pos("timeout slow"), pos("ok slow"));
}

TEST(RunLoop, ManyTestsInParallelEachRunOnceAndReportOnce) {
  // A deque does not move its elements when it grows at the end, so references to earlier names
  // stay valid, and static storage keeps them beyond the end of the test.
  static std::deque<std::string> names;
  std::vector<TestCase> tests;
  for (int i = 0; i < 250; ++i) {
    names.push_back("parallel_" + std::to_string(1000 + i));
    // The indices 49, 99, 149, 199 and 249 become ignored tests: 5 of 250, which leaves the 245
    // bodies expected below.
    tests.push_back(i % 50 == 49 ? make_ignored(names.back(), "", counts)
                                 : make(names.back(), counts));
  }
  std::vector<const TestCase*> registry;
  // The pointers are taken only once the vector is complete, because growing it could move the
  // cases and leave earlier pointers dangling.
  for (const TestCase& t : tests) registry.push_back(&t);
  body_runs = 0;
  Outputs r = run(registry, {"-Z", "unstable-options", "--format", "json", "--test-threads", "4"},
                  {kUnstable});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(body_runs, 245);
  std::map<std::string, int> results;
  for (const std::string& e : events(r.out)) {
    // Keeps the results only and counts them by the name after the first space. The closing "suite
    // ok" begins with "suite" and is not counted.
    if (e.rfind("ok ", 0) == 0 || e.rfind("ignored ", 0) == 0) ++results[e.substr(e.find(' ') + 1)];
  }
  // As many names as tests, each counted once, means that no result is lost and none is reported
  // twice.
  ASSERT_EQ(results.size(), tests.size());
  for (const auto& [name, n] : results) EXPECT_EQ(n, 1) << name;
  EXPECT_NE(r.out.find("\"passed\": 245, \"failed\": 0, \"ignored\": 5"), std::string::npos)
      << r.out;
}

// ---- fail fast --------------------------------------------------------------

TEST(RunLoop, FailFastInSerialModeStartsNothingAfterTheFirstFailure) {
  body_runs = 0;
  const TestCase a = make("a", passes);
  const TestCase b = make("b", fails_condition);
  const TestCase c = make("c", counts);
  Outputs r =
      run({&a, &b, &c},
          {"-Z", "unstable-options", "--fail-fast", "--test-threads", "1", "--format", "json"},
          {kUnstable});
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(body_runs, 0);
  // The third test has neither a start nor a result event, and the summary does not count it as
  // ignored either.
  EXPECT_EQ(events(r.out), (std::vector<std::string>{"suite started", "started a", "ok a",
                                                     "started b", "failed b", "suite failed"}));
  EXPECT_NE(r.out.find("\"passed\": 1, \"failed\": 1, \"ignored\": 0"), std::string::npos) << r.out;
}

std::atomic<bool> release_blocked{false};
std::atomic<bool> blocked_done{false};
// Runs on until the test releases it, then records that it has ended, so the test can tell whether
// the run waited for it.
void blocks_until_released() {
  while (!release_blocked) std::this_thread::sleep_for(5ms);
  blocked_done = true;
}

TEST(RunLoop, FailFastInParallelModeAbandonsRunningTests) {
  // Both flags keep their values between tests, so they are reset before the run. A release left
  // over from earlier would let the body finish early.
  release_blocked = false;
  blocked_done = false;
  const TestCase a = make("a_blocks", blocks_until_released);
  const TestCase b = make("b_fails", fails_condition);
  const TestCase c = make("c_never", counts);
  body_runs = 0;
  // With two threads the first two tests occupy both workers and the third has to wait. The
  // failure of the second arrives while it waits, so it is never started.
  Outputs r =
      run({&a, &b, &c},
          {"-Z", "unstable-options", "--fail-fast", "--test-threads", "2", "--format", "json"},
          {kUnstable});
  EXPECT_EQ(r.status, 101);
  // The blocked test has a start event but no result, and the suite ends all the same.
  EXPECT_EQ(events(r.out),
            (std::vector<std::string>{"suite started", "started a_blocks", "started b_fails",
                                      "failed b_fails", "suite failed"}));
  EXPECT_EQ(body_runs, 0);
  // The abandoned test is still running; let it finish.
  EXPECT_FALSE(blocked_done);
  // The release has to come before the wait, or the loop below would never end. Waiting keeps the
  // test case alive until its body is done and stops the body from running on into later tests.
  release_blocked = true;
  while (!blocked_done) std::this_thread::sleep_for(5ms);
}

// ---- the log file -----------------------------------------------------------

TEST(LogFile, OneLinePerResultInCompletionOrder) {
  TempDir dir;
  const TestCase a = make("a_passes", passes);
  const TestCase b = make("b_fails", fails_condition);
  const TestCase c = make_ignored("c_ignored", "not yet", passes);
  const TestCase d = make_ignored("d_ignored", "", passes);
  const TestCase e = make_expecting("e_not_raised", passes, ExpectedFailure::expected());
  Outputs r = run({&a, &b, &c, &d, &e}, {"--test-threads", "1", "--logfile", dir.file("log")});
  EXPECT_EQ(r.status, 101);
  // The name ends the line, after any reason or message, so "not yet" stands before c_ignored. A
  // reason follows "ignored" after a colon here, whereas the report on standard output uses a
  // comma.
  EXPECT_EQ(
      read(dir.file("log")),
      "ok a_passes\n"
      "failed b_fails\n"
      "ignored: not yet c_ignored\n"
      "ignored d_ignored\n"
      "failed: test did not panic as expected at runner\\run_loop_test.cpp:7:4 e_not_raised\n");
}

TEST(LogFile, TimedResultsCarryTheirTimeAndTimeLimitFailures) {
  TempDir dir;
  // Sleeping 30 ms exceeds both numbers of the "1,10" setting below, so the body returns normally
  // and the test fails on its time alone.
  const TestCase a = make("a_slow", [] { std::this_thread::sleep_for(30ms); });
  const TestCase b = make_ignored("b_ignored", "", passes);
  Outputs r = run({&a, &b},
                  {"-Z", "unstable-options", "--ensure-time", "--test-threads", "1", "--logfile",
                   dir.file("log")},
                  {{{"SUITE_ALLOW_UNSTABLE", "1"}, {"SUITE_INTEGRATION_TIME", "1,10"}}});
  EXPECT_EQ(r.status, 101);
  const std::string log = read(dir.file("log"));
  // Matching the whole log also proves that an ignored test carries no time, since its body never
  // ran.
  EXPECT_TRUE(
      std::regex_match(log, std::regex("failed \\(time limit exceeded\\) a_slow <\\d+\\.\\d{3}s>\n"
                                       "ignored b_ignored\n")))
      << log;
  EXPECT_NE(r.out.find("\nfailures (time limit exceeded):\n"), std::string::npos) << r.out;
}

TEST(LogFile, ListingWritesOneLinePerListedTest) {
  TempDir dir;
  body_runs = 0;
  const TestCase a = make("alpha", counts);
  const TestCase b = make_ignored("beta", "why", counts);
  Outputs r = run({&a, &b}, {"--list", "--logfile", dir.file("log")});
  EXPECT_EQ(r.status, 0);
  // The log puts the word "test" before the name, while the listing on standard output puts it
  // after.
  EXPECT_EQ(read(dir.file("log")), "test alpha\ntest beta\n");
  // The warning has no line feed and a listing does not begin with one, so the first name follows
  // directly on the same line.
  EXPECT_EQ(r.out,
            "warning: `--logfile` is deprecated"
            "alpha: test\nbeta: test\n\n2 tests, 0 benchmarks\n");
  EXPECT_EQ(body_runs, 0);
}

TEST(LogFile, UncreatableLogStopsBeforeTheRunStarts) {
  TempDir dir;
  body_runs = 0;
  const TestCase a = make("alpha", counts);
  // The directory "missing" is never created, so opening the log inside it must fail.
  const std::string path = dir.file("missing/log");
  for (const char* mode : {"--test-threads=1", "--list"}) {
    Outputs r = run({&a}, {mode, "--logfile", path});
    EXPECT_EQ(r.status, 101);
    // The warning is already written when the log is opened, but nothing of the run or the listing
    // follows it.
    EXPECT_EQ(r.out, "warning: `--logfile` is deprecated");
    // A failure while listing has a longer prefix than one while running, so the expected start
    // depends on the mode.
    const std::string prefix =
        std::string(mode) == "--list" ? "error: io error when listing tests: " : "error: ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("NotFound"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
  }
  EXPECT_EQ(body_runs, 0);
}

// ---- the thread count --------------------------------------------------------

TEST(ThreadCount, InvalidVariableStopsBeforeAnyReport) {
  const TestCase a = make("alpha", counts);
  // An empty value counts as set and is refused, unlike an absent variable. "3x" shows that the
  // whole value must be a number, not just its beginning.
  for (const char* value : {"0", "abc", "", "-1", "3x"}) {
    body_runs = 0;
    // The innermost braces make one name and value, the next ones the table, and the outer ones
    // the RunOptions.
    Outputs r = run({&a}, {}, {{{"SUITE_TEST_THREADS", value}}});
    EXPECT_EQ(r.status, 101) << value;
    EXPECT_EQ(r.out, "") << value;
    const std::regex notice(
        "\nthread 'main' \\(\\d+\\) panicked at runner\\\\exec\\\\run_loop\\.cpp:\\d+:\\d+:\n" +
        std::string("SUITE_TEST_THREADS is `") + value +
        "`, should be a positive integer\\.\n(note: .*\n)?");
    // The notice must be all of standard error. The hint line is optional, and since ".*" does not
    // cross a line feed, it can only be one line.
    EXPECT_TRUE(std::regex_match(r.err, notice)) << r.err;
    EXPECT_EQ(body_runs, 0);
  }
}

TEST(ThreadCount, ValidVariableAndListingIgnoreTheCheck) {
  const TestCase a = make("alpha", passes);
  // Called directly and not through run(), because the number itself does not show in a report.
  EXPECT_EQ(default_thread_count([](std::string_view) { return platform::EnvValue::of("+3"); }),
            3u);
  EXPECT_GE(default_thread_count([](std::string_view) { return platform::EnvValue::absent(); }),
            1u);
  // A value that is not text counts as unset.
  platform::EnvValue not_text;
  not_text.state = platform::EnvValue::State::NotUnicode;
  EXPECT_GE(default_thread_count([&](std::string_view) { return not_text; }), 1u);

  EXPECT_EQ(run({&a}, {}, {{{"SUITE_TEST_THREADS", "+3"}}}).status, 0);
  // The bad value does no harm when the count is given as an argument, and neither does it for a
  // listing, which starts no workers.
  EXPECT_EQ(run({&a}, {"--test-threads", "2"}, {{{"SUITE_TEST_THREADS", "abc"}}}).status, 0);
  Outputs listed = run({&a}, {"--list"}, {{{"SUITE_TEST_THREADS", "abc"}}});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "");
}

TEST(WorkerStackSize, EachLookUpIsReadOnItsOwnAndRaisedToTheFloor) {
  struct Case {
    platform::EnvValue value;
    std::size_t size;
  };
  // A number below the floor is raised to it, larger ones are kept as given, and a value that is
  // absent, not a number or not text gives the default.
  const Case cases[] = {
      {platform::EnvValue::of("1048576"), 1048576},
      {platform::EnvValue::absent(), kDefaultWorkerStackSize},
      {platform::EnvValue::of("65536"), kWorkerStackFloor},
      {platform::EnvValue::of("abc"), kDefaultWorkerStackSize},
      {platform::EnvValue::not_unicode(), kDefaultWorkerStackSize},
      {platform::EnvValue::of("4194304"), 4194304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value: \"" + c.value.value + "\"");
    // The look-ups happen in one process with changing values, so a size remembered from the first
    // case would show as a wrong result in the last.
    EXPECT_EQ(worker_stack_size([&](std::string_view) { return c.value; }), c.size);
  }
}

// ---- the registry's configuration check ------------------------------------------

TEST(ConfigurationCheck, AFailureIsOneErrorLineBeforeAnyOutputInEveryFormat) {
  body_runs = 0;
  const TestCase a = make("alpha", counts);
  RunOptions options;
  // The check comes before the runner's own thread-count variable is read.
  options.env = {{"SUITE_TEST_THREADS", "abc"}, {"SUITE_ALLOW_UNSTABLE", "1"}};
  const auto check = [] { fail_configuration("EXAMPLE_VAR is `x`, should be `y`."); };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-q"},
        std::vector<std::string>{"-Z", "unstable-options", "--format", "json"},
        std::vector<std::string>{"-Z", "unstable-options", "--format", "junit"},
        std::vector<std::string>{"--logfile", "unused.log"}}) {
    Outputs r = run({&a}, args, options, check);
    EXPECT_EQ(r.status, 101);
    // An empty report also covers the --logfile case: the check fails before even the deprecation
    // warning is written.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: EXAMPLE_VAR is `x`, should be `y`.\n");
  }
  EXPECT_EQ(body_runs, 0);
}

TEST(ConfigurationCheck, ALineBreakInTheMessageStaysOnTheOneLine) {
  const TestCase a = make("alpha", passes);
  const auto check = [] { fail_configuration("EXAMPLE_VAR is `a\nb\r\nc`."); };
  Outputs r = run({&a}, {}, {}, check);
  EXPECT_EQ(r.status, 101);
  // Each break is written as a visible escape, "\n" or "\r\n" with real backslashes, so the
  // message remains a single line for whoever reads the error output.
  EXPECT_EQ(r.err, "error: EXAMPLE_VAR is `a\\nb\\r\\nc`.\n");
}

TEST(ConfigurationCheck, RunsOnceBeforeARunAndNeverForHelpOrAListing) {
  const TestCase a = make("alpha", passes);
  int checks = 0;
  EXPECT_EQ(run({&a}, {}, {}, [&checks] { ++checks; }).status, 0);
  EXPECT_EQ(checks, 1);
  // This check would end the run with 101 if it were called, so a status of 0 proves that help and
  // listing leave it out.
  const auto failing = [] { fail_configuration("never reported"); };
  for (const char* arg : {"--list", "--help"}) {
    Outputs r = run({&a}, {arg}, {}, failing);
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.err, "") << arg;
  }
}

// ---- listing -------------------------------------------------------------------

TEST(Listing, NeverRunsOrShufflesAndFollowsTheFormat) {
  body_runs = 0;
  const TestCase a = make("alpha", counts);
  const TestCase b = make("beta", counts);
  const TestCase c = make("gamma", counts);
  // The shuffle seed is accepted but has no effect on a listing, and -q drops the closing line
  // with the counts.
  Outputs r = run({&a, &b, &c}, {"--list", "-Z", "unstable-options", "--shuffle-seed", "7", "-q"},
                  {kUnstable});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "alpha: test\nbeta: test\ngamma: test\n");
  EXPECT_EQ(body_runs, 0);
  Outputs junit = run({&a}, {"--list", "-Z", "unstable-options", "--format", "junit"}, {kUnstable});
  // A listing has no form of its own for junit: it looks like the default one, here with the
  // singular "1 test".
  EXPECT_EQ(junit.out, "alpha: test\n\n1 test, 0 benchmarks\n");
}

// ---- I/O errors ------------------------------------------------------------------

TEST(IoErrors, WriteFailuresEndTheRunWithTheirDescription) {
  const TestCase a = make("alpha", passes);
  // Built from the same values that FailingStream throws, so the expected text follows describe().
  // A change to the error there has to be repeated here.
  const std::string description = platform::Error{platform::ErrorKind::BrokenPipe,
                                                  "write to standard output", 32, "Broken pipe"}
                                      .describe();
  struct Case {
    std::vector<std::string> args;
    std::size_t limit;
    std::string err;
  };
  // The limits break the output at different points: 0 refuses the first bytes, 20 lets a run
  // begin its report and fail later, and 5 is less than the 12 bytes of "alpha: test" with its
  // line feed.
  const Case cases[] = {
      {{"--test-threads", "1"}, 0, "error: " + description + "\n"},
      {{"--test-threads", "1"}, 20, "error: " + description + "\n"},
      {{"--list"}, 5, "error: io error when listing tests: " + description + "\n"},
  };
  for (const Case& c : cases) {
    // A new stream for each case, since the bytes already written count towards the limit.
    FailingStream out(c.limit);
    RunOptions options;
    options.out = &out;
    Outputs r = run({&a}, c.args, options);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, c.err);
  }
}

// ---- workers ----------------------------------------------------------------------

TEST(Worker, OutcomeFollowsTheExpectedFailureAndTheTimeCheck) {
  TimingOptions strict;
  // Only with this set does a test that takes too long fail; the lenient options measure the same
  // time but let it pass.
  strict.fail_on_excess = true;
  TimingOptions lenient;
  const TestCase plain = make("plain", passes);
  const TestCase expected = make_expecting("expected", passes, ExpectedFailure::expected());
  const TestCase with_message =
      make_expecting("with_message", passes, ExpectedFailure::with_message("needle"));
  // A copy without a source file, so the message about a missing failure must leave out its "at
  // ..." part.
  TestCase unlocated = expected;
  unlocated.source_file = "";
  TestCase unspecified = plain;
  unspecified.kind = TestKind::Unspecified;
  const std::string not_raised = "test did not panic as expected at runner\\run_loop_test.cpp:7:4";

  struct Case {
    const char* what;
    const TestCase* test;
    BodyResult body;
    std::optional<TimingOptions> timing;
    std::optional<std::chrono::nanoseconds> time;
    TestOutcome::Kind kind;
    std::string message;
  };
  // The body is judged first, and the time can only turn a pass into a failure. An expected
  // failure that was raised counts as a pass, so after 5 s it is over the limit, while a plain
  // failure stays a failure. The limit itself is already too long: 999 ms passes and 1000 ms does
  // not, and for the unspecified kind 119 s passes and 120 s does not.
  const Case cases[] = {
      {"returned", &plain, BodyResult::returned(), {}, {}, TestOutcome::Kind::Passed, ""},
      {"raised", &plain, BodyResult::raised_text("x"), {}, {}, TestOutcome::Kind::Failed, ""},
      {"raised other",
       &plain,
       BodyResult::raised_other("int"),
       {},
       {},
       TestOutcome::Kind::Failed,
       ""},
      {"expected, raised",
       &expected,
       BodyResult::raised_other("int"),
       {},
       {},
       TestOutcome::Kind::Passed,
       ""},
      {"expected, returned",
       &expected,
       BodyResult::returned(),
       {},
       {},
       TestOutcome::Kind::FailedWithMessage,
       not_raised},
      {"expected without location",
       &unlocated,
       BodyResult::returned(),
       {},
       {},
       TestOutcome::Kind::FailedWithMessage,
       "test did not panic as expected"},
      {"message, returned",
       &with_message,
       BodyResult::returned(),
       {},
       {},
       TestOutcome::Kind::FailedWithMessage,
       not_raised},
      {"message found",
       &with_message,
       BodyResult::raised_text("a needle here"),
       {},
       {},
       TestOutcome::Kind::Passed,
       ""},
      {"message missing",
       &with_message,
       BodyResult::raised_text("say \"hi\"\n"),
       {},
       {},
       TestOutcome::Kind::FailedWithMessage,
       "panic did not contain expected string\n"
       "      panic message: \"say \\\"hi\\\"\\n\"\n"
       " expected substring: \"needle\""},
      {"message, non-text",
       &with_message,
       BodyResult::raised_other("Payload"),
       {},
       {},
       TestOutcome::Kind::FailedWithMessage,
       "expected panic with string value,\n"
       " found non-string value: `Payload`\n"
       "     expected substring: \"needle\""},
      {"at the critical time", &plain, BodyResult::returned(), strict, 1000ms,
       TestOutcome::Kind::OverTimeLimit, ""},
      {"just under it", &plain, BodyResult::returned(), strict, 999ms, TestOutcome::Kind::Passed,
       ""},
      {"without fail_on_excess", &plain, BodyResult::returned(), lenient, 5s,
       TestOutcome::Kind::Passed, ""},
      {"failed stays failed", &plain, BodyResult::raised_text("x"), strict, 5s,
       TestOutcome::Kind::Failed, ""},
      {"expected failure over time", &expected, BodyResult::raised_text("x"), strict, 5s,
       TestOutcome::Kind::OverTimeLimit, ""},
      {"unspecified kind under 120 s", &unspecified, BodyResult::returned(), strict, 119s,
       TestOutcome::Kind::Passed, ""},
      {"unspecified kind at 120 s", &unspecified, BodyResult::returned(), strict, 120s,
       TestOutcome::Kind::OverTimeLimit, ""},
  };
  for (const Case& c : cases) {
    // The cases without timing pass an empty optional for both the options and the time, so no
    // limit applies to them.
    TestOutcome o = determine_outcome(*c.test, c.body, c.timing, c.time);
    EXPECT_EQ(o.kind, c.kind) << c.what;
    EXPECT_EQ(o.message, c.message) << c.what;
  }
}

TEST(Worker, BodiesRaisingAnythingFailWithANoticeAtTheTestsPosition) {
  struct Case {
    runner::TestBody body;
    BodyResult::Kind kind;
    std::string payload;
    std::string notice_message;
  };
  // The payload and the notice agree for text, but differ for other types: throwing 7 leaves the
  // payload empty and only the notice names the type `int`.
  const Case cases[] = {
      {[] { throw std::runtime_error("from a fixture"); }, BodyResult::Kind::RaisedText,
       "from a fixture", "from a fixture"},
      {[] { throw std::string("a string"); }, BodyResult::Kind::RaisedText, "a string", "a string"},
      // Not the type's bare name.
      {[] { throw std::bad_alloc(); }, BodyResult::Kind::RaisedText, "out of memory",
       "out of memory"},
      // Where the body had come to, when it said.
      {[] {
         set_step("reading the spool");
         throw std::bad_alloc();
       },
       BodyResult::Kind::RaisedText, "out of memory while reading the spool",
       "out of memory while reading the spool"},
      // Each test starts without a step: the one above is not carried over.
      {[] { throw std::bad_alloc(); }, BodyResult::Kind::RaisedText, "out of memory",
       "out of memory"},
      {[] { throw 7; }, BodyResult::Kind::RaisedOther, "", "exception of type `int`"},
      {[] { fail("from a check"); }, BodyResult::Kind::RaisedText, "from a check", "from a check"},
  };
  for (const Case& c : cases) {
    auto buffer = std::make_shared<capture::CaptureBuffer>();
    // The capture belongs to the thread and call_body runs the body on the calling thread, so it
    // has to be set here first. The thread keeps a plain pointer, so it is cleared again before
    // the buffer goes away.
    capture::set_thread_capture(buffer.get());
    BodyResult r = call_body(make("thrower", c.body));
    capture::set_thread_capture(nullptr);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.payload, c.payload);
    const std::string text = buffer->copy();
    // The body runs on the test program's own thread and not on a worker, so the notice names
    // 'main' instead of the test.
    EXPECT_EQ(text.rfind("\nthread 'main' (", 0), 0u) << text;
    // The colon and line feed end the position, so this finds the message only where it fills a
    // line of its own.
    EXPECT_NE(text.find(":\n" + c.notice_message + "\n"), std::string::npos) << text;
  }
  // Anything but a check is located at the test's registered position.
  auto buffer = std::make_shared<capture::CaptureBuffer>();
  capture::set_thread_capture(buffer.get());
  (void)call_body(make("thrower", [] { throw 1.5; }));
  capture::set_thread_capture(nullptr);
  EXPECT_NE(buffer->copy().find(
                " panicked at runner\\run_loop_test.cpp:7:4:\nexception of type `double`\n"),
            std::string::npos)
      << buffer->copy();
}

TEST(Worker, IgnoredTestCompletesAtOnceWithoutAThread) {
  auto queue = std::make_shared<CompletionQueue>();
  WorkerSettings settings;
  const TestCase a = make_ignored("a", "", counts);
  auto started = start_test(3, a, settings, queue);
  ASSERT_TRUE(started.ok());
  // Success with an empty optional means that there is no worker, and so nothing to join.
  EXPECT_FALSE(started.value().has_value());
  // A deadline of now is enough because the completion was already queued before start_test
  // returned.
  auto done = queue->receive_until(CompletionQueue::Clock::now());
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->id, 3u);
  EXPECT_EQ(done->result.outcome.kind, TestOutcome::Kind::Ignored);
  EXPECT_FALSE(done->result.exec_time.has_value());
  EXPECT_EQ(done->result.captured, "");
}

TEST(Worker, StartedTestRunsOnAThreadNamedAfterIt) {
  // Static, so that the body can use it without a capture. The worker writes it and the test reads
  // it only after joining, so the two do not overlap.
  static std::string seen_name;
  auto queue = std::make_shared<CompletionQueue>();
  WorkerSettings settings;
  // Timing options are what make the worker measure; without them the result would carry no time.
  settings.timing = TimingOptions{};
  const TestCase a = make("named_worker", [] {
    seen_name = capture::current_thread_name();
    print_out("hello");
  });
  auto started = start_test(0, a, settings, queue);
  ASSERT_TRUE(started.ok()) << started.error().describe();
  // The result is received first and then handed to join_worker, which may still correct it once
  // the thread has ended.
  Completion done = queue->receive();
  TestOutcome outcome = join_worker(std::move(started).value(), done.result.outcome);
  EXPECT_EQ(outcome.kind, TestOutcome::Kind::Passed);
  EXPECT_EQ(seen_name, "named_worker");
  EXPECT_EQ(done.result.captured, "hello");
  EXPECT_TRUE(done.result.exec_time.has_value());
}

TEST(Worker, JoiningReplacesAPassAfterALateFailure) {
  for (bool late_failure : {false, true}) {
    for (TestOutcome reported : {TestOutcome::passed(), TestOutcome::failed()}) {
      auto state = std::make_shared<WorkerState>();
      // The state is set by hand and the thread does nothing, so each of the four combinations is
      // tested without having to provoke a real late failure.
      state->failed_after_report = late_failure;
      auto thread = platform::Thread::start("joined", kDefaultWorkerStackSize, [] {});
      ASSERT_TRUE(thread.ok());
      std::optional<Worker> worker(Worker{std::move(thread).value(), state});
      TestOutcome joined = join_worker(std::move(worker), reported);
      // Only a reported pass is replaced. A test that had already failed keeps its outcome,
      // whether or not something failed afterwards.
      if (late_failure && reported.kind == TestOutcome::Kind::Passed) {
        EXPECT_EQ(joined.kind, TestOutcome::Kind::FailedWithMessage);
        EXPECT_EQ(joined.message, "panicked after reporting success");
      } else {
        EXPECT_EQ(joined.kind, reported.kind);
      }
    }
  }
}

TEST(CompletionQueueTest, DeliversInSendOrderAndTimesOut) {
  CompletionQueue queue;
  // Nothing has been sent yet, so the wait ends at its deadline with an empty result instead of
  // blocking.
  EXPECT_FALSE(queue.receive_until(CompletionQueue::Clock::now() + 10ms).has_value());
  std::thread sender([&] {
    for (std::size_t i = 0; i < 3; ++i) queue.send(Completion{i, {}});
  });
  // receive blocks until something arrives, so it does not matter whether the sender is ahead or
  // behind; the ids must still come out as 0, 1, 2.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(queue.receive().id, i);
  sender.join();
}

}  // namespace
}  // namespace runner
