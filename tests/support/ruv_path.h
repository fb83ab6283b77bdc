// The path of the tool under test, fixed when an executable is built.
#ifndef TESTS_SUPPORT_RUV_PATH_H
#define TESTS_SUPPORT_RUV_PATH_H

#include <string_view>

namespace fdi {

// The absolute path of the `ruv` executable in its native form. Each executable
// that links the fixtures compiles its own definition (ruv_path.cpp with a
// generated RUV_EXE_PATH), so one fixture library serves suites built against
// different tools.
std::string_view ruv_executable_path();

}  // namespace fdi

#endif  // TESTS_SUPPORT_RUV_PATH_H
