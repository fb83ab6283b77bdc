// How a registry describes its cases: the record make_case builds, the ignored
// forms, and the order check a registry's list must pass to build.
#include "runner/test_case.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace runner {
namespace {

// Shared by the cases below, which are built and inspected but not run; only its address matters.
void body() {}

TEST(MakeCase, SpansTheNameFromColumnFourOnItsLine) {
  // Being constexpr, this also proves that make_case can run at compile time, which a constant
  // registry list relies on.
  constexpr TestCase t = make_case("a_case", body, {"dir\\file.cpp", 42});
  EXPECT_EQ(t.name, "a_case");
  EXPECT_EQ(t.source_file, "dir\\file.cpp");
  EXPECT_EQ(t.start_line, 42u);
  EXPECT_EQ(t.end_line, 42u);
  EXPECT_EQ(t.start_col, 4u);
  // The end column is exclusive: start column 4 plus the 6 characters of "a_case" gives 10.
  EXPECT_EQ(t.end_col, 10u);
  EXPECT_EQ(t.kind, TestKind::Integration);
  EXPECT_EQ(t.body, &body);
  EXPECT_FALSE(t.ignored);
  EXPECT_FALSE(t.has_ignore_reason);
  EXPECT_EQ(t.expected_failure.kind, ExpectedFailure::Kind::None);
  EXPECT_EQ(make_case("u", body, {"f", 1}, TestKind::Unit).kind, TestKind::Unit);
}

TEST(MakeCase, IgnoredWithAndWithoutAReason) {
  constexpr TestCase plain = ignored(make_case("p", body, {"f", 1}));
  EXPECT_TRUE(plain.ignored);
  EXPECT_FALSE(plain.has_ignore_reason);

  // An empty reason is still a reason, unlike no reason at all.
  for (std::string_view reason : {std::string_view("waiting"), std::string_view()}) {
    const TestCase t = ignored(make_case("r", body, {"f", 1}), reason);
    EXPECT_TRUE(t.ignored);
    // The flag comes from the overload chosen, not from the text, so the empty reason sets it too.
    EXPECT_TRUE(t.has_ignore_reason);
    EXPECT_EQ(t.ignore_reason, reason);
    EXPECT_EQ(t.name, "r");
  }
}

// Cases that differ in name alone. Each keeps a view of its name, so callers must pass text that
// outlives the vector, such as literals.
std::vector<TestCase> named(std::initializer_list<std::string_view> names) {
  std::vector<TestCase> tests;
  for (std::string_view name : names) tests.push_back(make_case(name, body, {"f", 1}));
  return tests;
}

TEST(NamesAscending, StrictByteOrder) {
  struct Row {
    const char* what;
    std::vector<TestCase> tests;
    bool ascending;
  };
  // With no name or one there is no pair to compare, so the check holds. The swapped pairs at
  // either end catch a loop that starts late or stops early.
  const Row rows[] = {
      {"empty", named({}), true},
      {"one", named({"only"}), true},
      {"ascending", named({"alpha", "beta", "gamma"}), true},
      {"a prefix first", named({"wrapper", "wrapper_x"}), true},
      {"a prefix last", named({"wrapper_x", "wrapper"}), false},
      {"the same name twice", named({"alpha", "beta", "beta"}), false},
      {"last pair swapped", named({"alpha", "gamma", "beta"}), false},
      {"first pair swapped", named({"beta", "alpha", "gamma"}), false},
      // Bytes, not letters: capitals before small letters, and bytes above
      // 0x7F (UTF-8 lead bytes) after every ASCII one.
      {"capitals first", named({"Zulu", "alpha"}), true},
      {"small letter before a capital", named({"alpha", "Zulu"}), false},
      {"ASCII before UTF-8", named({"z", "\xC3\xA9t\xC3\xA9"}), true},
      {"UTF-8 before ASCII", named({"\xC3\xA9t\xC3\xA9", "z"}), false},
  };
  for (const Row& row : rows) {
    // The rows share this one assertion, so the label tells which of them failed.
    EXPECT_EQ(names_ascending(row.tests), row.ascending) << row.what;
  }
}

// Static storage gives the records the constant addresses that kRegistry needs. The source lines
// descend (3, then 1) while the names ascend, so only the names can satisfy the order check.
constexpr auto kList = std::to_array<TestCase>({
    make_case("first", body, {"f", 3}),
    ignored(make_case("second", body, {"f", 1}), "later"),
});
static_assert(names_ascending(kList));
constexpr auto kRegistry = registry_of(kList);

TEST(RegistryOf, RefersToEachRecordInListOrder) {
  static_assert(kRegistry.size() == kList.size());
  // Compares addresses, not contents: pointers to equal copies would fail.
  for (std::size_t i = 0; i < kList.size(); ++i) EXPECT_EQ(kRegistry[i], &kList[i]);
}

}  // namespace
}  // namespace runner
