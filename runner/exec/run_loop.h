// Inside the run loop: running and listing the selected tests, the log file,
// and the fatal errors of the runner itself.
#ifndef RUNNER_RUN_LOOP_H
#define RUNNER_RUN_LOOP_H

#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "runner/cli/config.h"
#include "runner/report/console_writer.h"
#include "runner/report/outcome.h"
#include "runner/exec/run_context.h"
#include "runner/test_case.h"

namespace runner {

// A fatal error of the runner on the main thread: reported as a failure notice
// of the current thread, then the process ends with status 101.
struct FatalError {
  std::string message;
  std::source_location where;
};

// The optional log file: one line per handled result or listed test.
class LogFile {
 public:
  // Creates (or truncates) `path`; raises IoError.
  void open(const std::string& path);
  // Writes `line` when the log is open; raises IoError.
  void write(std::string_view line);

 private:
  std::optional<platform::fs::FileWriter> file_;
};

// The log line of a handled result: "{outcome text} {name}[ <{time}s>]\n".
std::string log_line(const TestCase& test, const TestOutcome& outcome,
                     std::optional<std::chrono::nanoseconds> exec_time);

// SUITE_TEST_THREADS when set (a positive decimal, "+" allowed), else the
// number of logical processors (at least 1). Raises FatalError for a value
// that is not a positive integer.
std::size_t default_thread_count(const EnvLookup& env);

// Runs the selected tests and returns whether the run succeeded. Raises
// IoError and FatalError.
bool run_selected_tests(const RunConfig& config, const RunContext& context,
                        const std::vector<TestCase>& registered, OutputStream& out);

// Lists the selected tests. Raises IoError.
void list_selected_tests(const RunConfig& config, const std::vector<TestCase>& registered,
                         OutputStream& out);

}  // namespace runner

#endif  // RUNNER_RUN_LOOP_H
