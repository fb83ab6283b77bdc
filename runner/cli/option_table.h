// The runner's command-line options: their names, value hints and help text,
// shared by the scanner (config.cpp) and the usage text (usage.cpp).
#ifndef RUNNER_OPTION_TABLE_H
#define RUNNER_OPTION_TABLE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace runner::cli {

// The value -Z accepts.
inline constexpr std::string_view kUnstableOptions = "unstable-options";

// Options in registration order: the order of the usage text and of the
// "given more than once" check.
enum Opt : std::size_t {
  kIncludeIgnored,
  kIgnored,
  kForceRunInProcess,
  kExcludeShouldPanic,
  kTest,
  kBench,
  kList,
  kFailFast,
  kHelp,
  kLogfile,
  kNoCapture,
  kTestThreads,
  kSkip,
  kQuiet,
  kExact,
  kColor,
  kFormat,
  kShowOutput,
  kZ,
  kReportTime,
  kEnsureTime,
  kShuffle,
  kShuffleSeed,
  kNoCaptureHidden,  // same as --no-capture, left out of the usage text
  kOptionCount,
};

struct OptionDef {
  std::string_view short_name;  // one byte, or empty
  std::string_view long_name;   // empty for -Z
  std::string hint;             // non-empty exactly when the option takes a value
  std::string help;             // lines separated by '\n'
  bool hidden = false;

  bool takes_value() const { return !hint.empty(); }
  // The name used in the "given more than once" message.
  std::string_view display_name() const { return long_name.empty() ? short_name : long_name; }
};

// The table, indexed by Opt.
const std::vector<OptionDef>& options();

}  // namespace runner::cli

#endif  // RUNNER_OPTION_TABLE_H
