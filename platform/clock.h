// Wall clock and process identity.
#ifndef PLATFORM_CLOCK_H
#define PLATFORM_CLOCK_H

#include <cstdint>
#include <optional>

#include "base/uint128.h"

namespace platform {

// Nanoseconds from 1970-01-01T00:00:00Z to now, read with the finest wall clock
// the system offers (GetSystemTimePreciseAsFileTime on Windows, so a multiple of
// 100 there). nullopt when the clock reads earlier than the epoch.
std::optional<base::UInt128> wall_clock_nanos();

// The id of the current process (GetCurrentProcessId / getpid).
std::uint32_t current_process_id();

}  // namespace platform

#endif  // PLATFORM_CLOCK_H
