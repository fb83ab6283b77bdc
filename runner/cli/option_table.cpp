/*
 * Builds the table that describes the runner's command-line options, with one row per Opt value
 * holding its names, value hint and help text. make_options fills the rows by enum index and takes
 * the time variables' names from env_names and the --format texts from report_formats(), so those
 * entries follow their sources. The first call to options() builds the table, and later calls
 * return the same one. Rows do not change after that, so callers can keep references into it.
 */
#include "runner/cli/option_table.h"

#include <algorithm>

#include "runner/cli/config.h"
#include "runner/report/report_formats.h"

namespace runner::cli {
namespace {

// Returns the help for --ensure-time when `ensure` is true and for --report-time otherwise. Both
// embed the same sentence naming the three variables, built first so that it can be spliced
// between the literals.
std::string time_variables_help(bool ensure) {
  std::string names;
  names += '`';
  names += env_names::kUnitTime;
  names += "`, `";
  names += env_names::kIntegrationTime;
  names += "` and\n`";
  names += env_names::kDocTime;
  names += "` environment variables.\n";
  if (!ensure) {
    return "Show execution time of each test.\n"
           "\n"
           "Threshold values for colorized output can be configured via\n" +
           names +
           "\n"
           "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
           "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
           "is 0.5 seconds, and the critical time is 2 seconds.\n"
           "\n"
           "Not available for --format=terse";
  }
  return "Treat excess of the test execution time limit as error.\n"
         "\n"
         "Threshold values for this option can be configured via\n" +
         names +
         "\n"
         "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
         "\n"
         "`CRITICAL_TIME` here means the limit that should not be exceeded by test.";
}

// "pretty|terse|...": every report format, in table order.
std::string format_hint() {
  // The separator goes in only once the hint holds something, so two formats named a and b give
  // "a|b" with no stray bar. The result must not be empty, because an empty hint marks an option
  // as a flag.
  std::string hint;
  for (const ReportFormat& f : report_formats()) {
    if (!hint.empty()) hint += '|';
    hint += f.name;
  }
  return hint;
}

// One line per report format, its name padded to the longest name's width.
std::string format_help() {
  std::size_t width = 0;
  for (const ReportFormat& f : report_formats()) width = std::max(width, f.name.size());
  std::string help = "Configure formatting of output:";
  // The separator goes before an entry: the first follows the heading after a plain line break,
  // and later ones close the previous entry with a semicolon. The last entry thus ends without
  // one.
  const char* separator = "\n";
  for (const ReportFormat& f : report_formats()) {
    help += separator;
    help += f.name;
    // `width` is the maximum taken above, so the subtraction cannot wrap; with a longest name of 6
    // bytes, a 4-byte name gets 2 spaces.
    help.append(width - f.name.size(), ' ');
    help += " = ";
    help += f.description;
    separator = ";\n";
  }
  return help;
}

std::vector<OptionDef> make_options() {
  // Rows start out default-constructed and are assigned by index, so the order of the statements
  // doesn't matter, but an Opt value without an assignment here would leave a nameless row.
  std::vector<OptionDef> o(kOptionCount);
  o[kIncludeIgnored] = {"", "include-ignored", "", "Run ignored and not ignored tests"};
  o[kIgnored] = {"", "ignored", "", "Run only ignored tests"};
  o[kForceRunInProcess] = {"", "force-run-in-process", "",
                           "Forces tests to run in-process when failures abort the process"};
  o[kExcludeShouldPanic] = {"", "exclude-should-panic", "",
                            "Excludes tests marked as should_panic"};
  o[kTest] = {"", "test", "", "Run tests and not benchmarks"};
  o[kBench] = {"", "bench", "", "Run benchmarks instead of tests"};
  o[kList] = {"", "list", "", "List all tests and benchmarks"};
  o[kFailFast] = {"", "fail-fast", "", "Don't start new tests after the first failure"};
  o[kHelp] = {"h", "help", "", "Display this message"};
  o[kLogfile] = {"", "logfile", "PATH", "Write logs to the specified file (deprecated)"};
  o[kNoCapture] = {"", "no-capture", "",
                   "don't capture stdout/stderr of each task, allow printing directly"};
  o[kTestThreads] = {"", "test-threads", "n_threads",
                     "Number of threads used for running tests in parallel"};
  o[kSkip] = {"", "skip", "FILTER",
              "Skip tests whose names contain FILTER (this flag can be used multiple times)"};
  o[kQuiet] = {"q", "quiet", "",
               "Display one character per test instead of one line. Alias to --format=terse"};
  o[kExact] = {"", "exact", "", "Exactly match filters rather than by substring"};
  o[kColor] = {"", "color", "auto|always|never",
               "Configure coloring of output:\n"
               "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
               "always = always colorize output;\n"
               "never  = never colorize output;\n"};
  o[kFormat] = {"", "format", format_hint(), format_help()};
  o[kShowOutput] = {"", "show-output", "", "Show captured stdout of successful tests"};
  o[kZ] = {"Z", "", std::string(kUnstableOptions),
           "Enable development-only flags:\n"
           "unstable-options = Allow use of experimental features"};
  o[kReportTime] = {"", "report-time", "", time_variables_help(false)};
  o[kEnsureTime] = {"", "ensure-time", "", time_variables_help(true)};
  o[kShuffle] = {"", "shuffle", "", "Run tests in random order"};
  o[kShuffleSeed] = {"", "shuffle-seed", "SEED",
                     "Run tests in random order; seed the random number generator with SEED"};
  // The trailing true sets `hidden`; usage_text skips such rows, so the help can stay empty.
  o[kNoCaptureHidden] = {"", "nocapture", "", "", true};
  return o;
}

}  // namespace

const std::vector<OptionDef>& options() {
  static const std::vector<OptionDef> table = make_options();
  return table;
}

}  // namespace runner::cli
