// Agent names that differ between cases, runs and concurrent suite processes.
#ifndef TESTS_SUPPORT_AGENT_NAME_H
#define TESTS_SUPPORT_AGENT_NAME_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace fdi {

// "{prefix}-{pid}-{nanos}": the prefix unchanged, the process id and the
// nanoseconds since the Unix epoch in decimal. A clock reading before the epoch
// (nullopt) gives nanos 0.
std::string format_agent_name(std::string_view prefix, std::uint32_t pid,
                              std::optional<base::UInt128> nanos_since_epoch);

// format_agent_name with this process's id and the wall clock now.
std::string unique_agent(std::string_view prefix);

}  // namespace fdi

#endif  // TESTS_SUPPORT_AGENT_NAME_H
