// Outcomes of tests and the counts of a run: what the reports are made of.
#ifndef RUNNER_OUTCOME_H
#define RUNNER_OUTCOME_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "runner/test_case.h"

namespace runner {

struct TestOutcome {
  enum class Kind { Passed, Failed, FailedWithMessage, Ignored, OverTimeLimit };
  Kind kind = Kind::Passed;
  std::string message;  // FailedWithMessage

  static TestOutcome passed() { return {Kind::Passed, {}}; }
  static TestOutcome failed() { return {Kind::Failed, {}}; }
  static TestOutcome failed_with(std::string m) { return {Kind::FailedWithMessage, std::move(m)}; }
  static TestOutcome ignored() { return {Kind::Ignored, {}}; }
  static TestOutcome over_time_limit() { return {Kind::OverTimeLimit, {}}; }
  bool is_failure() const {
    return kind == Kind::Failed || kind == Kind::FailedWithMessage || kind == Kind::OverTimeLimit;
  }
};

struct TestWithOutput {
  TestCase test;
  std::string captured;
};

struct RunTally {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;  // always 0: no test is a benchmark, but the summary shows the count
  std::size_t filtered_out = 0;
  std::vector<TestWithOutput> not_failures;
  std::vector<TestWithOutput> failures;
  std::vector<TestWithOutput> ignores;
  std::vector<TestWithOutput> time_failures;
  std::chrono::nanoseconds run_time{0};
  std::size_t listed_tests = 0;
  std::size_t listed_benchmarks = 0;
  std::size_t listed_ignored = 0;
};

}  // namespace runner

#endif  // RUNNER_OUTCOME_H
