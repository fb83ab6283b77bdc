// The pieces the console formats (Pretty and Terse) share: the results
// sections, the summary line, the run header and the long-running warning.
// Their listings are made in console_report_parts.cpp too (reporter.h).
#ifndef RUNNER_CONSOLE_REPORT_PARTS_H
#define RUNNER_CONSOLE_REPORT_PARTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "runner/report/console_writer.h"
#include "runner/report/outcome.h"
#include "runner/test_case.h"

namespace runner {

// The results section shared by the console formats: heading word K ("successes",
// "failures", "failures (time limit exceeded)") over a list of tests.
void write_results_section(ConsoleWriter& w, std::string_view heading,
                           const std::vector<TestWithOutput>& list);

// The summary line "\ntest result: ok. ... finished in 1.23s\n\n".
void write_summary(ConsoleWriter& w, const RunTally& tally, bool use_colour);

// Pieces the console formats share: the run header
// "\nrunning 3 tests (shuffle seed: 7)\n" and the long-running warning.
void write_run_header(ConsoleWriter& w, std::size_t count, std::optional<std::uint64_t> seed);
void write_timeout_warning(ConsoleWriter& w, const TestCase& test);

}  // namespace runner

#endif  // RUNNER_CONSOLE_REPORT_PARTS_H
