// A suite of synthetic tests that the black-box tests drive through the real
// entry point. SYNTH_SUITE picks the registry:
//   failing   passing and failing bodies of every kind of failure
//   expected  expected failures that come, do not come, or do not match
//   slow      one slow body beside quick ones (for long-running warnings)
//   many      200 quick tests (SYNTH_MANY=N: N of them), every tenth
//             ignored; SYNTH_FAIL_AT=N makes test N fail
//   hostile   quick tests named like options, with list separators, brackets,
//             quotes and dollars; SYNTH_FAIL_AT=N makes test N fail
//   mixed     a pass, a failure, two ignored tests and an expected failure
//   abort     bodies that end the process after printing (abort, terminate,
//             a stack overflow)
//   output    bodies that print to both streams before failing or passing
// SYNTH_WARNING_MS shortens the long-running warning interval; SYNTH_SLOW_MS
// sets how long the slow body sleeps (default 1500).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/io.h"
#include "runner/check.h"
#include "runner/cli/config.h"
#include "runner/print.h"
#include "runner/exec/run_context.h"
#include "runner/test_case.h"

namespace {

using runner::ExpectedFailure;
using runner::TestCase;

constexpr std::string_view kSource = "runner\\testing\\synthetic_suite.cpp";

std::chrono::milliseconds slow_duration = std::chrono::milliseconds(1500);
long fail_at = -1;

// Source lines are plain numbers that the reports echo; 1 where a test does not
// care.
TestCase make(std::string_view name, runner::TestBody body, std::uint32_t line = 1) {
  return runner::make_case(name, body, {kSource, line});
}

TestCase ignored(std::string_view name) {
  return runner::ignored(make(name, [] {}));
}

TestCase ignored(std::string_view name, std::string_view reason) {
  return runner::ignored(make(name, [] {}), reason);
}

TestCase expecting(std::string_view name, runner::TestBody body, ExpectedFailure expected) {
  TestCase t = make(name, body, 10);
  t.expected_failure = expected;
  return t;
}

void passes() { runner::print_out("passing output\n"); }
void fails_exit_code() {
  runner::print_out("before the check\n");
  runner::check_exit_code_eq(1, 0, "ruv exit code");
}
void fails_condition() { runner::check_that(1 + 1 == 3, "1 + 1 == 3"); }
void throws_runtime_error() { throw std::runtime_error("thrown outside the checks"); }
void throws_int() { throw 42; }

void slow() { std::this_thread::sleep_for(slow_duration); }

void prints_then_terminates() {
  runner::print_out("captured before terminate\n");
  std::terminate();
}
void prints_then_aborts() {
  runner::print_out("captured before abort\n");
  std::abort();
}

// Recurses until the stack runs out; the stop condition never holds, but the
// compiler cannot know that.
[[gnu::noinline]] int recurse_without_end(volatile int* stop, int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (*stop == depth) return 0;
  return recurse_without_end(stop, depth + 1) + frame[0];
}
void prints_then_overflows() {
  runner::print_out("captured before the overflow\n");
  volatile int never = -1;
  (void)recurse_without_end(&never, 0);
}

void interleaved_then_fails() {
  runner::print_out("out one\n");
  runner::print_err("err one\n");
  runner::print_out("out two\n");
  runner::fail("the body gave up");
}
void prints_and_passes() {
  runner::print_out("out of a passing test\n");
  runner::print_err("err of a passing test\n");
}

std::vector<TestCase> failing_suite() {
  return {make("fails_condition", fails_condition, 20),
          make("fails_exit_code", fails_exit_code, 21), make("passes", passes, 22),
          make("throws_int", throws_int, 23),
          make("throws_runtime_error", throws_runtime_error, 24)};
}

std::vector<TestCase> expected_suite() {
  return {
      expecting("expected_and_raised", fails_condition, ExpectedFailure::expected()),
      expecting("expected_but_returned", passes, ExpectedFailure::expected()),
      expecting("expected_message_matches", fails_condition,
                ExpectedFailure::with_message("1 + 1")),
      expecting("expected_message_differs", fails_condition,
                ExpectedFailure::with_message("\"quoted\" text")),
      expecting("expected_message_non_text", throws_int, ExpectedFailure::with_message("42")),
  };
}

std::vector<TestCase> slow_suite() {
  return {make("quick_one", passes), make("quick_two", passes), make("slow_body", slow)};
}

// "many_" and `n` in at least three digits, as many as `count - 1` needs.
std::string many_name(long n, long count) {
  int width = 3;
  for (long limit = 1000; limit < count; limit *= 10) ++width;
  std::string digits;
  for (int d = 0; d < width; ++d, n /= 10)
    digits.insert(digits.begin(), static_cast<char>('0' + n % 10));
  return "many_" + digits;
}

std::vector<TestCase> many_suite(long count) {
  static std::deque<std::string> names;
  std::vector<TestCase> tests;
  for (long i = 0; i < count; ++i) {
    names.push_back(many_name(i, count));
    if (i == fail_at) {
      tests.push_back(make(names.back(), fails_condition));
    } else if (i % 10 == 9) {
      tests.push_back(ignored(names.back()));
    } else {
      tests.push_back(make(names.back(), [] {}));
    }
  }
  return tests;
}

// Names that a command line, a CMake list or a shell would take for something
// else; each body passes unless SYNTH_FAIL_AT names it.
std::vector<TestCase> hostile_suite() {
  static const char* const names[] = {
      "-q",
      "--list",
      "--",
      "-",
      "--exact",
      "--help",
      "semi;colon",
      ";",
      "[bracket",
      "bracket]",
      "]==]",
      "dollar$HOME",
      "${var}",
      "double\"quote",
      "single'quote",
      "back\\slash",
      "space in name",
      "#hash",
      "%percent",
      "*star?",
  };
  std::vector<TestCase> tests;
  long i = 0;
  for (const char* name : names) {
    tests.push_back(make(name, i == fail_at ? fails_condition : passes));
    ++i;
  }
  return tests;
}

std::vector<TestCase> mixed_suite() {
  return {expecting("expected_failure_comes", fails_condition, ExpectedFailure::expected()),
          make("fails", fails_exit_code, 30), ignored("ignored_plain"),
          ignored("ignored_with_reason", "waiting for a harness"), make("passes", passes, 31)};
}

std::vector<TestCase> abort_suite() {
  return {make("aborts", prints_then_aborts), make("overflows", prints_then_overflows),
          make("passes", passes), make("terminates", prints_then_terminates)};
}

std::vector<TestCase> output_suite() {
  return {make("fails_after_output", interleaved_then_fails, 40),
          make("passes_with_output", prints_and_passes, 41)};
}

std::optional<long> env_number(const runner::EnvLookup& env, std::string_view name) {
  platform::EnvValue v = env(name);
  if (!v.present()) return std::nullopt;
  const auto parsed = runner::parse_unsigned(v.value);
  if (parsed) return static_cast<long>(parsed.value());
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  runner::RunContext context = runner::process_context(argc, argv);
  if (auto ms = env_number(context.env, "SYNTH_WARNING_MS")) {
    context.warning_interval = std::chrono::milliseconds(*ms);
  }
  if (auto ms = env_number(context.env, "SYNTH_SLOW_MS")) {
    slow_duration = std::chrono::milliseconds(*ms);
  }
  if (auto n = env_number(context.env, "SYNTH_FAIL_AT")) fail_at = *n;

  platform::EnvValue which = context.env("SYNTH_SUITE");
  const std::string suite = which.present() ? which.value : "mixed";
  std::vector<TestCase> tests;
  if (suite == "failing") {
    tests = failing_suite();
  } else if (suite == "expected") {
    tests = expected_suite();
  } else if (suite == "slow") {
    tests = slow_suite();
  } else if (suite == "many") {
    tests = many_suite(env_number(context.env, "SYNTH_MANY").value_or(200));
  } else if (suite == "hostile") {
    tests = hostile_suite();
  } else if (suite == "mixed") {
    tests = mixed_suite();
  } else if (suite == "abort") {
    tests = abort_suite();
  } else if (suite == "output") {
    tests = output_suite();
  } else {
    const std::string message = "unknown SYNTH_SUITE: " + suite + "\n";
    (void)platform::write_std(platform::StdStream::Err, message);
    return 2;
  }

  std::vector<const TestCase*> registry;
  for (const TestCase& t : tests) registry.push_back(&t);
  runner::finish_process(runner::run_tests(context, registry));
  return 0;
}
