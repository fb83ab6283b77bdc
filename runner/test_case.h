// A registered test case, as a registry hands it to the runner, and the pieces
// a registry builds its list of cases from.
#ifndef RUNNER_TEST_CASE_H
#define RUNNER_TEST_CASE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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
  TestKind kind = TestKind::Unspecified;
  TestBody body = nullptr;
};

// Where a case's name stands in its registry's source: the file as the reports
// print it and the line. The name starts at column 4, after the indentation of
// an entry in a registry list, and ends at column 4 plus its length.
struct CaseSource {
  std::string_view file;
  std::uint32_t line = 0;
};

// The one way a registry describes a case; the other fields keep their
// defaults (not ignored, no expected failure).
constexpr TestCase make_case(std::string_view name, TestBody body, CaseSource source,
                             TestKind kind = TestKind::Integration) {
  TestCase t;
  t.name = name;
  t.source_file = source.file;
  t.start_line = source.line;
  t.start_col = 4;
  t.end_line = source.line;
  t.end_col = static_cast<std::uint32_t>(4 + name.size());
  t.kind = kind;
  t.body = body;
  return t;
}

// `test`, ignored without a reason.
constexpr TestCase ignored(TestCase test) {
  test.ignored = true;
  return test;
}

// `test`, ignored with `reason`, which the reports show beside it.
constexpr TestCase ignored(TestCase test, std::string_view reason) {
  test.ignored = true;
  test.has_ignore_reason = true;
  test.ignore_reason = reason;
  return test;
}

// Whether the names rise strictly in byte order: the order in which a
// registry's tests are listed and, unless shuffled, started. Strictly, so a
// name given twice fails too. A registry checks its list with it at compile
// time, so that an entry put in the wrong place does not build.
constexpr bool names_ascending(std::span<const TestCase> tests) {
  for (std::size_t i = 1; i < tests.size(); ++i) {
    // char_traits<char> compares as unsigned char: byte order.
    if (!(tests[i - 1].name < tests[i].name)) return false;
  }
  return true;
}

// The registry a runner takes (references to static records, in list order)
// for a list of cases with static storage.
template <std::size_t N>
constexpr std::array<const TestCase*, N> registry_of(const std::array<TestCase, N>& tests) {
  std::array<const TestCase*, N> registry{};
  for (std::size_t i = 0; i < N; ++i) registry[i] = &tests[i];
  return registry;
}

}  // namespace runner

#endif  // RUNNER_TEST_CASE_H
