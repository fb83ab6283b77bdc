// The path of the tool under test: fixed when an executable is built, and
// replaced for one run by the environment variable RUV_EXE.
#ifndef TESTS_SUPPORT_RUV_PATH_H
#define TESTS_SUPPORT_RUV_PATH_H

#include <string>
#include <string_view>

#include "platform/env.h"

namespace fdi {

inline constexpr std::string_view kRuvExeVariable = "RUV_EXE";

// The absolute path of the `ruv` executable in its native form, as built. Each
// executable that links the fixtures compiles its own definition (ruv_path.cpp
// with a generated RUV_EXE_PATH), so one fixture library serves suites built
// against different tools.
std::string_view built_in_ruv_path();

// What a RUV_EXE value asks for: absent or empty, the built-in path; else the
// value itself, which must be the absolute path (native form) of an existing
// regular file.
struct RuvPathChoice {
  std::string path;   // the tool to run; empty when the value cannot be used
  std::string error;  // why it cannot, as the fatal-error message; empty when it can
};
RuvPathChoice choose_ruv_path(const platform::EnvValue& value, std::string_view built_in);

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
