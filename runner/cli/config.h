// The runner's configuration and the command-line parser that fills it.
#ifndef RUNNER_CONFIG_H
#define RUNNER_CONFIG_H

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "runner/env_lookup.h"
#include "runner/report/report_formats.h"
#include "runner/report/report_options.h"
#include "runner/test_case.h"

namespace runner {

// Names of the environment variables the runner reads.
namespace env_names {
inline constexpr std::string_view kAllowUnstable = "SUITE_ALLOW_UNSTABLE";
inline constexpr std::string_view kNoCapture = "SUITE_NOCAPTURE";
inline constexpr std::string_view kShuffle = "SUITE_SHUFFLE";
inline constexpr std::string_view kShuffleSeed = "SUITE_SHUFFLE_SEED";
inline constexpr std::string_view kUnitTime = "SUITE_UNIT_TIME";
inline constexpr std::string_view kIntegrationTime = "SUITE_INTEGRATION_TIME";
inline constexpr std::string_view kDocTime = "SUITE_DOC_TIME";
inline constexpr std::string_view kTestThreads = "SUITE_TEST_THREADS";
inline constexpr std::string_view kBacktrace = "SUITE_BACKTRACE";
inline constexpr std::string_view kMinStack = "SUITE_MIN_STACK";
// Set and not empty: `--color auto` means no colour.
inline constexpr std::string_view kNoColor = "NO_COLOR";
}  // namespace env_names

enum class IgnoredPolicy { Skip, Include, Only };

struct RunConfig {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  IgnoredPolicy ignored = IgnoredPolicy::Skip;
  bool exclude_should_panic = false;
  // --bench and --force-run-in-process are accepted and checked like any other
  // option, but neither is stored: the registry holds no benchmarks, so --bench
  // only decides run_tests, and every test always runs inside the runner's
  // process.
  bool run_tests = true;
  bool fail_fast = false;
  bool no_capture = false;
  bool show_output = false;
  ColorChoice color = ColorChoice::Auto;
  const ReportFormat* format = &default_report_format();  // an entry of report_formats()
  std::optional<std::size_t> test_threads;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<std::string> logfile;
  std::optional<TimingOptions> time_options;
};

// What a command line asks for: a run (or a listing) with its configuration,
// or the usage text.
struct HelpShown {};
using CommandLineRequest = std::variant<RunConfig, HelpShown>;

// Why a command line was refused: an argument error, or a fatal environment
// value, which the runner reports as a fatal error on the main thread (not as
// "error: ...") and ends with status 101.
struct ParseError {
  std::string message;  // printed as "error: {message}"
};
struct FatalConfigError {
  std::string message;
  std::source_location where = std::source_location::current();
};
using ParseFailure = std::variant<ParseError, FatalConfigError>;

using ParseResult = platform::Result<CommandLineRequest, ParseFailure>;

// Parses the process arguments (program path first). On HelpShown the usage
// text has been written to `help_out`. The log-file deprecation warning is not
// written here: the entry point writes kLogfileWarning when `logfile` is set.
ParseResult parse_command_line(const std::vector<std::string>& args, const EnvLookup& env,
                               std::string* help_out);

// "warning: `--logfile` is deprecated" (no line feed).
inline constexpr std::string_view kLogfileWarning = "warning: `--logfile` is deprecated";

// Parses the decimal forms the runner accepts ("+" allowed, digits only).
// On failure returns the reason text ("cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type").
platform::Result<std::uint64_t, std::string> parse_unsigned(std::string_view text);

}  // namespace runner

#endif  // RUNNER_CONFIG_H
