/*
 * Joins a prefix, the process id and a clock reading into a name, with the joining kept apart from
 * the live readings so that it can be tested with fixed values.
 */
#include "tests/support/agent_name.h"

#include "platform/clock.h"
#include "platform/process.h"
#include "runner/text/text.h"

namespace fdi {

std::string format_agent_name(std::string_view prefix, std::uint32_t pid,
                              std::optional<base::UInt128> nanos_since_epoch) {
  std::string name(prefix);
  name += '-';
  name += runner::decimal(static_cast<std::uint64_t>(pid));
  name += '-';
  name += runner::decimal(nanos_since_epoch.value_or(0));
  return name;
}

std::string unique_agent(std::string_view prefix) {
  const auto now = platform::wall_clock_nanos();
  // Without a clock reading, only prefix and process id tell names apart.
  return format_agent_name(prefix, platform::current_process_id(),
                           now ? std::optional<base::UInt128>(now.value()) : std::nullopt);
}

}  // namespace fdi
