// The default console report: one line per test, then sections and a summary.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runner/report/console_report_parts.h"
#include "runner/report/reporter.h"
#include "runner/text/text.h"

namespace runner {
namespace {

class PrettyReporter final : public Reporter {
 public:
  // Copies every setting except the writer, which is kept by reference: the settings object may go
  // away after construction, while the writer has to outlive the reporter.
  explicit PrettyReporter(const ReporterSettings& s)
      : w_(s.writer),
        use_colour_(s.colour),
        parallel_(s.parallel),
        timing_(s.timing),
        show_output_(s.show_output) {}

  void run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    write_run_header(w_, count, seed);
  }

  void test_start(const TestCase& test) override {
    // With one worker the name goes out at once, so a hanging test shows.
    if (!parallel_) write_test_prefix(test);
  }

  void timeout_warning(const TestCase& test) override { write_timeout_warning(w_, test); }

  // The captured text and the tally are unused here, since run_finish takes its sections from the
  // tally's lists. In a parallel run test_start wrote nothing, so the whole line is put together
  // here and results arriving in another order cannot split it.
  void test_result(const TestCase& test, const TestOutcome& outcome,
                   std::optional<std::chrono::nanoseconds> exec_time, std::string_view,
                   const RunTally&) override {
    if (parallel_) write_test_prefix(test);
    write_result_word(test, outcome);
    if (timing_ && exec_time) write_time(test, *exec_time);
    write_plain(w_, "\n");
  }

  bool run_finish(const RunTally& tally) override {
    if (show_output_) write_results_section(w_, "successes", tally.not_failures);
    // The failed count also includes time-limit failures, so each list is checked for itself: a
    // run whose one failure is a time limit gets no empty failures section.
    if (tally.failed != 0) {
      if (!tally.failures.empty()) write_results_section(w_, "failures", tally.failures);
      if (!tally.time_failures.empty()) {
        write_results_section(w_, "failures (time limit exceeded)", tally.time_failures);
      }
    }
    write_summary(w_, tally, use_colour_);
    return tally.failed == 0;
  }

 private:
  void write_test_prefix(const TestCase& test) {
    std::string text = "test ";
    text.append(test.name);
    text.append(" ... ");
    write_plain(w_, text);
  }

  void write_result_word(const TestCase& test, const TestOutcome& outcome) {
    switch (outcome.kind) {
      case TestOutcome::Kind::Passed: write_coloured(w_, "ok", Colour::Green, use_colour_); return;
      case TestOutcome::Kind::Failed:
      case TestOutcome::Kind::FailedWithMessage:
        write_coloured(w_, "FAILED", Colour::Red, use_colour_);
        return;
      case TestOutcome::Kind::OverTimeLimit:
        write_coloured(w_, "FAILED (time limit exceeded)", Colour::Red, use_colour_);
        return;
      case TestOutcome::Kind::Ignored:
        if (test.has_ignore_reason) {
          std::string text = "ignored, ";
          text.append(test.ignore_reason);
          write_coloured(w_, text, Colour::Yellow, use_colour_);
        } else {
          write_coloured(w_, "ignored", Colour::Yellow, use_colour_);
        }
        return;
    }
  }

  // " <0.512s>", red from the kind's critical time on, yellow from its warn time.
  void write_time(const TestCase& test, std::chrono::nanoseconds time) {
    // The leading space belongs to the coloured piece, so it lands inside the colour change, after
    // the result word's own colour has ended.
    std::string text = " <";
    text.append(seconds_fixed(time, 3));
    text.append("s>");
    const TimeLimits limits = timing_->limits_for(test.kind);
    // Critical is tested before warn because a time past critical is normally past warn too. The
    // exact time is compared, not the printed one: with the default integration limits 499999999
    // ns prints as 0.500s yet stays below the 500 ms warn time and is left plain.
    if (use_colour_ && time >= limits.critical) {
      write_coloured(w_, text, Colour::Red, true);
    } else if (use_colour_ && time >= limits.warn) {
      write_coloured(w_, text, Colour::Yellow, true);
    } else {
      write_plain(w_, text);
    }
  }

  ConsoleWriter& w_;
  bool use_colour_;
  bool parallel_;
  std::optional<TimingOptions> timing_;
  bool show_output_;
};

}  // namespace

std::unique_ptr<Reporter> make_pretty_reporter(const ReporterSettings& settings) {
  return std::make_unique<PrettyReporter>(settings);
}

}  // namespace runner
