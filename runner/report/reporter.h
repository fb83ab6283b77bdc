// The interface every report format implements.
#ifndef RUNNER_REPORTER_H
#define RUNNER_REPORTER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "runner/report/console_writer.h"
#include "runner/report/outcome.h"
#include "runner/report/report_options.h"
#include "runner/test_case.h"

namespace runner {

// A listing's report: the tests a run would start. Called only from the main
// thread, one operation at a time. Any operation may raise IoError.
class ListingReporter {
 public:
  virtual ~ListingReporter() = default;
  virtual void discovery_start() = 0;
  virtual void test_discovered(const TestCase& test, std::string_view kind) = 0;
  virtual void discovery_finish(const RunTally& tally) = 0;
};

// A run's report. Called only from the main thread, one operation at a time.
// Any operation may raise IoError.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void run_start(std::size_t count, std::optional<std::uint64_t> seed) = 0;
  virtual void test_start(const TestCase& test) = 0;
  virtual void timeout_warning(const TestCase& test) = 0;
  virtual void test_result(const TestCase& test, const TestOutcome& outcome,
                           std::optional<std::chrono::nanoseconds> exec_time,
                           std::string_view captured, const RunTally& tally) = 0;
  // Returns whether the run succeeded: exactly when the failed count is 0.
  virtual bool run_finish(const RunTally& tally) = 0;
};

// What a run's reporter is made with: the one value every format's factory
// takes (see ReportFormat in report_formats.h). A format reads what it uses.
struct ReporterSettings {
  ConsoleWriter& writer;  // outlives the reporter
  bool colour = false;
  bool parallel = false;  // more than one test may run at once
  std::optional<TimingOptions> timing = std::nullopt;
  bool show_output = false;
};

// Factories, one per format: Pretty reads every setting; Terse the colour and
// show_output; the machine formats only show_output.
std::unique_ptr<Reporter> make_pretty_reporter(const ReporterSettings& settings);
std::unique_ptr<Reporter> make_terse_reporter(const ReporterSettings& settings);
std::unique_ptr<Reporter> make_json_reporter(const ReporterSettings& settings);
std::unique_ptr<Reporter> make_junit_reporter(const ReporterSettings& settings);

// Listing factories, one per listing form; a listing is never coloured,
// parallel or timed. The writer outlives the reporter.
std::unique_ptr<ListingReporter> make_pretty_listing(ConsoleWriter& w);
std::unique_ptr<ListingReporter> make_terse_listing(ConsoleWriter& w);
std::unique_ptr<ListingReporter> make_json_listing(ConsoleWriter& w);

}  // namespace runner

#endif  // RUNNER_REPORTER_H
