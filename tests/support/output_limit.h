// The most bytes the suite keeps of each output stream of a tool run: a tool
// that writes without end is stopped there, so that a flood costs the suite
// memory and report space in proportion to the limit, not to the flood.
// Chosen by SUITE_OUTPUT_LIMIT.
#ifndef TESTS_SUPPORT_OUTPUT_LIMIT_H
#define TESTS_SUPPORT_OUTPUT_LIMIT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace fdi {

inline constexpr std::string_view kOutputLimitVariable = "SUITE_OUTPUT_LIMIT";

// The limit when the variable is unset or empty: 16 MiB a stream.
inline constexpr std::size_t kDefaultOutputLimit = std::size_t{16} << 20;

// What a SUITE_OUTPUT_LIMIT value asks for.
struct OutputLimitChoice {
  std::optional<std::size_t> limit;  // none: no limit
};

// The limit a value asks for: unset or empty, the default; "none", no limit;
// else a whole number of at least 1 (bytes) followed by an optional unit,
// with no space: "KiB", "MiB" or "GiB" (powers of 1024), such as "16MiB" or
// "65536". Nothing for any other value (a value
// that is not valid text, 0, or one that overflows, included).
std::optional<OutputLimitChoice> parse_output_limit(const platform::EnvValue& value);

// The fatal-error message for a value parse_output_limit refused.
std::string invalid_output_limit_message(const platform::EnvValue& value);

// A size in the largest of these units that holds it whole: "16 MiB",
// "512 KiB", "3 GiB", "1000 bytes", "1 byte".
std::string size_text(std::size_t bytes);

// The process's limit, read from SUITE_OUTPUT_LIMIT on first use and fixed
// from then on. A value that is not accepted is a fatal configuration error
// (runner::fail_configuration); the suite checks it before a run starts.
std::optional<std::size_t> output_limit();

// The suite's configuration check: reads the limit, so that a bad value stops
// the run before any output.
void check_output_limit();

}  // namespace fdi

#endif  // TESTS_SUPPORT_OUTPUT_LIMIT_H
