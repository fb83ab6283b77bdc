// The compact console report: one character per test on progress lines of 87,
// a line of its own for each failure, then sections and a summary.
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

// A progress line breaks after this many result characters minus one.
constexpr std::size_t kQuietModeMaxColumn = 88;

// Turns each test outcome into console output as it arrives and keeps just enough state to number
// the progress lines. run_start has to come first, because it stores the total printed after the
// slash. Passed and ignored tests add a character to the open line, while a failure closes that
// line and takes one of its own. run_finish then writes the sections and summary from the tally,
// not from the reporter's own counters.
class TerseReporter final : public Reporter {
 public:
  explicit TerseReporter(const ReporterSettings& s)
      : w_(s.writer), use_colour_(s.colour), show_output_(s.show_output) {}

  void run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    total_ = count;
    write_run_header(w_, count, seed);
  }

  void test_start(const TestCase&) override {}

  void timeout_warning(const TestCase& test) override { write_timeout_warning(w_, test); }

  void test_result(const TestCase& test, const TestOutcome& outcome,
                   std::optional<std::chrono::nanoseconds>, std::string_view,
                   const RunTally&) override {
    // The three failure kinds print the same line; neither the message nor the exceeded limit
    // shows here.
    switch (outcome.kind) {
      case TestOutcome::Kind::Passed: write_progress_char(".", Colour::Green); return;
      case TestOutcome::Kind::Ignored: write_progress_char("i", Colour::Yellow); return;
      case TestOutcome::Kind::Failed:
      case TestOutcome::Kind::FailedWithMessage:
      case TestOutcome::Kind::OverTimeLimit: write_failure(test); return;
    }
  }

  bool run_finish(const RunTally& tally) override {
    if (show_output_) write_results_section(w_, "successes", tally.not_failures);
    // Time-limit failures have no section of their own here, so the heading can
    // stand over an empty list.
    if (tally.failed != 0) write_results_section(w_, "failures", tally.failures);
    write_summary(w_, tally, use_colour_);
    // The size check must precede front(), which is undefined on an empty list.
    if (total_ == 1 && tally.ignores.size() == 1 && tally.ignores.front().test.has_ignore_reason) {
      const TestCase& test = tally.ignores.front().test;
      std::string line = "test: ";
      line.append(test.name);
      line.append(", ignore_message: ");
      line.append(test.ignore_reason);
      line.append("\n\n");
      write_plain(w_, line);
    }
    return tally.failed == 0;
  }

 private:
  void write_progress_char(std::string_view c, Colour colour) {
    write_coloured(w_, c, colour, use_colour_);
    ++results_;
    ++column_;
    // Since write_progress_end resets column_, this holds at exactly 87 characters.
    if (column_ % kQuietModeMaxColumn == kQuietModeMaxColumn - 1) write_progress_end();
  }

  void write_failure(const TestCase& test) {
    // Closing the open line before counting this failure keeps it out of the printed number: three
    // passes and then a failure in a run of ten give "... 3/10", then the name. With column_ at 0
    // there is no line to close.
    if (column_ != 0) write_progress_end();
    ++results_;
    std::string text(test.name);
    text.append(" --- ");
    write_plain(w_, text);
    write_coloured(w_, "FAILED", Colour::Red, use_colour_);
    write_plain(w_, "\n");
  }

  // " 87/200\n"
  void write_progress_end() {
    std::string text = " ";
    text.append(decimal(std::uint64_t{results_}));
    text.append("/");
    text.append(decimal(std::uint64_t{total_}));
    text.append("\n");
    write_plain(w_, text);
    column_ = 0;
  }

  // Held by reference, so the writer must outlive the reporter.
  ConsoleWriter& w_;
  bool use_colour_;
  bool show_output_;
  // Counts failures too and is never reset, unlike column_, so line ends needn't be multiples of
  // 87.
  std::size_t results_ = 0;
  std::size_t column_ = 0;
  std::size_t total_ = 0;
};

}  // namespace

std::unique_ptr<Reporter> make_terse_reporter(const ReporterSettings& settings) {
  return std::make_unique<TerseReporter>(settings);
}

}  // namespace runner
