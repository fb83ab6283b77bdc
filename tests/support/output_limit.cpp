/*
 * Parses the output limit and writes sizes back as text. There are two levels of absence: no
 * OutputLimitChoice means that the value was refused, while a choice holding no number means no
 * limit. output_limit reads the variable once and keeps the result, and check_output_limit forces
 * that read early.
 */
#include "tests/support/output_limit.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "runner/runner.h"
#include "runner/text/text.h"

namespace fdi {
namespace {

// `bytes` is the factor for the number before the unit. Names are compared exactly, so `16mib` is
// refused.
struct Unit {
  std::string_view name;
  std::size_t bytes;
};
// The units of a size, largest first: size_text takes the first that holds a
// size whole.
constexpr Unit kUnits[] = {
    {"GiB", std::size_t{1} << 30},
    {"MiB", std::size_t{1} << 20},
    {"KiB", std::size_t{1} << 10},
};

}  // namespace

std::optional<OutputLimitChoice> parse_output_limit(const platform::EnvValue& value) {
  if (value.state == platform::EnvValue::State::Absent) {
    return OutputLimitChoice{kDefaultOutputLimit};
  }
  if (!value.present()) return std::nullopt;
  const std::string_view text = value.value;
  if (text.empty()) return OutputLimitChoice{kDefaultOutputLimit};
  if (text == "none") return OutputLimitChoice{std::nullopt};
  std::uint64_t number = 0;
  const char* const end = text.data() + text.size();
  // For `16MiB` this gives 16 and stops at the M. A sign or a leading space yields no digits, and
  // a number too large for 64 bits sets `ec`.
  const auto [digits_end, ec] = std::from_chars(text.data(), end, number);
  if (ec != std::errc() || digits_end == text.data() || number == 0) return std::nullopt;
  const std::string_view unit_name(digits_end, static_cast<std::size_t>(end - digits_end));
  // Zero stands for an unknown unit. The rest must match whole, so `16 MiB` with a space is
  // refused.
  std::size_t unit = 0;
  if (unit_name.empty()) unit = 1;
  for (const Unit& known : kUnits) {
    if (known.name == unit_name) unit = known.bytes;
  }
  if (unit == 0) return std::nullopt;
  // Far above any memory; it keeps the arithmetic on the limit clear of overflow.
  constexpr std::uint64_t kMost = std::uint64_t{1} << 62;
  // Dividing first keeps the product from wrapping: with GiB the largest number is 2^62 / 2^30 =
  // 4294967296. The second test matters where size_t has 32 bits, as 4GiB is one byte too many
  // there.
  if (number > kMost / unit || number * unit > std::numeric_limits<std::size_t>::max()) {
    return std::nullopt;
  }
  return OutputLimitChoice{static_cast<std::size_t>(number * unit)};
}

std::string invalid_output_limit_message(const platform::EnvValue& value) {
  std::string text(kOutputLimitVariable);
  text += value.present() ? " is `" + value.value + "`" : " is not valid Unicode";
  text +=
      ", should be empty, `none` or a size of at least one byte: a whole number with an optional "
      "unit `KiB`, `MiB` or `GiB`, such as `16MiB`.";
  return text;
}

std::string size_text(std::size_t bytes) {
  for (const Unit& unit : kUnits) {
    // Zero divides evenly by every unit and would read "0 GiB"; skipping it gives "0 bytes". 1536
    // is no whole number of KiB and stays "1536 bytes".
    if (bytes == 0 || bytes % unit.bytes != 0) continue;
    return runner::decimal(static_cast<std::uint64_t>(bytes / unit.bytes)) + " " +
           std::string(unit.name);
  }
  return runner::decimal(static_cast<std::uint64_t>(bytes)) + (bytes == 1 ? " byte" : " bytes");
}

std::optional<std::size_t> output_limit() {
  static const std::optional<std::size_t> limit = [] {
    const platform::EnvValue value = platform::get_env(kOutputLimitVariable);
    const std::optional<OutputLimitChoice> parsed = parse_output_limit(value);
    if (!parsed) runner::fail_configuration(invalid_output_limit_message(value));
    return parsed->limit;
  }();
  return limit;
}

void check_output_limit() { (void)output_limit(); }

}  // namespace fdi
