// Selection by name, the seed choice and the seeded shuffle.
#include "runner/exec/selection.h"

#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "runner/exec/siphash.h"

namespace runner {
namespace {

bool matches(std::string_view name, std::string_view pattern, bool exact) {
  // An empty pattern is found at offset 0 of every name, so as a substring it matches everything;
  // with exact set it matches only an empty name.
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  for (const std::string& p : patterns) {
    if (matches(name, p, exact)) return true;
  }
  return false;
}

// Writes the least significant byte first whatever the host's byte order, so 0x0102 becomes 02 01
// and six zero bytes, and the hashed input does not vary by machine.
void append_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::vector<TestCase> select_tests(const RunConfig& config,
                                   const std::vector<TestCase>& registered) {
  std::vector<TestCase> selected;
  for (const TestCase& t : registered) {
    // No filters admits every test, whereas an empty skip list below removes none.
    if (!config.filters.empty() && !matches_any(t.name, config.filters, config.exact)) continue;
    if (matches_any(t.name, config.skip, config.exact)) continue;
    if (config.exclude_should_panic && t.expected_failure.kind != ExpectedFailure::Kind::None) {
      continue;
    }
    switch (config.ignored) {
      // The test stays in the list with its ignored flag intact; the other two policies clear the
      // flag on the copy, not in the registry.
      case IgnoredPolicy::Skip: selected.push_back(t); break;
      case IgnoredPolicy::Include:
        selected.push_back(t);
        selected.back().ignored = false;
        break;
      case IgnoredPolicy::Only:
        if (t.ignored) {
          selected.push_back(t);
          selected.back().ignored = false;
        }
        break;
    }
  }
  return selected;
}

platform::Result<std::optional<std::uint64_t>, FatalClockError> choose_seed(
    const RunConfig& config) {
  if (config.shuffle_seed) return config.shuffle_seed;
  if (!config.shuffle) return std::optional<std::uint64_t>();
  const auto now = platform::wall_clock_nanos();
  if (!now) return FatalClockError{};
  return std::optional<std::uint64_t>(now.value().low());
}

void shuffle_order(std::uint64_t seed, std::vector<TestCase>& tests) {
  const std::size_t n = tests.size();
  std::string names;
  append_u64(names, n);
  for (const TestCase& t : tests) {
    append_u64(names, 2);
    names += t.name;
    // UTF-8 text cannot contain 0xFF, so this byte marks where a name ends and "ab", "c" hashes
    // differently from "a", "bc".
    names += '\xFF';
    append_u64(names, 0);
  }
  const std::uint64_t names_hash = siphash13(0, 0, names);

  std::uint64_t state = seed;
  for (std::size_t i = 0; i < n; ++i) {
    std::string block;
    append_u64(block, state);
    append_u64(block, names_hash);
    state = siphash13(0, 0, block);
    // The draw picks from the positions not yet settled: with n 9 and i 6, state % 3 gives j from
    // 6 to 8. Since i < n, the divisor is at least 1.
    const std::size_t j = i + static_cast<std::size_t>(state % (n - i));
    std::swap(tests[i], tests[j]);
  }
}

}  // namespace runner
