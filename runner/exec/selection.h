// Which tests run, and in what order.
#ifndef RUNNER_SELECTION_H
#define RUNNER_SELECTION_H

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "runner/cli/config.h"
#include "runner/test_case.h"

namespace runner {

// Filters, skip patterns, the expected-failure exclusion and the ignored policy,
// applied in that order; registry order is kept and ignore flags are adjusted.
std::vector<TestCase> select_tests(const RunConfig& config,
                                   const std::vector<TestCase>& registered);

// The configured seed; else, with shuffle on, the wall clock in nanoseconds
// (low 64 bits); else none. A clock before 1970 is a fatal error, reported by
// returning FatalClockError.
struct FatalClockError {};
platform::Result<std::optional<std::uint64_t>, FatalClockError> choose_seed(
    const RunConfig& config);

// The seeded SipHash-1-3 shuffle; the same seed and names always give the same order.
void shuffle_order(std::uint64_t seed, std::vector<TestCase>& tests);

}  // namespace runner

#endif  // RUNNER_SELECTION_H
