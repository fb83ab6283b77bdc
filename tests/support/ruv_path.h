// The path of the tool under test: fixed when an executable is built, and
// replaced for one run by the environment variable RUV_EXE.
#ifndef TESTS_SUPPORT_RUV_PATH_H
#define TESTS_SUPPORT_RUV_PATH_H

#include <functional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/error.h"

namespace fdi {

inline constexpr std::string_view kRuvExeVariable = "RUV_EXE";

// The tool an executable was built with. Each executable that links the
// fixtures compiles its own definition (ruv_path.cpp with generated values),
// so one fixture library serves suites built against different tools.
struct BuiltInTool {
  // The absolute path of the configured `ruv` in its native form; empty when
  // none was configured (the bundled stand-in).
  std::string_view configured;
  // The file name of the bundled stand-in, looked for beside the suite's own
  // executable when the configured tool is not there; empty: never looked for,
  // the configured path is run whatever is there.
  std::string_view stand_in_name;
};
BuiltInTool built_in_tool();

// Why no tool can be run, as the fatal-error message.
struct NoRuvPath {
  std::string message;
  bool operator==(const NoRuvPath&) const = default;
};

// The path of the tool to run, or why there is none.
using RuvPathChoice = platform::Result<std::string, NoRuvPath>;

// The tool a run uses when RUV_EXE does not name one: the configured tool when
// that file is there, else the stand-in beside the suite's own executable
// (`suite_executable`, its absolute path), else none, with a message telling
// the user to set RUV_EXE. So a suite copied out of its build tree or
// installed runs its bundled stand-in, and never a path of the build tree.
RuvPathChoice choose_default_ruv_path(const BuiltInTool& tool,
                                      const platform::Result<std::string>& suite_executable);

// What a RUV_EXE value asks for: absent or empty, the default tool (its
// choice handed in, made only when asked for); else the value itself, which
// must be the absolute path (native form) of an existing regular file.
RuvPathChoice choose_ruv_path(const platform::EnvValue& value,
                              const std::function<RuvPathChoice()>& default_tool);

// The tool every run of this process uses (the launcher, the settings file of
// each sandbox home, the record of runs): chosen from RUV_EXE on first use and
// fixed from then on. A value that cannot be used is a fatal configuration
// error (runner::fail_configuration); the suite checks it before a run starts.
std::string_view ruv_executable_path();

// The suite's configuration check: reads the choice, so that a bad value stops
// the run before any output.
void check_ruv_path();

}  // namespace fdi

#endif  // TESTS_SUPPORT_RUV_PATH_H
