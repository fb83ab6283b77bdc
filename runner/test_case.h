// A registered test case, as a registry hands it to the runner.
#ifndef RUNNER_TEST_CASE_H
#define RUNNER_TEST_CASE_H

#include <cstdint>
#include <string_view>

namespace runner {

enum class TestKind { Unit, Integration, Doc, Unspecified };

// Whether a body must fail for the test to pass.
struct ExpectedFailure {
  enum class Kind { None, Expected, ExpectedWithMessage };
  Kind kind = Kind::None;
  std::string_view message;  // the substring required for ExpectedWithMessage

  static constexpr ExpectedFailure none() { return {}; }
  static constexpr ExpectedFailure expected() { return {Kind::Expected, {}}; }
  static constexpr ExpectedFailure with_message(std::string_view m) {
    return {Kind::ExpectedWithMessage, m};
  }
};

using TestBody = void (*)();

// One test. All views refer to static text. Selection may hand the runner a copy
// whose `ignored` flag differs from the registered one.
struct TestCase {
  std::string_view name;
  bool ignored = false;
  bool has_ignore_reason = false;
  std::string_view ignore_reason;  // meaningful when has_ignore_reason
  std::string_view source_file;
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;  // only echoed in the JSON listing, never interpreted
  std::uint32_t end_col = 0;   // only echoed in the JSON listing, never interpreted
  ExpectedFailure expected_failure;
  bool compile_fail = false;  // carried for registries that set it; the runner never reads it
  bool no_run = false;        // carried for registries that set it; the runner never reads it
  TestKind kind = TestKind::Unspecified;
  TestBody body = nullptr;
};

}  // namespace runner

#endif  // RUNNER_TEST_CASE_H
